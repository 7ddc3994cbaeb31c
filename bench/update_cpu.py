#!/usr/bin/env python3
"""CPU time of qd-update against its wall time, per phase, with qd-sim on a
paced line (57600 baud 8N1 both ways, 9 ms page write). Figures, not a test.

    bench/update_cpu.py [--build DIR] [--runs N] [--wait-ms MS]

The unit is reset WAIT_MS after qd-sim starts (--reset-after), so qd-update
first waits for the boot loader that long, polling every 500 ms, and then sends
a full image of 255 pages (random data 0x0000-0xFEFF).

Phases, taken from qd-update's own lines on stderr:
  waiting   from the Reset prompt to the "Boot loader version" line (the wait
            for the ready byte, then the 120 ms of pauses of the identification)
  transfer  from the "Boot loader version" line to the exit of the process
  whole     from the start of the process to its exit
CPU time is user + system of the qd-update process: /proc/PID/schedstat
(nanoseconds) at each line, getrusage of the child (wait4) at the exit.
Linux only.
"""
import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from full_image_hex import write_full_hex  # noqa: E402

RESET_PROMPT = b"Press & release"
VERSION_LINE = b"Boot loader version"


def cpu_ns(pid):
    """CPU time the process has used so far (every thread), in nanoseconds."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
            total += int(f.read().split()[0])
    return total


def one_run(args, work, hexfile):
    link = os.path.join(work, "ttyQD")
    flash = os.path.join(work, "flash.bin")
    for p in (link, flash):
        if os.path.lexists(p):
            os.unlink(p)
    sim = subprocess.Popen([os.path.join(args.build, "qd-sim"), "--link", link, "--reset-after",
                            str(args.wait_ms), "--exit-when-done", "--dump", flash],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.lexists(link):
                break
            time.sleep(0.01)
        start = time.monotonic()
        upd = subprocess.Popen([os.path.join(args.build, "qd-update"), "--port", link, "--firmware", hexfile,
                                "--progress", "lines", "--no-remember"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        marks = {}
        lines = []
        fd = upd.stderr.fileno()
        pending = b""
        while True:
            select.select([fd], [], [])
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            now = time.monotonic()
            try:
                cpu = cpu_ns(upd.pid)
            except OSError:
                cpu = None
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                lines.append(line)
                for key, text in (("prompt", RESET_PROMPT), ("version", VERSION_LINE)):
                    # Lines into a pipe start with the time of day.
                    if key not in marks and text in line and cpu is not None:
                        marks[key] = (now, cpu)
        _, status, usage = os.wait4(upd.pid, 0)
        end = time.monotonic()
        upd.stderr.close()
        sim.wait(timeout=10)
    finally:
        if sim.poll() is None:
            sim.kill()
            sim.wait()
    code = os.waitstatus_to_exitcode(status)
    if code != 0 or "prompt" not in marks or "version" not in marks:
        sys.stderr.write("update failed (exit %d):\n%s\n" % (code, b"\n".join(lines).decode(errors="replace")))
        sys.exit(1)
    total_cpu = int((usage.ru_utime + usage.ru_stime) * 1e9)
    (tp, cp), (tv, cv) = marks["prompt"], marks["version"]
    return {
        "waiting": ((tv - tp) * 1e3, (cv - cp) / 1e6),
        "transfer": ((end - tv) * 1e3, (total_cpu - cv) / 1e6),
        "whole": ((end - start) * 1e3, total_cpu / 1e6),
    }


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--wait-ms", type=int, default=10000)
    args = ap.parse_args()
    for prog in ("qd-update", "qd-sim"):
        if not os.access(os.path.join(args.build, prog), os.X_OK):
            sys.exit("no %s in %s; build the qd-update and qd-sim targets first" % (prog, args.build))

    work = tempfile.mkdtemp(prefix="qd-update-cpu.")
    try:
        os.mkdir(os.path.join(work, "run"), 0o700)
        os.environ["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
        os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        hexfile = os.path.join(work, "full.hex")
        write_full_hex(hexfile)
        print("%-9s %4s %10s %10s %8s" % ("phase", "run", "wall_ms", "cpu_ms", "cpu_%"))
        sums = {}
        for run in range(1, args.runs + 1):
            for phase, (wall, cpu) in one_run(args, work, hexfile).items():
                print("%-9s %4d %10.1f %10.2f %8.3f" % (phase, run, wall, cpu, 100 * cpu / wall))
                w, c = sums.get(phase, (0.0, 0.0))
                sums[phase] = (w + wall, c + cpu)
        for phase, (wall, cpu) in sums.items():
            print("%-9s %4s %10.1f %10.2f %8.3f" % (phase, "all", wall, cpu, 100 * cpu / wall))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
