#!/usr/bin/python3
"""Runs end-to-end test files inside the harness's namespace.

  run.py [--program P] [--minimal M] --settings settings.json --work-dir DIR [-k TEXT] FILE...

Each FILE is a Python module whose ``test_*(t)`` functions are run in order of definition, each
with a fresh TestContext (see harness.py). The program under test is --program or $TQ_PROGRAM.
Artifacts (screenshots, program output) are kept under DIR/artifacts/<file>/<test>/. The last
line printed is "N passed, N failed" with ", N skipped" when any were skipped; the exit status is
0 only when nothing failed and at least one test ran.
"""

from __future__ import annotations

import argparse
import importlib.util
import os
import sys
import time
import traceback
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402

def parse_args(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--program", default=os.environ.get("TQ_PROGRAM"))
    p.add_argument("--minimal", default=os.environ.get("TQ_MINIMAL_PROGRAM"))
    p.add_argument("--settings", required=True)
    p.add_argument("--work-dir", required=True)
    p.add_argument("-k", dest="select", default=None, help="run only tests whose name contains this")
    p.add_argument("files", nargs="+")
    args = p.parse_args(argv)
    # Programs run with their HOME as working directory: relative paths would not reach them.
    args.program = os.path.abspath(args.program) if args.program else None
    args.minimal = os.path.abspath(args.minimal) if args.minimal else None
    return args


def load_module(path: Path):
    spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def tail(text: str, lines: int = 30) -> str:
    return "\n".join(text.splitlines()[-lines:])


def run_file(path: Path, run: harness.Run, select: str | None, counts: dict):
    module = load_module(path)
    tests = [(name, fn) for name, fn in vars(module).items() if name.startswith("test_") and callable(fn)]
    for name, fn in tests:
        if select and select not in name:
            continue
        run.server.reset()
        started = time.monotonic()
        ctx = harness.TestContext(name, run)
        outcome, detail = "PASS", ""
        try:
            fn(ctx)
        except harness.Skip as e:
            outcome, detail = "SKIP", str(e)
        except BaseException as e:  # a test's failure, whatever its kind, is reported and counted
            outcome = "FAIL"
            detail = "".join(traceback.format_exception(e)).rstrip()
            for prog in ctx.programs():
                detail += f"\n--- {' '.join(prog.args)} (pid {prog.pid}) stderr:\n{tail(prog.stderr())}"
        finally:
            try:
                ctx.close()
            except Exception:
                traceback.print_exc()
        elapsed = time.monotonic() - started
        counts[outcome] += 1
        line = f"{outcome} {path.stem}.{name} ({elapsed:.1f}s)"
        if outcome == "SKIP":
            line += f": {detail}"
        print(line, flush=True)
        if outcome == "FAIL":
            print("    " + detail.replace("\n", "\n    "), flush=True)


def inside(args) -> int:
    work_dir = Path(args.work_dir).resolve()
    settings = harness.load_settings(args.settings)
    hosts = harness.stand_in_hosts(settings)
    pki = harness.ensure_pki(work_dir / "pki", list(hosts.values()))
    keep = [str(HERE), str(work_dir), args.settings, *(p for p in (args.program, args.minimal) if p),
            *args.files]
    harness.prepare_namespace(settings, work_dir, keep, pki)
    server = harness.StandIn(hosts, pki["cert"], pki["key"])
    counts = {"PASS": 0, "FAIL": 0, "SKIP": 0}
    try:
        for f in args.files:
            path = Path(f).resolve()
            artifacts = work_dir / "artifacts" / path.stem
            run = harness.Run(settings, work_dir, server, args.program, args.minimal, artifacts)
            run_file(path, run, args.select, counts)
    finally:
        server.close()
    summary = f"{counts['PASS']} passed, {counts['FAIL']} failed"
    if counts["SKIP"]:
        summary += f", {counts['SKIP']} skipped"
    print(summary, flush=True)
    return 0 if counts["FAIL"] == 0 and counts["PASS"] + counts["SKIP"] > 0 else 1


def main(argv) -> int:
    args = parse_args(argv)
    Path(args.work_dir).mkdir(parents=True, exist_ok=True)
    harness.enter_namespace(__file__, argv)
    return harness.run_as_init(lambda: inside(args))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
