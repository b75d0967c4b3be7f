"""Calls whose arguments hold a large text (a download chunk of megabytes) travel as requests of
the framework's URI scheme: the command gets the same arguments and gives the same answers and
errors as through a message, calls made after one are served after it, and a request without
the framework's key changes nothing."""

from harness import probe_page

SIZE = 3 * 1024 * 1024  # 4 MiB of base64: far above the length that goes as a request

PAGE_JS = """
  window.addEventListener('load', async function () {
    var r = {};
    var bytes = new Uint8Array(%d);
    for (var i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 11)) & 255;
    var data = bytes.toBase64();
    r.begun = await tqCall('tulve_kavsen_begin', {filename: 'large_1.0_amd64.deb'});
    // A request without the key: answered, but the command does not run.
    var forged = await fetch('webshell://ipc/', {method: 'POST', body: JSON.stringify(
        {k: '0'.repeat(32), d: 'x', u: location.href, c: 'tulve_kavsen_chunk', a: {}, x: 'data'}) + '\\n' + data})
      .then(function (response) { return response.text(); }, function (error) { return 'failed: ' + error; });
    r.forged = forged;
    // The cancel is made before the chunk is answered and must be served after it.
    var chunk = tqCall('tulve_kavsen_chunk', {data: data, extra: 'ignored'});
    var cancel = tqCall('tulve_kavsen_cancel');
    r.chunk = await chunk;
    r.cancel = await cancel;
    r.afterCancel = await tqCall('tulve_kavsen_chunk', {data: data});
    r.begunAgain = await tqCall('tulve_kavsen_begin', {filename: 'large_1.0_amd64.deb'});
    r.kept = await tqCall('tulve_kavsen_chunk', {data: data});
    // Argument errors and refusals read as they do for a message.
    r.wrongType = await tqCall('tts_speak', {text: data, rate: 'fast'});
    r.notGranted = await tqCall('tulve_nope', {data: data});
    r.notText = await tqCall('tulve_kavsen_chunk', {data: 'not base64!'.repeat(10000)});
    tqReport('large', r);
  });""" % SIZE


def test_large_arguments_travel_as_requests_with_the_same_answers(t):
    session = t.session()
    t.server.page(t.panel_path, probe_page("boot", script=PAGE_JS), host=t.hosts["app"])
    session.launch(lang="en_US.UTF-8")
    r = t.server.wait_report("large", timeout=90)
    path = session.tmpdir / "tulve-kavsen" / "large_1.0_amd64.deb"

    assert r["begun"] == {"ok": True, "value": str(path)}
    assert r["forged"].startswith('{"ok":false') or r["forged"].startswith("failed"), r["forged"]
    assert r["chunk"] == {"ok": True, "value": SIZE}, r["chunk"]
    assert r["cancel"] == {"ok": True, "value": None}
    assert r["afterCancel"] == {"ok": False, "error": "no download in progress"}
    assert r["kept"] == {"ok": True, "value": SIZE}, r["kept"]
    expected = bytes((i * 7 + (i >> 11)) & 255 for i in range(SIZE))
    assert path.read_bytes() == expected
    assert r["wrongType"] == {"ok": False, "error": "invalid args `rate` for command `tts_speak`: "
                                                    "invalid type: string \"fast\", expected f32"}
    assert r["notGranted"] == {"ok": False, "error": "Command tulve_nope not allowed by ACL"}
    assert r["notText"]["ok"] is False, r["notText"]
