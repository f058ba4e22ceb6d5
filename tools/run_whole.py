#!/usr/bin/env python3
"""Runs test programs whole: every test of a program in one process, in the
folder CTest runs them in, so that a test that leaves something behind for the
next one (an environment variable, a global, a thread still running when the
program's statics are destroyed) fails here although each test passes alone.

  run_whole.py BUILD-DIR [--jobs N] [--repeat N] [--only NAME[:REPEAT] ...] [--present-only]

The programs come from CTest's own list of the build (`ctest --show-only`),
with each program's working folder. --repeat runs each program's tests N times
in the one process (gtest's --gtest_repeat); NAME:REPEAT sets it for one
program. --present-only skips named programs the build does not test (a
ThreadSanitizer build tests only its thread suites). Exits 1 when any program
fails, naming it with the end of its output.
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import time


def programs(build_dir):
    listing = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    found = {}
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        if not command or os.path.basename(command[0]) in ("cmake", "ctest"):
            continue
        folder = build_dir
        for prop in test.get("properties", []):
            if prop["name"] == "WORKING_DIRECTORY":
                folder = prop["value"]
        # A gtest program: its tests are listed with --gtest_filter; others
        # (fuzz replays) are not run whole here.
        if any(arg.startswith("--gtest_filter=") for arg in command[1:]):
            found.setdefault(command[0], folder)
    return found


def run(program, folder, repeat, timeout):
    started = time.monotonic()
    args = [program]
    if repeat > 1:
        args.append(f"--gtest_repeat={repeat}")
    try:
        done = subprocess.run(args, cwd=folder, capture_output=True, text=True, timeout=timeout)
        code, output = done.returncode, done.stdout + done.stderr
    except subprocess.TimeoutExpired as e:
        code = "timeout"
        output = (e.stdout or b"").decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
    return program, code, output, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--timeout", type=int, default=900)
    parser.add_argument("--only", nargs="*", default=None, help="program names to run (default: all)")
    parser.add_argument("--present-only", action="store_true")
    a = parser.parse_args()
    build_dir = os.path.abspath(a.build_dir)
    found = programs(build_dir)
    repeats = {}
    if a.only is not None:
        for item in a.only:
            name, _, times = item.partition(":")
            repeats[name] = int(times) if times else a.repeat
        missing = set(repeats) - {os.path.basename(p) for p in found}
        if missing and not a.present_only:
            print(f"run_whole: no test program named {', '.join(sorted(missing))} in {build_dir}", file=sys.stderr)
            return 1
        found = {p: f for p, f in found.items() if os.path.basename(p) in repeats}
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        jobs = [pool.submit(run, p, f, repeats.get(os.path.basename(p), a.repeat), a.timeout)
                for p, f in sorted(found.items())]
        for job in concurrent.futures.as_completed(jobs):
            program, code, output, seconds = job.result()
            name = os.path.basename(program)
            if code == 0:
                print(f"run_whole: {name} passed whole ({seconds:.1f} s)")
            else:
                failed.append(name)
                tail = "\n".join(output.splitlines()[-40:])
                print(f"run_whole: {name} FAILED whole (exit {code}, {seconds:.1f} s):\n{tail}\n")
    if failed:
        print(f"run_whole: {len(failed)} of {len(found)} programs failed whole: {' '.join(sorted(failed))}")
        return 1
    print(f"run_whole: all {len(found)} programs passed whole")
    return 0


if __name__ == "__main__":
    sys.exit(main())
