"""Benchmark, run through the e2e harness (see run.sh): the round trip of a quick command
(tulve_kavsen_cancel, served on the GUI thread) while tulve_kavsen_install waits for a pkexec
stand-in that sleeps 5 s, against the same round trip when the program is idle, measured by the
panel's page in the real program. The page is cross-origin isolated so that performance.now()
has its fine resolution."""

from harness import Response

CALLS_PER_BATCH = 100
BATCHES = 15
PKEXEC_SLEEP_S = 5

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title><script>
var ws = window.__WEBSHELL__;
function report(kind, data) {
  return fetch('/__report', {method: 'POST', body: JSON.stringify(Object.assign({kind: kind}, data))});
}
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
// Per-call round trips in microseconds, one figure per batch.
async function batches(n) {
  var out = [];
  for (var b = 0; b < n; b++) {
    var start = performance.now();
    for (var i = 0; i < %(calls)d; i++) await ws.core.invoke('tulve_kavsen_cancel');
    out.push((performance.now() - start) * 1000 / %(calls)d);
  }
  return out;
}
window.addEventListener('load', async function () {
  try {
    await batches(3); // warm-up
    var idleBefore = await batches(%(batches)d);
    await ws.core.invoke('tulve_kavsen_begin', {filename: 'bench.deb'});
    await ws.core.invoke('tulve_kavsen_chunk', {data: 'UEFDS0FHRQ=='});
    var issued = performance.now(), settled = null, outcome = null;
    ws.core.invoke('tulve_kavsen_install', {kind: 'deb'}).then(function (v) {
      settled = performance.now(); outcome = v;
    }, function (e) { settled = performance.now(); outcome = String(e); });
    await sleep(300); // the install has taken the download out of the slot and is in pkexec
    var loadedStart = performance.now();
    var loaded = await batches(%(batches)d);
    var loadedEnd = performance.now();
    while (settled === null) await sleep(50);
    var idleAfter = await batches(%(batches)d);
    report('bench', {idleBefore: idleBefore, loaded: loaded, idleAfter: idleAfter, outcome: outcome,
                     loadedStart: loadedStart - issued, loadedEnd: loadedEnd - issued,
                     settled: settled - issued, isolated: self.crossOriginIsolated === true});
  } catch (e) {
    report('bench', {error: String(e)});
  }
});
</script></head><body>bench</body></html>
""" % {"calls": CALLS_PER_BATCH, "batches": BATCHES}


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def test_sync_round_trip_while_pkexec_waits(t):
    session = t.session()
    session.add_stub("pkexec", script=f"import time; time.sleep({PKEXEC_SLEEP_S})")
    t.server.route(t.panel_path, Response(200, PAGE, content_type="text/html; charset=utf-8", headers={
        "Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}),
        host=t.hosts["app"], method="GET")
    session.launch(lang="en_US.UTF-8")
    r = t.server.wait_report("bench", timeout=120)
    assert "error" not in r, r
    assert r["outcome"] == {"exit": 0}, r["outcome"]
    # Every loaded batch ran while pkexec was still sleeping.
    assert r["loadedEnd"] < r["settled"], r

    idle = median(r["idleBefore"] + r["idleAfter"])
    loaded = median(r["loaded"])
    ratio = loaded / idle
    print(f"round trip of tulve_kavsen_cancel (median of {BATCHES}-batch medians, {CALLS_PER_BATCH} calls each;"
          f" fine clock: {r['isolated']}):")
    print(f"  idle (before and after the install): {idle:8.1f} us"
          f"   [before {median(r['idleBefore']):.1f}, after {median(r['idleAfter']):.1f}]")
    print(f"  while pkexec sleeps in tulve_kavsen_install: {loaded:8.1f} us")
    print(f"  ratio: {ratio:.2f}x (target <= 1.2x) {'met' if ratio <= 1.2 else 'MISSED'}")
    print(f"  install answered after {r['settled'] / 1000:.2f} s")
    print(f"figure sync_round_trip_during_install ratio {ratio:.2f} target 1.2")
