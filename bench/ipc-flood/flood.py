#!/usr/bin/python3
"""Keyless-flood benchmark: how long the panel's own calls stall while a cross-origin sub-frame
posts huge texts without the invoke key to the IPC handler, in the product against the bare
WebKitGTK handler of the IPC benchmark (tq-bare-ipc), which answers every message at once without
reading it: what WebKit itself costs to carry such messages is the floor.

  flood.py --program P --bare B --settings settings.json --work-dir DIR [--rounds N]
           [--posts N] [--mib N]

Inside the e2e harness's namespace and under Xvfb, each round starts each program once, in
alternating order, on the panel address served by the local stand-in. The panel's page holds a
frame of a foreign host; once both have loaded, the frame posts --posts texts of --mib MiB each
at once, and the panel calls tulve_app_ready one call after the other until every post has
settled. The stall is the longest of those calls. The figure is the product's median stall over
the bare handler's.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import harness  # noqa: E402

TARGET = 1.5

PANEL = r"""<!doctype html><html><head><meta charset="utf-8"><title>flood bench</title><script>
window.addEventListener("message", async function (event) {
  if (event.data !== "ready") return;
  var frame = document.querySelector("iframe").contentWindow;
  var done = false, longest = 0, calls = 0, t0 = performance.now();
  window.addEventListener("message", function (e) { if (e.data === "done") done = true; });
  frame.postMessage("go", "*");
  while (!done) {
    var t = performance.now();
    await window.__WEBSHELL__.core.invoke("tulve_app_ready", {});
    longest = Math.max(longest, performance.now() - t);
    calls++;
  }
  await fetch("/__report", {method: "POST", headers: {"Content-Type": "text/plain"},
    body: JSON.stringify({kind: "flood", longest: longest, calls: calls, total: performance.now() - t0})});
});
</script></head><body><iframe src="__FRAME__"></iframe></body></html>"""

FRAME = r"""<!doctype html><html><head><meta charset="utf-8"><script>
var channel = window.webkit.messageHandlers.__webshell_ipc;
var text = '{"c":"tulve_app_ready","a":"' + "x".repeat(__MIB__ << 20) + '"}';
window.addEventListener("message", function (event) {
  if (event.data !== "go") return;
  var posts = [];
  for (var i = 0; i < __POSTS__; i++)
    posts.push(Promise.resolve(channel.postMessage(text)).catch(function () {}));
  Promise.all(posts).then(function () { parent.postMessage("done", "*"); });
});
window.addEventListener("load", function () { parent.postMessage("ready", "*"); });
</script></head><body>frame</body></html>"""


def parse_args(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--bare", required=True)
    p.add_argument("--settings", required=True)
    p.add_argument("--work-dir", required=True)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--posts", type=int, default=8)
    p.add_argument("--mib", type=int, default=64)
    p.add_argument("--timeout", type=float, default=180)
    args = p.parse_args(argv)
    args.program, args.bare = os.path.abspath(args.program), os.path.abspath(args.bare)
    return args


def measure_once(ctx, program, argv, args) -> dict:
    ctx.server.reports.clear()
    session = ctx.session()
    session.launch(argv, program=program, lang="en_US.UTF-8")
    try:
        return ctx.server.wait_report("flood", timeout=args.timeout)
    finally:
        session.close()
        ctx._sessions.remove(session)


def bench(args) -> int:
    settings = harness.load_settings(args.settings)
    hosts = harness.stand_in_hosts(settings)
    work_dir = Path(args.work_dir).resolve()
    pki = harness.ensure_pki(work_dir / "pki", list(hosts.values()))
    keep = [str(ROOT), str(work_dir), args.settings, args.program, args.bare]
    harness.prepare_namespace(settings, work_dir, keep, pki)
    server = harness.StandIn(hosts, pki["cert"], pki["key"])
    run = harness.Run(settings, work_dir, server, args.program, None, work_dir / "artifacts")
    ctx = harness.TestContext("flood", run)
    frame = server.url("/flood-frame", hosts["foreign"])
    server.page(ctx.panel_path, PANEL.replace("__FRAME__", frame), host=hosts["app"])
    server.page("/flood-frame", FRAME.replace("__MIB__", str(args.mib)).replace("__POSTS__", str(args.posts)),
                host=hosts["foreign"])
    entries = [("product", args.program, []), ("bare", args.bare, [ctx.panel_url])]
    stalls: dict[str, list[float]] = {"product": [], "bare": []}
    try:
        for rnd in range(args.rounds):
            for name, program, argv in entries if rnd % 2 == 0 else list(reversed(entries)):
                r = measure_once(ctx, program, argv, args)
                stalls[name].append(r["longest"])
                print(f"round {rnd + 1}/{args.rounds} {name:8} longest call {r['longest']:7.0f} ms, "
                      f"{r['calls']} calls in {r['total']:.0f} ms", flush=True)
    except harness.HarnessError as e:
        return harness.report_failure("bench", e, ctx.programs())
    finally:
        ctx.close()
        server.close()

    product, bare = statistics.median(stalls["product"]), statistics.median(stalls["bare"])
    print(f"\n{args.posts} keyless posts of {args.mib} MiB, {args.rounds} rounds: longest panel call "
          f"product {product:.0f} ms (spread {min(stalls['product']):.0f}-{max(stalls['product']):.0f}), "
          f"bare {bare:.0f} ms (spread {min(stalls['bare']):.0f}-{max(stalls['bare']):.0f})")
    print(f"figure keyless_flood_stall ratio {product / bare:.2f} target {TARGET}")
    return 0


def main(argv) -> int:
    args = parse_args(argv)
    return harness.run_tool("bench", __file__, argv, lambda: bench(args),
                            executables=(args.program, args.bare), work_dir=args.work_dir)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
