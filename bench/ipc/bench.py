#!/usr/bin/python3
"""IPC benchmark: native-command round trips in the product against a bare WebKitGTK message
handler that answers at once (tq-bare-ipc), the same page served to both.

  bench.py --program P --bare B --settings settings.json --work-dir DIR [--rounds N] [--calls N]

Inside the e2e harness's namespace and under Xvfb, each round starts each program once, in
alternating order, on the panel address served by the local stand-in. The page is cross-origin
isolated (COOP and COEP headers), which gives its clock 20 µs steps instead of 1 ms. It calls
through the framework's page API (the bare program injects the same script), times each call from
invoke to the promise settling, and reports to the stand-in:
  rtt    sequential calls, one at a time: the median round trip per command;
  rate   calls per second with 16 calls in flight.
The bare program also runs with its answer sent from a worker thread after one or two hops
(--hops), which tells the cost of the thread hops themselves from the product's own.
Product commands: tulve_app_ready (sync, on the GUI thread, trusted-caller check included),
tulve_window_ctl with an unknown op (an async task that answers at once) and tulve_window_ctl
"framed" on a framed window (an async task whose window operation goes to the GUI thread and back;
nothing changes on screen); and a framework window query (plugin:window|inner_size, answered on the
GUI thread from GDK). Figures compare only within one run; the last lines give each figure with
its target:
  figure window_query_rtt ratio R target 1.2   the query's round trip over the bare one (the means
                                               of the middle 80% of each one's samples)
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import harness  # noqa: E402

ISOLATED = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}

PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>ipc bench</title><script>
(function () {
  var CASES = __CASES__;
  var CALLS = __CALLS__, RATE_CALLS = __RATE_CALLS__, WARMUP = __WARMUP__, DEPTH = 16;
  function invoke(c, a) {
    return window.__WEBSHELL__.core.invoke(c, a).then(function () { return true; },
                                                        function (e) { return String(e); });
  }
  async function rtt(c, a) {
    var times = new Array(CALLS), last;
    for (var i = 0; i < CALLS; i++) {
      var t0 = performance.now();
      last = await invoke(c, a);
      times[i] = performance.now() - t0;
    }
    return {times: times, answer: last};
  }
  function rate(c, a) {
    return new Promise(function (resolve) {
      var started = 0, done = 0, t0 = performance.now();
      function next() {
        if (started >= RATE_CALLS) {
          if (done === RATE_CALLS) resolve(RATE_CALLS / ((performance.now() - t0) / 1000));
          return;
        }
        started++;
        invoke(c, a).then(function () { done++; next(); });
      }
      for (var d = 0; d < DEPTH; d++) next();
    });
  }
  window.addEventListener("load", async function () {
    var out = {};
    for (var [name, c, a] of CASES) {
      for (var w = 0; w < WARMUP; w++) await invoke(c, a);
      var r = await rtt(c, a);
      out[name] = {times: r.times, answer: r.answer, rate: await rate(c, a)};
    }
    await fetch("/__report", {method: "POST", headers: {"Content-Type": "text/plain"},
      body: JSON.stringify({kind: "ipc-bench", isolated: self.crossOriginIsolated === true, cases: out})});
  });
})();
</script></head><body><p>ipc benchmark</p></body></html>"""

PRODUCT_CASES = [
    ("app_ready", "tulve_app_ready", {}),
    ("window_query", "plugin:window|inner_size", {}),
    ("async_unknown_op", "tulve_window_ctl", {"op": "bench-no-op"}),
    ("async_framed", "tulve_window_ctl", {"op": "framed"}),
]
# The bare program's contenders: answering at once, and from a worker after N hops (1: like an
# async command that answers at once; 2: one that also does one window operation).
BARE = [("bare", []), ("bare_hop1", ["--hops", "1"]), ("bare_hop2", ["--hops", "2"])]


def parse_args(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--bare", required=True)
    p.add_argument("--settings", required=True)
    p.add_argument("--work-dir", required=True)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--calls", type=int, default=2000, help="sequential calls per command and round")
    p.add_argument("--rate-calls", type=int, default=4000, help="calls per rate measurement")
    p.add_argument("--warmup", type=int, default=200, help="calls before each measurement, not counted")
    p.add_argument("--timeout", type=float, default=180)
    args = p.parse_args(argv)
    # Programs run with their HOME as working directory: relative paths would not reach them.
    args.program, args.bare = os.path.abspath(args.program), os.path.abspath(args.bare)
    return args


def page(cases, args) -> str:
    return (PAGE.replace("__CASES__", json.dumps([list(c) for c in cases]))
            .replace("__CALLS__", str(args.calls)).replace("__RATE_CALLS__", str(args.rate_calls))
            .replace("__WARMUP__", str(args.warmup)))


def measure_once(ctx, name, program, argv, args) -> dict:
    ctx.server.reports.clear()
    session = ctx.session()
    prog = session.launch(argv, program=program, lang="en_US.UTF-8")
    try:
        report = ctx.server.wait_report("ipc-bench", timeout=args.timeout)
    finally:
        session.close()
        ctx._sessions.remove(session)
    if not report["isolated"]:
        raise harness.HarnessError("the page is not cross-origin isolated: its clock is too coarse")
    for case, r in report["cases"].items():
        if case != "async_unknown_op" and r["answer"] is not True:
            raise harness.HarnessError(f"{name} {case} answered {r['answer']!r}")
    return report["cases"]


def bench(args) -> int:
    settings = harness.load_settings(args.settings)
    hosts = harness.stand_in_hosts(settings)
    work_dir = Path(args.work_dir).resolve()
    pki = harness.ensure_pki(work_dir / "pki", list(hosts.values()))
    keep = [str(ROOT), str(work_dir), args.settings, args.program, args.bare]
    harness.prepare_namespace(settings, work_dir, keep, pki)
    server = harness.StandIn(hosts, pki["cert"], pki["key"])
    run = harness.Run(settings, work_dir, server, args.program, None, work_dir / "artifacts")
    ctx = harness.TestContext("bench", run)
    # The product opens the panel address; the bare program is given the same address, and
    # the query tells the stand-in which calls to put in the page.
    def serve(req):
        name = (req.query.get("bench") or [None])[0]
        return harness.Response(200, page([(name, "bare", {})] if name else PRODUCT_CASES, args), headers=ISOLATED)
    server.route(ctx.panel_path, serve, host=hosts["app"], method="GET")
    entries = [("product", args.program, [])] + [
        (name, args.bare, [*flags, ctx.panel_url + "&bench=" + name]) for name, flags in BARE]
    samples: dict[str, list[float]] = {}
    rates: dict[str, list[float]] = {}
    try:
        for rnd in range(args.rounds):
            order = entries if rnd % 2 == 0 else list(reversed(entries))
            for name, program, argv in order:
                cases = measure_once(ctx, name, program, argv, args)
                line = []
                for case, r in cases.items():
                    samples.setdefault(case, []).extend(r["times"])
                    rates.setdefault(case, []).append(r["rate"])
                    line.append(f"{case} {statistics.median(r['times']) * 1000:6.0f} us {r['rate']:7.0f}/s")
                print(f"round {rnd + 1}/{args.rounds} {name:9} " + "  ".join(line), flush=True)
    except harness.HarnessError as e:
        return harness.report_failure("bench", e, ctx.programs())
    finally:
        ctx.close()
        server.close()

    base_rtt = statistics.median(samples["bare"])
    base_rate = statistics.median(rates["bare"])
    print(f"\nover {args.rounds} rounds, {args.calls} sequential calls per round and command, "
          f"{args.rate_calls} calls at 16 in flight:")
    print(f"  {'':17} {'median':>9} {'p90':>9}  {'x bare':>6}  {'calls/s':>8}  {'x bare':>6}")
    for case in [b for b, _ in BARE] + [c for c, _, _ in PRODUCT_CASES]:
        times = sorted(samples[case])
        med = statistics.median(times)
        p90 = times[int(len(times) * 0.9)]
        rate = statistics.median(rates[case])
        print(f"  {case:17} {med * 1000:6.0f} us {p90 * 1000:6.0f} us  x{med / base_rtt:5.2f}  "
              f"{rate:8.0f}  x{rate / base_rate:5.2f}")
    # The page's clock moves in 20 us steps, about a fifth of a round trip, so medians land on
    # steps; the figure compares the means of the middle 80% of the samples instead.
    def central_mean(values):
        values = sorted(values)
        cut = len(values) // 10
        return statistics.fmean(values[cut:len(values) - cut])
    print(f"  central means: bare {central_mean(samples['bare']) * 1000:.1f} us, "
          f"window_query {central_mean(samples['window_query']) * 1000:.1f} us, "
          f"app_ready {central_mean(samples['app_ready']) * 1000:.1f} us")
    ratio = central_mean(samples["window_query"]) / central_mean(samples["bare"])
    print(f"figure window_query_rtt ratio {ratio:.3f} target 1.2")
    return 0


def main(argv) -> int:
    args = parse_args(argv)
    return harness.run_tool("bench", __file__, argv, lambda: bench(args),
                            executables=(args.program, args.bare), work_dir=args.work_dir)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
