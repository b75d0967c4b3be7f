"""Which address the main window opens: the panel address, or an https first argument on the
panel's host, kept as the user wrote it."""

from harness import probe_page


def _serve_probes(t):
    t.server.page(t.panel_path, probe_page("boot"), host=t.hosts["app"])
    t.server.page("/app/other", probe_page("boot"), host=t.hosts["app"])


def test_no_argument_opens_the_panel_address(t):
    _serve_probes(t)
    t.launch()
    req = t.server.wait_request(path=t.panel_path, host=t.hosts["app"])
    assert f"https://{req.host}{req.target}" == t.panel_url
    boot = t.server.wait_report("boot")
    assert boot["href"] == t.panel_url
    assert boot["panelUrl"] == t.panel_url
    assert boot["webshell"] is True and boot["invoke"] is True


def test_https_argument_on_the_panel_host_becomes_the_start_address(t):
    app = t.hosts["app"]
    cases = [
        # (argument, the address the page must show)
        (f"https://{app}/app/other?x=1#frag", f"https://{app}/app/other?x=1#frag"),
        (f"https://{app.upper()}/app/other?caps=1", f"https://{app}/app/other?caps=1"),
        (f"https://{app}:8443/app/other?port=1", f"https://{app}:8443/app/other?port=1"),
    ]
    for arg, shown in cases:
        t.server.reset()
        _serve_probes(t)
        prog = t.launch([arg])
        boot = t.server.wait_report("boot")
        assert boot["href"] == shown, arg
        # The start address is the argument's own text, capitals included.
        assert boot["panelUrl"] == arg, arg
        prog.stop()


def test_other_arguments_fall_back_to_the_panel_address(t):
    app = t.hosts["app"]
    cases = [
        f"http://{app}/app/other?plain=1",
        f"https://{t.hosts['foreign']}/app/other",
        f"https://{t.hosts['second']}/app/other",
        f"https://{t.hosts['deep']}/app/other",
        "not an address",
        "",
    ]
    for arg in cases:
        t.server.reset()
        t.server.page(t.panel_path, probe_page("boot"), host=app)
        t.server.page("/app/other", probe_page("wrong"))
        # Arguments after the first are ignored, even a good address.
        prog = t.launch([arg, f"https://{app}/app/other?second-argument=1"])
        boot = t.server.wait_report(match=lambda r: r["kind"] in ("boot", "wrong"))
        assert boot["kind"] == "boot" and boot["href"] == t.panel_url, (arg, boot["href"])
        assert boot["panelUrl"] == t.panel_url, arg
        assert not [r for r in t.server.requests if r.path == "/app/other"], arg
        prog.stop()


_GEO_REPORT = """
  window.addEventListener('load', function () {
    tqGeolocation().then(function (geo) { tqReport('geo', {geo: geo}); });
  });"""


def test_start_addresses_that_the_parser_mends_open_as_remote_pages(t):
    # Capitals in the scheme and blanks around the text: the URL parser accepts them, and the
    # window must still open the remote page with the permission handler connected (without
    # it WebKit denies geolocation), while the page is told the argument's own text.
    app = t.hosts["app"]
    cases = [
        (f"HTTPS://{app.upper()}/app/other?mend=1", f"https://{app}/app/other?mend=1"),
        (f"  https://{app}/app/other?mend=2", f"https://{app}/app/other?mend=2"),
        (f"\t https://{app}/app/other?mend=3 ", f"https://{app}/app/other?mend=3"),
    ]
    for arg, shown in cases:
        t.server.reset()
        t.server.page("/app/other", probe_page("boot", script=_GEO_REPORT), host=app)
        prog = t.launch([arg], lang="en_US.UTF-8")
        boot = t.server.wait_report("boot")
        assert boot["href"] == shown, arg
        assert boot["panelUrl"] == arg, arg
        geo = t.server.wait_report("geo")["geo"]
        assert geo["result"] == "position" or geo["code"] != 1, (arg, geo)
        prog.stop()


def test_start_address_text_reaches_the_page_unchanged(t):
    # Quotes, backslashes, a line feed and an invisible direction mark must be escaped in the
    # init script, Persian letters kept: the page reads back exactly the argument.
    app = t.hosts["app"]
    arg = f'https://{app}/app/other?q="a\\b\'c\u200f\u062a\u0648\u0644\u0648\nend'
    t.server.page("/app/other", probe_page("boot"), host=app)
    t.launch([arg], lang="fa_IR.UTF-8")
    boot = t.server.wait_report("boot")
    assert boot["panelUrlDefined"] and boot["panelUrl"] == arg, boot
    assert boot["bootLang"] == "fa" and boot["webshell"] is True, boot
    # The parser drops the line feed and encodes the rest for the request.
    assert t.server.wait_request(path="/app/other").query["q"] == ['"a\\b\'c\u200f\u062a\u0648\u0644\u0648end']
