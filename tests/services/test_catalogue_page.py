"""The app catalogue's commands as the panel's page meets them in the real program: downloads in
base64 chunks, a Debian package handed to a pkexec stand-in (exit 0 and 100), an AppImage
copied into ~/Applications over an older one, the listing, a launch, and the remote-desktop
commands' refusals in this product."""

from pathlib import Path

from harness import padded_script, probe_page, wait_until

APPIMAGE = "TulveViewer-1.4.2-x86_64.AppImage"
APPIMAGE_SIZE = 3 * 1024 * 1024
CHUNK = 2 * 1024 * 1024

# The AppImage that the page delivers: a script that records its launch, padded to its size.
PROGRAM_HEAD = """#!/bin/sh
echo "launched $$ args=$#" >> "$HOME/launched.log"
exit 0
#"""

PAGE_JS = """
  // Begin, every chunk and the install of one download; the answers in order.
  async function deliver(filename, bytes, kind) {
    var steps = [await tqCall('tulve_kavsen_begin', {filename: filename, total: bytes.length})];
    for (var off = 0; off < bytes.length; off += %d)
      steps.push(await tqCall('tulve_kavsen_chunk', {data: bytes.subarray(off, off + %d).toBase64()}));
    steps.push(await tqCall('tulve_kavsen_install', kind === undefined ? {} : {kind: kind}));
    return steps;
  }
""" % (CHUNK, CHUNK)


def _state(pid: int) -> str | None:
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None


def test_catalogue_install_list_launch_and_remote_desktop_refusals(t):
    session = t.session()
    session.add_stub("pkexec", script="sys.argv[-1].endswith('broken_1.0_amd64.deb') and sys.exit(100)")
    session.add_stub("systemctl")
    apps = session.home / "Applications"
    apps.mkdir()
    (apps / APPIMAGE).write_text("old version")
    (apps / APPIMAGE).chmod(0o600)
    (apps / "notes.txt").write_text("not a program")

    script = PAGE_JS + f"""
  window.addEventListener('load', async function () {{
    var r = {{}};
    r.deb = await deliver('tulve-tools_1.0_amd64.deb', new TextEncoder().encode('package one'), 'deb');
    r.broken = await deliver('tulve-broken_1.0_amd64.deb', new TextEncoder().encode('package two'));
    r.again = await tqCall('tulve_kavsen_install', {{}});
    r.cancel = await tqCall('tulve_kavsen_cancel');
    r.appimage = await deliver({APPIMAGE!r}, tqPadded({PROGRAM_HEAD!r}, {APPIMAGE_SIZE}), 'appimage');
    r.installed = await tqCall('tulve_kavsen_installed');
    var path = r.appimage[r.appimage.length - 1].value && r.appimage[r.appimage.length - 1].value.path;
    r.launch = await tqCall('tulve_kavsen_launch', {{path: '""' + path + '"'}});
    r.notTulve = await tqCall('tulve_kavsen_launch', {{path: '/usr/bin/true'}});
    r.missing = await tqCall('tulve_kavsen_launch', {{path: path + '.gone'}});
    r.rd = [await tqCall('tulve_rd_start'), await tqCall('tulve_rd_set_password', {{password: 'a good password'}}),
            await tqCall('tulve_rd_new_password'), await tqCall('tulve_rd_info')];
    r.rdNoPassword = await tqCall('tulve_rd_set_password', {{}});
    tqReport('catalogue', r);
  }});"""
    t.server.page(t.panel_path, probe_page("boot", script=script), host=t.hosts["app"])
    prog = session.launch(lang="en_US.UTF-8")
    r = t.server.wait_report("catalogue", timeout=60)
    downloads = session.tmpdir / "tulve-kavsen"

    # Debian packages: pkexec runs apt-get on the download, its exit code is the answer, and the
    # download is gone either way.
    deb = downloads / "tulve-tools_1.0_amd64.deb"
    broken = downloads / "tulve-broken_1.0_amd64.deb"
    assert r["deb"] == [{"ok": True, "value": str(deb)}, {"ok": True, "value": 11},
                        {"ok": True, "value": {"exit": 0}}], r["deb"]
    assert r["broken"][-1] == {"ok": True, "value": {"exit": 100}}, r["broken"]
    calls = session.stub_calls("pkexec")
    assert [c["argv"][1:] for c in calls] == [["apt-get", "install", "-y", str(deb)],
                                              ["apt-get", "install", "-y", str(broken)]]
    assert not deb.exists() and not broken.exists()
    assert r["again"] == {"ok": False, "error": "no download in progress"}
    assert r["cancel"] == {"ok": True, "value": None}

    # The AppImage replaced the older one, 0755, and the download is gone.
    target = apps / APPIMAGE
    assert [s["value"] for s in r["appimage"][1:-1]] == [CHUNK, APPIMAGE_SIZE]
    assert r["appimage"][-1] == {"ok": True, "value": {"exit": 0, "path": str(target)}}
    assert target.read_bytes() == padded_script(PROGRAM_HEAD, APPIMAGE_SIZE)
    assert target.stat().st_mode & 0o7777 == 0o755
    assert not (downloads / APPIMAGE).exists()
    assert r["installed"] == {"ok": True, "value": [
        {"key": APPIMAGE, "location": str(target), "name": "TulveViewer-1.4.2-x86_64", "version": "1.4.2"}]}

    # The launch (quotes stripped) started the program with no arguments, detached and reaped.
    assert r["launch"] == {"ok": True, "value": None}
    log = session.home / "launched.log"
    line = wait_until(lambda: log.exists() and log.read_text().strip(), 10, what="the launch")
    pid = int(line.split()[1])
    assert line.split()[2] == "args=0", line
    wait_until(lambda: _state(pid) is None, 10, what="the launched program to be reaped")
    assert r["notTulve"] == {"ok": False, "error": "not a Tulve program"}
    assert r["missing"] == {"ok": False, "error": "not installed"}

    # Remote desktop: every command refused, nothing started; the password is still read first.
    assert r["rd"] == [{"ok": False, "error": "not the remote-desktop app"}] * 4, r["rd"]
    assert r["rdNoPassword"]["ok"] is False and "not the remote-desktop app" not in r["rdNoPassword"]["error"]
    assert "password" in r["rdNoPassword"]["error"], r["rdNoPassword"]
    assert session.stub_calls("systemctl") == []
    assert len(session.stub_calls("pkexec")) == 2
    assert prog.running()
