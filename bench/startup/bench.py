#!/usr/bin/python3
"""Start-up benchmark: the product against a minimal WebKitGTK program loading the same page.

  bench.py --program P --minimal M --settings settings.json --work-dir DIR [--rounds N]

Inside the e2e harness's namespace and under Xvfb, each round starts every program once, in
alternating order, each with a fresh HOME, on the panel address served by the local stand-in.
Two figures per start:
  load  wall time from spawning the program to the stand-in receiving the page's report, sent
        from the page's load event (the stand-in timestamps it, so no page clock is involved);
  PSS   the sum of Pss (/proc/<pid>/smaps_rollup) over the program and all its descendants (UI,
        web and network processes), read once the page has loaded and the processes settled;
  USS   the same sum of the pages that only that process maps (Private_Clean + Private_Dirty):
        PSS shifts with what other programs on the machine map, USS does not.
Medians over the rounds (after an uncounted warm-up) and their ratios are printed, with the
PSS of each kind of process. Debian's chromium in --app mode is a
third figure when /usr/bin/chromium exists. Figures compare only within one run: the machine's
speed drifts over minutes.

The product is also started in three sign-in situations, each with a real keyring on the
session's bus: the shared sign-in switched off, no shared record, and a shared record that the
stand-in's sign-in service turns into a ticket hand-off (a refresh, a ticket, a keyring write and
the hand-off page's redirect to the panel). The hand-off's extra cost over the no-record start is
set against its budget, measured in the same round: two HTTPS round trips to the stand-in on a
fresh TLS connection and one keyring write (secret-tool). The run ends with one line per figure:
  figure NAME ratio R target T
"""

from __future__ import annotations

import argparse
import http.client
import json
import os
import ssl
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import harness  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
PAGE_BODY = "<h1>start-up benchmark</h1>" + "<p>" + "panel text " * 200 + "</p>"
PAGE_SCRIPT = "window.addEventListener('load', function () { tqReport('loaded', {}); });"

# The shared sign-in situations of the product: (name, keyring, extra environment, record).
RECORD = json.dumps({"v": 1, "user_id": "bench-user", "refresh_token": "bench-refresh-0123456789abcdef",
                     "updated_at": 1}, separators=(",", ":"))
SIGNIN_CASES = [("switch-off", True, {"TULVE_SHARED_SIGNIN": "0"}, None),
                ("no-record", True, {}, None),
                ("hand-off", True, {}, RECORD)]
REFRESHED = {"token": "bench-access-0123456789abcdef", "refreshToken": "bench-refresh-0123456789abcdef"}
TICKETED = {"ticket": "bench-ticket-0123456789abcdef"}


def parse_args(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--minimal", required=True)
    p.add_argument("--settings", required=True)
    p.add_argument("--work-dir", required=True)
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--warmup", type=int, default=1, help="rounds run first and not counted")
    p.add_argument("--settle", type=float, default=1.0, help="seconds between load and the PSS reading")
    p.add_argument("--timeout", type=float, default=60)
    return p.parse_args(argv)


def contenders(args, panel_url: str) -> list[tuple[str, str, list[str]]]:
    """(name, program, arguments) of each program measured."""
    found = [("product", args.program, []), ("minimal", args.minimal, [panel_url])]
    found += [(name, args.program, []) for name, *_ in SIGNIN_CASES]
    if os.access(CHROMIUM, os.X_OK):
        flags = ["--password-store=basic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-gpu", "--window-size=1280,800"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        found.append(("chromium", CHROMIUM, flags + [f"--app={panel_url}"]))
    return found


def keyring_attributes(settings: dict) -> list[str]:
    return ["service", settings["keyring_service"], "username", "shared", "target", "default"]


def store_record(ctx: harness.TestContext, session, text: str):
    subprocess.run(["secret-tool", "store", "--label=shared sign-in", *keyring_attributes(ctx.settings)],
                   input=text.encode(), env=session.tool_env(), check=True, capture_output=True)


def serve_signin(ctx: harness.TestContext):
    """The sign-in service's calls of a start-up hand-off, answered at once."""
    app = ctx.hosts["app"]
    ctx.server.route("/api/auth/refresh", REFRESHED, host=app, method="POST")
    ctx.server.route("/api/sso/ticket", TICKETED, host=app, method="POST")
    ctx.server.route("/api/sso/session", lambda req: harness.Response(
        302, b"", "text/plain", {"Location": (req.query.get("next") or ["/"])[0]}), host=app, method="GET")


def hand_off_budget_ms(ctx: harness.TestContext, pki: dict) -> float:
    """What the hand-off may add: two HTTPS round trips to the sign-in service on a fresh TLS
    connection, and one keyring write, timed here."""
    session = ctx.session(keyring=True, display=False)
    try:
        # A fresh client: its trust store is loaded, then one connection serves both calls.
        began = time.monotonic()
        tls = ssl.create_default_context(cafile=str(pki["bundle"]))
        conn = http.client.HTTPSConnection(ctx.hosts["app"], 443, context=tls, timeout=10)
        for path, body in (("/api/auth/refresh", {"refreshToken": "x" * 32}), ("/api/sso/ticket", {"panel": "p"})):
            conn.request("POST", path, json.dumps(body), {"Content-Type": "application/json"})
            conn.getresponse().read()
        conn.close()
        store_record(ctx, session, RECORD)
        return (time.monotonic() - began) * 1000
    finally:
        session.close()
        ctx._sessions.remove(session)


def uss_kib(pid: int) -> int:
    """The memory that only ``pid`` maps (Private_Clean + Private_Dirty), 0 once it has ended."""
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1])
    except OSError:
        return 0
    return total


def measure_once(ctx: harness.TestContext, name: str, program: str, argv: list[str], args):
    """One start: (load ms, total PSS MiB, total USS MiB, {process name: (PSS MiB, USS MiB)})."""
    ctx.server.reports.clear()
    case = next((c for c in SIGNIN_CASES if c[0] == name), None)
    session = ctx.session(keyring=bool(case and case[1]))
    if case and case[3]:
        store_record(ctx, session, case[3])
    extra = [f"--user-data-dir={session.home / 'chromium'}"] if name == "chromium" else []
    env = session.env(lang="en_US.UTF-8", extra=case[2] if case else None)
    prog = session.launch([*extra, *argv], program=program, env=env)
    report = ctx.server.wait_report("loaded", timeout=args.timeout)
    load_ms = (report["_time"] - prog.spawn_time) * 1000
    time.sleep(args.settle)
    pids = [prog.pid, *prog.descendants()]
    parts: dict[str, tuple[float, float]] = {}
    for pid in pids:
        key = "(program)" if pid == prog.pid else harness.process_name(pid)
        pss, uss = parts.get(key, (0, 0))
        parts[key] = (pss + harness.pss_kib([pid]) / 1024, uss + uss_kib(pid) / 1024)
    pss_mib = sum(p for p, _ in parts.values())
    uss_mib = sum(u for _, u in parts.values())
    session.close()
    ctx._sessions.remove(session)
    return load_ms, pss_mib, uss_mib, parts


def bench(args) -> int:
    settings = harness.load_settings(args.settings)
    hosts = harness.stand_in_hosts(settings)
    work_dir = Path(args.work_dir).resolve()
    pki = harness.ensure_pki(work_dir / "pki", list(hosts.values()))
    keep = [str(ROOT), str(work_dir), args.settings, args.program, args.minimal]
    harness.prepare_namespace(settings, work_dir, keep, pki)
    server = harness.StandIn(hosts, pki["cert"], pki["key"])
    run = harness.Run(settings, work_dir, server, args.program, args.minimal, work_dir / "artifacts")
    ctx = harness.TestContext("bench", run)
    server.page(ctx.panel_path, harness.probe_page("boot", body=PAGE_BODY, script=PAGE_SCRIPT), host=hosts["app"])
    serve_signin(ctx)
    entries = contenders(args, ctx.panel_url)
    results = {name: {"load": [], "pss": [], "uss": [], "parts": []} for name, _, _ in entries}
    budgets: list[float] = []
    try:
        for rnd in range(args.warmup + args.rounds):
            counted = rnd >= args.warmup
            label = f"round {rnd - args.warmup + 1}/{args.rounds}" if counted else "warm-up"
            # Alternate the order so that neither program always runs on a warmer machine.
            order = entries if rnd % 2 == 0 else list(reversed(entries))
            budget = hand_off_budget_ms(ctx, pki)
            if counted:
                budgets.append(budget)
            for name, program, argv in order:
                load_ms, pss_mib, uss_mib, parts = measure_once(ctx, name, program, argv, args)
                if counted:
                    results[name]["load"].append(load_ms)
                    results[name]["pss"].append(pss_mib)
                    results[name]["uss"].append(uss_mib)
                    results[name]["parts"].append(parts)
                print(f"{label:11} {name:9} load {load_ms:7.0f} ms  PSS {pss_mib:6.1f} MiB  USS {uss_mib:6.1f} MiB",
                      flush=True)
    except harness.HarnessError as e:
        return harness.report_failure("bench", e, ctx.programs())
    finally:
        ctx.close()
        server.close()

    med = {name: tuple(statistics.median(r[k]) for k in ("load", "pss", "uss")) for name, r in results.items()}
    print(f"\nmedians over {args.rounds} rounds:")
    for name, (load_ms, pss_mib, uss_mib) in med.items():
        print(f"  {name:9} load {load_ms:7.0f} ms  PSS {pss_mib:6.1f} MiB  USS {uss_mib:6.1f} MiB")
    print("PSS / USS by process (medians, MiB):")
    for name, r in results.items():
        keys = sorted({k for parts in r["parts"] for k in parts})
        cells = [f"{k} {statistics.median([parts.get(k, (0, 0))[0] for parts in r['parts']]):.1f}"
                 f" / {statistics.median([parts.get(k, (0, 0))[1] for parts in r['parts']]):.1f}" for k in keys]
        print(f"  {name:9} " + ", ".join(cells))
    base_load, base_pss, base_uss = med["minimal"]
    for name, (load_ms, pss_mib, uss_mib) in med.items():
        if name != "minimal":
            print(f"  {name}/minimal: load x{load_ms / base_load:.2f}  PSS x{pss_mib / base_pss:.2f}"
                  f"  USS x{uss_mib / base_uss:.2f}")
    if "chromium" in med:
        (p_load, p_pss, p_uss), (c_load, c_pss, c_uss) = med["product"], med["chromium"]
        print(f"  product/chromium: load x{p_load / c_load:.2f}  PSS x{p_pss / c_pss:.2f}  USS x{p_uss / c_uss:.2f}")
    # The hand-off's extra time over the no-record start, against its budget of the same round.
    extra = statistics.median(h - n for h, n in zip(results["hand-off"]["load"], results["no-record"]["load"]))
    budget = statistics.median(budgets)
    print(f"  hand-off - no-record: {extra:.0f} ms; budget (2 HTTPS round trips + 1 keyring write): {budget:.0f} ms")
    print()
    print(f"figure startup_switch_off ratio {med['switch-off'][0] / base_load:.3f} target 1.10")
    print(f"figure startup_no_record ratio {med['no-record'][0] / base_load:.3f} target 1.10")
    print(f"figure startup_hand_off_extra ratio {max(extra, 0) / budget:.3f} target 1.00")
    return 0


def main(argv) -> int:
    args = parse_args(argv)
    return harness.run_tool("bench", __file__, argv, lambda: bench(args),
                            executables=(args.program, args.minimal), work_dir=args.work_dir)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
