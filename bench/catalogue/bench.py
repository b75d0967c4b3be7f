#!/usr/bin/python3
"""Catalogue benchmark: a 200 MiB AppImage from the stand-in host through the product's whole
catalogue road (the catalogue page's install message, the bridge script's fetch, base64 chunks,
tulve_kavsen_chunk, tulve_kavsen_install) against a bare WebKitGTK program (tq-bare-transfer
--road) whose page moves the same bytes by the plain method (32768-byte pieces and btoa, 2 MiB
chunks, each posted and awaited, a bare handler that decodes with g_base64_decode and appends),
and WebKit's own download of the file (tq-bare-transfer --download) as a third figure.

  bench.py --program P --bare B --settings settings.json --work-dir DIR [--rounds N] [--mib N]
           [--native-stages BENCH_SERVICES]

Inside the e2e harness's namespace and under Xvfb, each round starts each contender once, in
alternating order. Per contender: the throughput (bytes over the time from the request to the
installed file, or to the last chunk's answer, or to the download's end) and the peak PSS of its
processes (UI, web and network), sampled every 100 ms. After the road, each page times the stages
of one 2 MiB chunk on its own channel: read (the body read again, per 2 MiB), encode, post to
answer; the bare handler reports its decode and write; the product's decode and write come from
bench_services (the native chunk path on its own) when --native-stages names it. The pages are
cross-origin isolated, which gives their clock 20 us steps. Figures compare only within one run.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import random
import re
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import harness  # noqa: E402

ISOLATED = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}
CATALOGUE_PATH = "/app/kavsen-desktop"
BARE_PATH = "/bench/bare"
PACKAGE_PATH = "/bench/TulveBench-1.0.0-x86_64.AppImage"
CHUNK = 2 * 1024 * 1024

# The stage probe, the same for both pages but for the channel: `encode` and `post` are the
# page's own (the product: toBase64 where the engine has it, and tulve_kavsen_chunk through the
# page API; the bare page: pieces and btoa, and its handler).
STAGES_JS = r"""
  var CHUNK = 2 * 1024 * 1024, SAMPLES = 12;
  function median(xs) { xs = xs.slice().sort(function (a, b) { return a - b; }); return xs[xs.length >> 1]; }
  async function stages(url, encode, post) {
    var t0 = performance.now();
    var reader = (await fetch(url, {credentials: 'include'})).body.getReader();
    var n = 0, reads = 0;
    for (;;) {
      var r = await reader.read();
      if (r.done) break;
      n += r.value.length;
      reads++;
    }
    var read = (performance.now() - t0) * CHUNK / n;
    var bytes = new Uint8Array(CHUNK);
    for (var at = 0; at < CHUNK; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));
    var encodes = [], posts = [], natives = [], text = '';
    for (var i = 0; i < SAMPLES; i++) {
      var e0 = performance.now();
      text = encode(bytes);
      encodes.push(performance.now() - e0);
    }
    for (var j = 0; j < SAMPLES; j++) {
      var p0 = performance.now();
      var answer = await post(text);
      posts.push(performance.now() - p0);
      if (answer && typeof answer === 'object') natives.push(answer);
    }
    var out = {read: read, reads_per_chunk: reads * CHUNK / n, encode: median(encodes), post: median(posts),
               text_bytes: text.length};
    if (natives.length) {
      out.decode = median(natives.map(function (a) { return a.decode_us / 1000; }));
      out.write = median(natives.map(function (a) { return a.write_us / 1000; }));
    }
    return out;
  }
"""

PRODUCT_PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>catalogue bench</title><script>
""" + STAGES_JS + r"""
  var waiting = [];
  window.addEventListener('message', function (e) {
    if (e.source !== window || !e.data || e.data.tulveKavsenReply !== 1) return;
    waiting = waiting.filter(function (w) { if (w.test(e.data)) { w.done(e.data); return false; } return true; });
  });
  function reply(test) { return new Promise(function (done) { waiting.push({test: test, done: done}); }); }
  function post(request) { request.tulveKavsen = 1; window.postMessage(request, location.origin); }
  var invoke = function (c, a) { return window.__WEBSHELL__.core.invoke(c, a); };
  window.addEventListener('load', async function () {
    var url = location.origin + '__PACKAGE__';
    var hello = reply(function (d) { return d.op === 'hello'; });
    post({op: 'hello'});
    await hello;
    var ended = reply(function (d) {
      return d.op === 'state' && ['installed', 'failed', 'cancelled'].indexOf(d.state) !== -1;
    });
    var t0 = performance.now();
    post({op: 'install', key: 'bench', url: url, size: __SIZE__, kind: 'appimage'});
    var last = await ended;
    var seconds = (performance.now() - t0) / 1000;
    await invoke('tulve_kavsen_begin', {filename: 'stage.AppImage', total: null});
    var encoder = typeof Uint8Array.prototype.toBase64 === 'function' ? 'toBase64' : 'pieces and btoa';
    var s = await stages(url, function (b) { return b.toBase64(); },
                         function (t) { return invoke('tulve_kavsen_chunk', {data: t}); });
    await invoke('tulve_kavsen_cancel', {});
    await fetch('/__report', {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(
      {kind: 'catalogue-bench', isolated: self.crossOriginIsolated === true, seconds: seconds, last: last,
       stages: s, encoder: encoder})});
  });
</script></head><body><p>catalogue benchmark</p></body></html>"""

BARE_PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>bare bench</title><script>
""" + STAGES_JS + r"""
  function encode(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    return btoa(text);
  }
  async function post(text) {
    var answer = JSON.parse(await window.webkit.messageHandlers.bare.postMessage(text));
    if (answer.error) throw new Error(answer.error);
    return answer;
  }
  async function road(url) {
    var reader = (await fetch(url, {credentials: 'include'})).body.getReader();
    var pieces = [], buffered = 0, received = 0;
    async function flush() {
      if (!buffered) return;
      var bytes = new Uint8Array(buffered), at = 0;
      for (var i = 0; i < pieces.length; i++) { bytes.set(pieces[i], at); at += pieces[i].length; }
      pieces = [];
      buffered = 0;
      await post(encode(bytes));
    }
    for (;;) {
      var r = await reader.read();
      if (r.done) { await flush(); break; }
      pieces.push(r.value);
      buffered += r.value.length;
      received += r.value.length;
      if (buffered >= CHUNK) await flush();
    }
    return received;
  }
  window.addEventListener('load', async function () {
    var url = location.origin + '__PACKAGE__';
    var t0 = performance.now();
    var received = await road(url);
    var seconds = (performance.now() - t0) / 1000;
    await post('#stage');
    var s = await stages(url, encode, post);
    await fetch('/__report', {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(
      {kind: 'catalogue-bench', isolated: self.crossOriginIsolated === true, seconds: seconds,
       received: received, stages: s})});
  });
</script></head><body><p>bare benchmark</p></body></html>"""


def parse_args(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--bare", required=True)
    p.add_argument("--settings", required=True)
    p.add_argument("--work-dir", required=True)
    p.add_argument("--native-stages", default=None, help="bench_services, for the product's decode and write")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--mib", type=int, default=200, help="the package's size in MiB")
    p.add_argument("--timeout", type=float, default=300)
    args = p.parse_args(argv)
    # Programs run with their HOME as working directory: relative paths would not reach them.
    args.program, args.bare = os.path.abspath(args.program), os.path.abspath(args.bare)
    if args.native_stages:
        args.native_stages = os.path.abspath(args.native_stages)
    return args


class PeakPss:
    """Samples the PSS of a program and its descendants every 100 ms until stopped: the peak of
    their sum, and each process's own peak by its name (UI, web, network)."""

    def __init__(self, prog: harness.Program):
        self.prog, self.peak, self.by_name, self._stop = prog, 0, {}, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            total = 0
            for pid in [self.prog.pid, *self.prog.descendants()]:
                kib = harness.pss_kib([pid])
                name = "UI" if pid == self.prog.pid else harness.process_name(pid)
                self.by_name[name] = max(self.by_name.get(name, 0), kib)
                total += kib
            self.peak = max(self.peak, total)
            self._stop.wait(0.1)

    def stop(self) -> int:
        self._stop.set()
        self._thread.join()
        return self.peak


def sha256(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def measure(ctx, name: str, args, expected: str, size: int) -> dict:
    ctx.server.reports.clear()
    session = ctx.session()
    if name == "shell":
        prog = session.launch([ctx.server.url(CATALOGUE_PATH)], lang="en_US.UTF-8")
        target = session.home / "Applications" / Path(PACKAGE_PATH).name
    else:
        target = session.tmpdir / "bare.bin"
        mode = "--road" if name == "bare" else "--download"
        url = ctx.server.url(BARE_PATH if name == "bare" else PACKAGE_PATH)
        prog = session.launch([mode, str(target), url], program=args.bare, lang="en_US.UTF-8")
    sampler = PeakPss(prog)
    try:
        if name == "download":
            if prog.wait_exit(args.timeout) != 0:
                raise harness.HarnessError(f"the download failed: {prog.stderr()[-500:]}")
            seconds = float(prog.stdout().split()[1])
            result = {"seconds": seconds}
        else:
            result = ctx.server.wait_report("catalogue-bench", timeout=args.timeout)
            if not result["isolated"]:
                raise harness.HarnessError("the page is not cross-origin isolated: its clock is too coarse")
            if name == "shell" and result["last"].get("state") != "installed":
                raise harness.HarnessError(f"the install ended with {result['last']}")
        result["pss_kib"] = sampler.stop()
        result["pss_by_name"] = dict(sampler.by_name)
        if not target.exists() or target.stat().st_size != size or sha256(target) != expected:
            raise harness.HarnessError(f"{name}: {target} does not hold the package's bytes")
        result["mib_s"] = size / (1 << 20) / result["seconds"]
        return result
    finally:
        sampler.stop()
        session.close()
        ctx._sessions.remove(session)


def native_stages(path: str | None) -> dict:
    """The product's decode and write of one chunk, from bench_services' own figures (ms)."""
    if not path:
        return {}
    out = subprocess.run([path], capture_output=True, text=True, check=True).stdout
    found = {}
    for key, pattern in (("decode", r"^\s*decode_base64\s+([\d.]+) ms"),
                         ("write", r"^\s*open, write 2 MiB, close \(no decode\)\s+([\d.]+) ms")):
        m = re.search(pattern, out, re.M)
        if m:
            found[key] = float(m.group(1))
    return found


def bench(args) -> int:
    settings = harness.load_settings(args.settings)
    hosts = harness.stand_in_hosts(settings)
    work_dir = Path(args.work_dir).resolve()
    pki = harness.ensure_pki(work_dir / "pki", list(hosts.values()))
    keep = [str(ROOT), str(work_dir), args.settings, args.program, args.bare] + \
        ([args.native_stages] if args.native_stages else [])
    harness.prepare_namespace(settings, work_dir, keep, pki)
    server = harness.StandIn(hosts, pki["cert"], pki["key"])
    run = harness.Run(settings, work_dir, server, args.program, None, work_dir / "artifacts")
    ctx = harness.TestContext("bench", run)

    size = args.mib << 20
    package = random.Random(7).randbytes(size)
    expected = hashlib.sha256(package).hexdigest()
    app = hosts["app"]
    page = lambda text: text.replace("__PACKAGE__", PACKAGE_PATH).replace("__SIZE__", str(size))
    server.route(CATALOGUE_PATH, harness.Response(200, page(PRODUCT_PAGE), headers=ISOLATED), host=app, method="GET")
    server.route(BARE_PATH, harness.Response(200, page(BARE_PAGE), headers=ISOLATED), host=app, method="GET")
    server.route(PACKAGE_PATH, harness.Response(200, package, "application/octet-stream", piece=1 << 20,
                                                headers={"Cross-Origin-Resource-Policy": "same-origin"}), host=app)

    names = ["shell", "bare", "download"]
    results: dict[str, list[dict]] = {n: [] for n in names}
    try:
        for rnd in range(args.rounds):
            for name in (names if rnd % 2 == 0 else list(reversed(names))):
                r = measure(ctx, name, args, expected, size)
                results[name].append(r)
                parts = ", ".join(f"{n} {k / 1024:.0f}" for n, k in sorted(r["pss_by_name"].items()))
                print(f"round {rnd + 1}/{args.rounds} {name:8} {r['seconds']:7.2f} s {r['mib_s']:7.1f} MiB/s "
                      f"peak PSS {r['pss_kib'] / 1024:7.1f} MiB (each process's peak, MiB: {parts})", flush=True)
    except harness.HarnessError as e:
        return harness.report_failure("bench", e, ctx.programs())
    finally:
        ctx.close()
        server.close()

    def spread(values):
        return f"{statistics.median(values):.2f} (spread {min(values):.2f}-{max(values):.2f})"

    speed = [b["seconds"] / s["seconds"] for s, b in zip(results["shell"], results["bare"])]
    memory = [s["pss_kib"] / b["pss_kib"] for s, b in zip(results["shell"], results["bare"])]
    download = [d["seconds"] / s["seconds"] for s, d in zip(results["shell"], results["download"])]
    print(f"\n{args.mib} MiB over {args.rounds} rounds (median, spread over rounds):")
    for name in names:
        print(f"  {name:8} {spread([r['mib_s'] for r in results[name]])} MiB/s, "
              f"peak PSS {spread([r['pss_kib'] / 1024 for r in results[name]])} MiB")
    print(f"  shell throughput / bare: {spread(speed)}; shell peak PSS / bare: {spread(memory)}; "
          f"shell throughput / WebKit download: {spread(download)}")

    native = native_stages(args.native_stages)
    print("\none 2 MiB chunk, stage by stage (ms, median over rounds of each page's median):")
    print(f"  {'':6} {'read':>7} {'encode':>7} {'post→answer':>12} {'decode':>7} {'write':>7} {'transport':>10}")
    for name in ("shell", "bare"):
        st = {k: statistics.median(r["stages"].get(k, float("nan")) for r in results[name])
              for k in ("read", "encode", "post", "decode", "write")}
        if name == "shell":
            st.update(native)
        transport = st["post"] - st.get("decode", 0) - st.get("write", 0)
        print(f"  {name:6} {st['read']:7.2f} {st['encode']:7.2f} {st['post']:12.2f} {st['decode']:7.2f} "
              f"{st['write']:7.2f} {transport:10.2f}")
    if results["shell"]:
        print(f"  (shell encoder: {results['shell'][0].get('encoder')}; its decode and write are "
              f"{'bench_services figures' if native else 'not measured'}; transport = post→answer − decode − write)")
    print()
    print(f"figure catalogue_throughput_vs_bare ratio {statistics.median(speed):.2f} target 3")
    print(f"figure catalogue_peak_pss_vs_bare ratio {statistics.median(memory):.2f} target 1.2")
    return 0


def main(argv) -> int:
    args = parse_args(argv)
    return harness.run_tool("bench", __file__, argv, lambda: bench(args),
                            executables=[p for p in (args.program, args.bare, args.native_stages) if p],
                            work_dir=args.work_dir)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
