"""The main window: its injected globals (top frame only), its title by language and its sizes."""

from harness import probe_page


def _serve_boot_pages(t):
    app = t.hosts["app"]
    # The boot page reports, then loads a second top-level document, which must get the globals
    # again; the iframe's own document, on the same host, must not get them.
    t.server.page(t.panel_path, probe_page("boot", body="<iframe src='/app/frame'></iframe>", script="""
      window.addEventListener('load', function () {
        setTimeout(function () { location.href = '/app/next'; }, 300);
      });"""), host=app)
    t.server.page("/app/frame", probe_page("frame"), host=app)
    t.server.page("/app/next", probe_page("next"), host=app)


def test_globals_are_injected_into_top_documents_only(t):
    for lang, boot_lang in (("fa_IR.UTF-8", "fa"), (None, "")):
        t.server.reset()
        _serve_boot_pages(t)
        prog = t.launch(lang=lang)
        boot = t.server.wait_report("boot")
        frame = t.server.wait_report("frame")
        nxt = t.server.wait_report("next")
        for seen in (boot, nxt):
            assert seen["panelUrlDefined"] and seen["panelUrl"] == t.panel_url, (lang, seen)
            assert seen["bootLangDefined"] and seen["bootLang"] == boot_lang, (lang, seen)
            assert seen["webshell"] is True, (lang, seen)
        assert frame["top"] is False
        assert frame["panelUrlDefined"] is False and frame["bootLangDefined"] is False, (lang, frame)
        prog.stop()


def test_title_follows_the_desktop_language(t):
    t.server.page(t.panel_path, probe_page("boot"), host=t.hosts["app"])
    for lang, title in (("en_US.UTF-8", t.settings["title_en"]), ("fa_IR.UTF-8", t.settings["title_fa"])):
        prog = t.launch(lang=lang)
        win = prog.wait_window()
        assert win.title() == title, lang
        prog.stop()


def test_window_size_minimum_and_icon(t):
    t.server.page(t.panel_path, probe_page("boot"), host=t.hosts["app"])
    prog = t.launch(lang="en_US.UTF-8")
    t.server.wait_report("boot")
    win = prog.wait_window()
    assert win.size() == (1280, 800)
    # There is no window manager under Xvfb to enforce the minimum, so what is checked is what
    # the program asks every window manager for, and that the window really takes that size.
    assert win.min_size() == (480, 360)
    assert win.resize(480, 360) == (480, 360)
    win.screenshot(t.artifact("main-window-480x360.png"))
    # The window sets no icon of its own, so it carries the default one: 32 x 32 with a
    # transparent background (corners clear) around something opaque.
    icons = win.icons()
    assert [(w, h) for w, h, _ in icons] == [(32, 32)], [(w, h) for w, h, _ in icons]
    pixels = icons[0][2]
    alpha = [p >> 24 for p in pixels]
    assert len(pixels) == 32 * 32
    assert alpha[0] == alpha[31] == alpha[-32] == alpha[-1] == 0
    assert max(alpha) == 255


def test_closing_the_main_window_ends_the_program_with_exit_code_0(t):
    t.server.page(t.panel_path, probe_page("boot"), host=t.hosts["app"])
    prog = t.launch(lang="en_US.UTF-8")
    t.server.wait_report("boot")
    prog.wait_window().close()
    assert prog.wait_exit() == 0
