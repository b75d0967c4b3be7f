#!/usr/bin/python3
"""IPC benchmark: native-command calls in the product against a bare WebKitGTK message handler
(tq-bare-ipc), the same page served to both.

  bench.py --program P --bare B --settings settings.json --work-dir DIR [--rounds N] [--calls N]

Inside the e2e harness's namespace and under Xvfb, each round starts each program once, in
alternating order, on the panel address served by the local stand-in. The page is cross-origin
isolated (COOP and COEP headers), which gives its clock 20 µs steps instead of 1 ms. It calls
through the framework's page API (the bare program injects the same script), times calls from
invoke to the promise settling, and reports to the stand-in:
  rtt    sequential calls, one at a time, timed in batches of 50: the round trip of each batch's
         calls on average (a clock of 20 µs steps cannot time one call of 100 µs finely);
  rate   calls per second with 16 calls in flight.
Every measurement follows its own uncounted warm-up calls.

Product commands: tulve_app_ready (sync, on the GUI thread, trusted-caller check included),
tulve_window_ctl with an unknown op (an async command that answers at once), tulve_window_ctl
"framed" on a framed window (an async command that does one window operation; nothing changes on
screen), a framework window query (plugin:window|inner_size, answered on the GUI thread from GDK)
and tulve_kavsen_chunk with 2 MiB of random bytes as base64 (after a tulve_kavsen_begin;
the download is cancelled at the end).
The bare program's contenders: "bare" answers at once; "bare_framed" makes the same GTK call as
the window operation first; "bare_chunk" gets the same base64 text posted as the message itself,
decodes it with g_base64_decode and appends it to a file before it answers.
With --transports, tq-ipc-transports is a further contender: the same chunk through three ways
of handing native code a large argument (JSON text, the message object, a POST body to a URI
scheme), each decoded and appended alike (see transports.cpp).

The figures (last lines, one per figure): each round gives the ratio of the product's figure to
its baseline's, measured next to each other in that round; a figure is the median of the rounds'
ratios, which keeps a slow spell of the machine in one round from deciding it (the machine's
speed drifts over minutes, and other programs load it). Figures compare only within one run.
  async_rtt     async command round trip / bare round trip             target <= 1.1
  window_query  framework window query round trip / bare round trip   target <= 1.1
  window_query_rtt   the same ratio                                    target <= 1.2
  window_op     window operation round trip / bare_framed round trip   target <= 1.1
  sync_rate     sync command calls per second / bare                   target >= 0.9
  async_rate    async command calls per second / bare                  target >= 0.9
  chunk         2 MiB chunk call, page to answer / bare_chunk          target <= 1.0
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
  var CASES = __CASES__, P = __PARAMS__, DEPTH = 16;
  function invoke(c, a) {
    return window.__WEBSHELL__.core.invoke(c, a).then(function (v) { return v === null ? true : v; },
                                                        function (e) { return String(e); });
  }
  // The bare contender's chunk: the base64 text is the message itself.
  function rawPost(text) {
    return window.webkit.messageHandlers.__webshell_ipc.postMessage(text).then(function (reply) {
      return JSON.parse(reply).value;
    });
  }
  function transport(kind, data) {
    if (kind === "transport_scheme") {
      return fetch("tq-ipc-transport://call/chunk", {method: "POST", body: data}).then(function (r) {
        return r.text();
      }).then(function (t) { return JSON.parse(t).value; });
    }
    var message = {k: "0123456789abcdef0123456789abcdef", c: "tulve_kavsen_chunk", a: {data: data}};
    if (kind === "transport_json") message = JSON.stringify(message);
    return window.webkit.messageHandlers.__webshell_ipc.postMessage(message).then(function (reply) {
      return JSON.parse(reply).value;
    });
  }
  var chunkText = null;
  function chunkData() {
    if (chunkText === null) {
      var bytes = new Uint8Array(P.chunkBytes);
      for (var at = 0; at < bytes.length; at += 65536)
        crypto.getRandomValues(bytes.subarray(at, Math.min(at + 65536, bytes.length)));
      chunkText = bytes.toBase64();
    }
    return chunkText;
  }
  // The mean round trip of each batch of `batch` sequential calls.
  async function times(count, once, batch) {
    batch = batch || 1;
    var t = [], last;
    for (var i = 0; i < count; i += batch) {
      var t0 = performance.now();
      for (var j = 0; j < batch; j++) last = await once();
      t.push((performance.now() - t0) / batch);
    }
    return {times: t, answer: last};
  }
  function rate(count, once) {
    return new Promise(function (resolve) {
      var started = 0, done = 0, t0 = performance.now();
      function next() {
        if (started >= count) {
          if (done === count) resolve(count / ((performance.now() - t0) / 1000));
          return;
        }
        started++;
        once().then(function () { done++; next(); });
      }
      for (var d = 0; d < DEPTH; d++) next();
    });
  }
  async function measure(item) {
    if (item.kind === "call") {
      var once = function () { return invoke(item.c, item.a); };
      await times(P.warmup, once);
      var r = await times(P.calls, once, 50);
      await times(P.warmup, once);
      r.rate = await rate(P.rateCalls, once);
      return r;
    }
    var data = chunkData(), chunk;
    if (item.kind === "chunk") {
      var begun = await invoke("tulve_kavsen_begin", {filename: "ipc-bench.deb"});
      if (typeof begun !== "string") return {times: [], answer: begun};
      chunk = function () { return invoke("tulve_kavsen_chunk", {data: data}); };
    } else if (item.kind === "raw_chunk") {
      chunk = function () { return rawPost(data); };
    } else {
      chunk = function () { return transport(item.kind, data); };
    }
    await times(P.chunkWarmup, chunk);
    var c = await times(P.chunkCalls, chunk);
    if (item.kind === "chunk") await invoke("tulve_kavsen_cancel", {});
    return c;
  }
  window.addEventListener("load", async function () {
    var out = {};
    for (var item of CASES) out[item.name] = await measure(item);
    await fetch("/__report", {method: "POST", headers: {"Content-Type": "text/plain"},
      body: JSON.stringify({kind: "ipc-bench", isolated: self.crossOriginIsolated === true, cases: out})});
  });
})();
</script></head><body><p>ipc benchmark</p></body></html>"""

PRODUCT_CASES = [
    {"name": "app_ready", "kind": "call", "c": "tulve_app_ready", "a": {}},
    {"name": "async_unknown_op", "kind": "call", "c": "tulve_window_ctl", "a": {"op": "bench-no-op"}},
    {"name": "async_framed", "kind": "call", "c": "tulve_window_ctl", "a": {"op": "framed"}},
    {"name": "window_query", "kind": "call", "c": "plugin:window|inner_size", "a": {}},
    {"name": "chunk", "kind": "chunk"},
]
# The bare program's contenders: (name, its flags, the page's cases).
BARE = [
    ("bare", [], [{"name": "bare", "kind": "call", "c": "bare", "a": {}}]),
    ("bare_framed", ["--framed"], [{"name": "bare_framed", "kind": "call", "c": "bare", "a": {}}]),
    ("bare_chunk", ["--append", "bare-chunk.bin"], [{"name": "bare_chunk", "kind": "raw_chunk"}]),
]
TRANSPORTS = [{"name": name, "kind": name} for name in ("transport_json", "transport_object", "transport_scheme")]
CHUNK_BYTES = 2 * 1024 * 1024
EXPECTED = {"async_unknown_op": "tulve_window_ctl: unknown op"}

# (figure, case, baseline, what is compared, target); the docstring says which way each target goes.
FIGURES = [
    ("async_rtt", "async_unknown_op", "bare", "rtt", 1.1),
    ("window_query", "window_query", "bare", "rtt", 1.1),
    ("window_query_rtt", "window_query", "bare", "rtt", 1.2),
    ("window_op", "async_framed", "bare_framed", "rtt", 1.1),
    ("sync_rate", "app_ready", "bare", "rate", 0.9),
    ("async_rate", "async_unknown_op", "bare", "rate", 0.9),
    ("chunk", "chunk", "bare_chunk", "rtt", 1.0),
]


def parse_args(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--bare", required=True)
    p.add_argument("--settings", required=True)
    p.add_argument("--work-dir", required=True)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--calls", type=int, default=16000, help="sequential calls per command and round")
    p.add_argument("--rate-calls", type=int, default=16000, help="calls per rate measurement")
    p.add_argument("--warmup", type=int, default=1000, help="calls before each measurement, not counted")
    p.add_argument("--chunk-calls", type=int, default=40, help="2 MiB chunk calls per round")
    p.add_argument("--chunk-warmup", type=int, default=5)
    p.add_argument("--transports", help="the tq-ipc-transports program: measure it too")
    p.add_argument("--only", help="comma-separated product cases to run (the others are skipped)")
    p.add_argument("--profile", help="record each program with `perf record -g` into this file, suffixed "
                   "with the contender's name")
    p.add_argument("--timeout", type=float, default=600)
    args = p.parse_args(argv)
    # Programs run with their HOME as working directory: relative paths would not reach them.
    args.program, args.bare = os.path.abspath(args.program), os.path.abspath(args.bare)
    if args.transports:
        args.transports = os.path.abspath(args.transports)
    if args.profile:
        args.profile = os.path.abspath(args.profile)
    return args


def page(cases, args) -> str:
    params = {"calls": args.calls, "rateCalls": args.rate_calls, "warmup": args.warmup,
              "chunkCalls": args.chunk_calls, "chunkWarmup": args.chunk_warmup, "chunkBytes": CHUNK_BYTES}
    return PAGE.replace("__CASES__", json.dumps(cases)).replace("__PARAMS__", json.dumps(params))


def check_answer(name, case, answer, args):
    if case in EXPECTED:
        ok = answer == EXPECTED[case]
    elif case == "window_query":
        ok = isinstance(answer, dict) and answer.get("width", 0) > 0
    elif case in ("chunk", "bare_chunk"):
        ok = answer == (args.chunk_warmup + args.chunk_calls) * CHUNK_BYTES
    elif case.startswith("transport_"):
        # The transports append to one file, one after the other.
        before = [t["name"] for t in TRANSPORTS].index(case)
        ok = answer == (before + 1) * (args.chunk_warmup + args.chunk_calls) * CHUNK_BYTES
    else:
        ok = answer is True
    if not ok:
        raise harness.HarnessError(f"{name} {case} answered {answer!r}")


def measure_once(ctx, name, program, argv, args) -> dict:
    ctx.server.reports.clear()
    session = ctx.session()
    if args.profile:
        argv = ["record", "-F", "2000", "-g", "-o", f"{args.profile}.{name}", "--", program, *argv]
        program = "/usr/bin/perf"
    session.launch(argv, program=program, lang="en_US.UTF-8")
    try:
        report = ctx.server.wait_report("ipc-bench", timeout=args.timeout)
    finally:
        session.close()
        ctx._sessions.remove(session)
    if not report["isolated"]:
        raise harness.HarnessError("the page is not cross-origin isolated: its clock is too coarse")
    for case, r in report["cases"].items():
        check_answer(name, case, r["answer"], args)
    return report["cases"]


def bench(args) -> int:
    settings = harness.load_settings(args.settings)
    hosts = harness.stand_in_hosts(settings)
    work_dir = Path(args.work_dir).resolve()
    pki = harness.ensure_pki(work_dir / "pki", list(hosts.values()))
    keep = [str(ROOT), str(work_dir), args.settings, args.program, args.bare, *filter(None, [args.transports])]
    harness.prepare_namespace(settings, work_dir, keep, pki)
    server = harness.StandIn(hosts, pki["cert"], pki["key"])
    run = harness.Run(settings, work_dir, server, args.program, None, work_dir / "artifacts")
    ctx = harness.TestContext("bench", run)
    product_cases = PRODUCT_CASES
    if args.only:
        wanted = args.only.split(",")
        product_cases = [c for c in PRODUCT_CASES if c["name"] in wanted]
    bare = BARE + ([("transports", ["--append", "transport-chunk.bin"], TRANSPORTS)] if args.transports else [])
    bare_cases = {name: cases for name, _, cases in bare}
    # The product opens the panel address; the bare program is given the same address, and
    # the query tells the stand-in which calls to put in the page.
    def serve(req):
        name = (req.query.get("bench") or [None])[0]
        return harness.Response(200, page(bare_cases[name] if name else product_cases, args), headers=ISOLATED)
    server.route(ctx.panel_path, serve, host=hosts["app"], method="GET")
    entries = [("product", args.program, [])] + [
        (name, args.transports if name == "transports" else args.bare, [*flags, ctx.panel_url + "&bench=" + name])
        for name, flags, _ in bare]
    samples: dict[str, list[float]] = {}
    rates: dict[str, list[float]] = {}
    # Per round and case: the median round trip and the rate.
    by_round: list[dict[str, dict[str, float]]] = []
    try:
        for rnd in range(args.rounds):
            by_round.append({})
            order = entries if rnd % 2 == 0 else list(reversed(entries))
            for name, program, argv in order:
                cases = measure_once(ctx, name, program, argv, args)
                line = []
                for case, r in cases.items():
                    samples.setdefault(case, []).extend(r["times"])
                    by_round[-1][case] = {"rtt": statistics.median(r["times"]), "rate": r.get("rate", 0)}
                    cell = f"{case} {statistics.median(r['times']) * 1000:7.0f} us"
                    if "rate" in r:
                        rates.setdefault(case, []).append(r["rate"])
                        cell += f" {r['rate']:7.0f}/s"
                    line.append(cell)
                print(f"round {rnd + 1}/{args.rounds} {name:11} " + "  ".join(line), flush=True)
    except harness.HarnessError as e:
        return harness.report_failure("bench", e, ctx.programs())
    finally:
        ctx.close()
        server.close()

    print(f"\nover {args.rounds} rounds: {args.calls} sequential calls and {args.rate_calls} at 16 in flight "
          f"per command and round, {args.chunk_calls} chunk calls of {CHUNK_BYTES} bytes; "
          f"{args.warmup} warm-up calls before each measurement")
    print(f"  {'':17} {'median':>10} {'p90':>10}  {'calls/s':>8}")
    for case in [c["name"] for _, _, cases in bare for c in cases] + [c["name"] for c in product_cases]:
        times = sorted(samples[case])
        rate = f"{statistics.median(rates[case]):8.0f}" if case in rates else f"{'':8}"
        print(f"  {case:17} {statistics.median(times) * 1000:7.0f} us {times[int(len(times) * 0.9)] * 1000:7.0f} us  {rate}")
    ratios = {}
    for figure, case, base, what, target in FIGURES:
        if case in samples:
            ratios[figure] = sorted(r[case][what] / r[base][what] for r in by_round)
            print(f"  {figure:17} ratio per round: " + " ".join(f"{x:.3f}" for x in ratios[figure]))
    for figure, case, base, what, target in FIGURES:
        if figure in ratios:
            print(f"figure {figure} ratio {statistics.median(ratios[figure]):.3f} target {target}")
    return 0


def main(argv) -> int:
    args = parse_args(argv)
    return harness.run_tool("bench", __file__, argv, lambda: bench(args),
                            executables=(args.program, args.bare), work_dir=args.work_dir)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
