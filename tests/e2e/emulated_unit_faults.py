#!/usr/bin/env python3
"""Faults of a real line and a real chip, put on the emulated unit, against
the host program (qd-update).

For each case: a unit waiting in its boot loader (as after Reset) gets the
fault during the first run; the check is the host's exit code and message,
the time from the fault to that message, no page image left in the host's
private temporary folder, the port closed. Then, after Reset, a second run
must update the unit: exit 0 and every page of the flash equal to the page
image, the boot section intact. (Reset comes first: after some faults the
boot loader still listens and takes the new run at once, where a Reset
pressed at the prompt would cut into it.)

  emulated_unit_faults.py --unit qd-emulated-unit --bootloader qd_bootloader.hex \\
      --host qd-update --firmware Qd_Interface.txt [--case NAME ...] [--table]

Without --case every case runs. --table prints one Markdown row per case
(the figures of docs/emulated-unit.md). The exit status is 0 only when every
case passed.
"""
import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "device", "tools"))
sys.path.insert(0, HERE)
from qd_protocol import PAGE_SIZE  # noqa: E402
from emulated_unit_check import load_hex  # noqa: E402

PROMPT = "Press & release the Corvane Qd Reset button to start update."
SUCCESS = "Corvane Qd Interface firmware successfully updated"
NO_RESPONSE = "No response from the Corvane Qd Interface."
INVALID_READY = "Invalid ready response from the Corvane Qd Interface."
PORT_LOST = "stopped working: the cable or USB adapter was unplugged, or the device was closed."
WAIT_EXPIRED_RC = 9
BOOT_START = 0x3E000
HOST_LIMIT_S = 60

# name: (what, harness options, first run's exit codes, text the first run
#        prints, host's --wait, harness counters at the end, fix before run 2)
CASES = [
    ("brownout", "brown-out half-way through writing page 1, the chip resets",
     ["--brownout-page", "1"], [10], NO_RESPONSE, 30, {"brownouts": 1, "injected": 1}, None),
    ("overrun", "data byte 17 of page 1 lost to a receive overrun",
     ["--overrun-page", "1"], [0], SUCCESS, 30, {"injected": 1}, None),
    ("rate_plus_2", "host adapter's bit rate 2 % fast",
     ["--host-rate-error", "2"], [0], SUCCESS, 30, {"garbled": 0}, None),
    ("rate_minus_2", "host adapter's bit rate 2 % slow",
     ["--host-rate-error", "-2"], [0], SUCCESS, 30, {"garbled": 0}, None),
    ("rate_plus_4", "host adapter's bit rate 4 % fast",
     ["--host-rate-error", "4"], [0], SUCCESS, 30, {}, None),
    ("rate_minus_4", "host adapter's bit rate 4 % slow",
     ["--host-rate-error", "-4"], [0], SUCCESS, 30, {}, None),
    ("rate_plus_6", "host adapter's bit rate 6 % fast (beyond the margin)",
     ["--host-rate-error", "6"], [WAIT_EXPIRED_RC], "The boot loader of the Corvane Qd Interface did not answer within", 4, {}, "rate-error 0"),
    ("rate_minus_6", "host adapter's bit rate 6 % slow (beyond the margin)",
     ["--host-rate-error", "-6"], [10], NO_RESPONSE, 30, {}, "rate-error 0"),
    ("noise", "noise burst over 6 data bytes of page 1",
     ["--noise-page", "1"], [0], SUCCESS, 30, {"injected": 1}, None),
    ("idle_noise", "noise between the frames of pages 0 and 1 read as one byte",
     ["--idle-noise-page", "0"], [13], INVALID_READY, 30, {"injected": 1}, None),
    ("unplug", "adapter pulled during page 1 (the port goes away)",
     ["--unplug-page", "1"], [14], PORT_LOST, 30, {"injected": 1}, None),
]


# The unit runs in real time while the machine keeps up; on an overloaded
# one it gives time up (lag_ms), and its own time limits (the 2 s frame gap)
# then last longer in wall time than the host's (3 s). A run that lagged more
# than this and ended otherwise than expected proves nothing either way.
LAG_LIMIT_MS = 300
TRIES = 3
INCONCLUSIVE = 77  # CTest's SKIP_RETURN_CODE for these tests


class CaseFailed(Exception):
    pass


class Lagged(Exception):
    pass


def wait_until(limit, test, step=0.02):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if test():
            return True
        time.sleep(step)
    return test()


class Unit:
    """The harness, driven through its stdin commands."""

    def __init__(self, args, work, extra):
        self.work = work
        self.link = os.path.join(work, "ttyQD")
        self.dump = os.path.join(work, "flash.bin")
        self.log_path = os.path.join(work, "unit.log")
        self.log = open(self.log_path, "w")
        # stdout is read through its descriptor and our own line buffer: a
        # buffered reader would take the banner and the first status answer
        # in one read, and select() would then wait for a line it already has.
        self.proc = subprocess.Popen(
            [args.unit, "--bootloader", args.bootloader, "--link", self.link, "--dump", self.dump] + extra,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, bufsize=0)
        self.out_fd = self.proc.stdout.fileno()
        self.out_pending = b""
        self.wall_zero = None
        if not wait_until(20, lambda: os.path.islink(self.link)):
            self.quit()
            raise CaseFailed("the unit's port did not appear")

    def command(self, text):
        try:
            self.proc.stdin.write((text + "\n").encode())
        except BrokenPipeError:
            raise CaseFailed(f"the unit ended (exit code {self.proc.wait()}) before the command {text!r}")

    def next_line(self, end):
        """The harness's next line on stdout, or None when none came by
        monotonic time end (or it closed its stdout)."""
        while b"\n" not in self.out_pending:
            left = max(0.0, end - time.monotonic())
            if not select.select([self.out_fd], [], [], left)[0]:
                return None
            chunk = os.read(self.out_fd, 4096)
            if not chunk:
                return None
            self.out_pending += chunk
        line, self.out_pending = self.out_pending.split(b"\n", 1)
        return line.decode(errors="replace")

    def status(self):
        """The counters now, from the 'status' command."""
        while self.next_line(0) is not None:
            pass  # lines from before the command (the banner) are not its answer
        self.command("status")
        end = time.monotonic() + 10
        while (line := self.next_line(end)) is not None:
            if line.startswith("status:"):
                return dict(kv.split("=", 1) for kv in line.split()[1:])
        state = "running" if self.proc.poll() is None else f"exit code {self.proc.returncode}"
        raise CaseFailed(f"no status from the unit within 10 s (the unit: {state})")

    def log_text(self):
        with open(self.log_path) as f:
            return f.read()

    def event_time(self, pattern):
        """CLOCK_MONOTONIC of the first log event that matches pattern, or None."""
        text = self.log_text()
        zero = re.search(r"wall time 0 is CLOCK_MONOTONIC ([0-9.]+) s", text)
        for m in re.finditer(r"\| wall +([0-9.]+) s\] (.*)", text):
            if re.search(pattern, m.group(2)):
                return float(zero.group(1)) + float(m.group(1)) if zero else None
        return None

    def dump_flash(self):
        if os.path.exists(self.dump):
            os.unlink(self.dump)
        self.command("dump")
        if not wait_until(20, lambda: os.path.exists(self.dump)):
            raise CaseFailed("no flash dump")
        with open(self.dump, "rb") as f:
            return f.read()

    def quit(self):
        if self.proc.poll() is None:
            try:
                self.command("quit")
            except CaseFailed:
                pass
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()

    def final_status(self):
        lines = [line for line in self.log_text().splitlines() if line.startswith("status:")]
        return dict(kv.split("=", 1) for kv in lines[-1].split()[1:]) if lines else {}


def page_image(args, work):
    """The pages the host must send: srec_cat's reading of the HEX file, or
    our own driver's when srec_cat is missing."""
    hexfile = args.firmware
    if not hexfile.endswith(".hex"):
        with open(args.firmware, newline="") as f:
            name = f.read().splitlines()[1].strip()
        hexfile = os.path.join(os.path.dirname(args.firmware), name)
    out = os.path.join(work, "image.bin")
    if shutil.which("srec_cat"):
        subprocess.run(["srec_cat", hexfile, "-intel", "-fill", "0xFF", "0", "-maximum-address", hexfile, "-intel",
                        "-range-padding", str(PAGE_SIZE), "-o", out, "-binary"], check=True)
        with open(out, "rb") as f:
            return f.read()
    import qd_host
    return qd_host.hex_to_pages(hexfile)


def run_host(args, unit, work, wait_s):
    """One run of the host; returns (exit code, output, start, end) with
    monotonic times."""
    run_dir = os.path.join(work, "run")
    env = dict(os.environ, XDG_RUNTIME_DIR=run_dir, TMPDIR=run_dir,
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    out_path = os.path.join(work, "host.out")
    with open(out_path, "w") as out:
        start = time.monotonic()
        host = subprocess.Popen([args.host, "--port", unit.link, "--firmware", args.firmware, "--wait", str(wait_s),
                                 "--no-remember", "--progress", "lines"],
                                stdout=out, stderr=subprocess.STDOUT, env=env)
        try:
            rc = host.wait(HOST_LIMIT_S)
        except subprocess.TimeoutExpired:
            host.send_signal(signal.SIGINT)
            host.wait(5)
            raise CaseFailed(f"the host did not end within {HOST_LIMIT_S} s")
        finally:
            if host.poll() is None:
                host.kill()
                host.wait()
        end = time.monotonic()
    with open(out_path) as f:
        return rc, f.read(), start, end


def leftovers(work):
    """Files the host left in its private temporary folder."""
    found = []
    for root, _dirs, files in os.walk(os.path.join(work, "run")):
        found += [os.path.relpath(os.path.join(root, f), work) for f in files]
    return found


def check_flash(flash, image, bootloader):
    pages = len(image) // PAGE_SIZE
    for k in range(pages):
        if flash[k * PAGE_SIZE:(k + 1) * PAGE_SIZE] != image[k * PAGE_SIZE:(k + 1) * PAGE_SIZE]:
            raise CaseFailed(f"flash page {k} differs from the page image")
    boot = load_hex(bootloader, len(flash))[BOOT_START:]
    if flash[BOOT_START:] != boot:
        raise CaseFailed("the boot section changed")
    return pages


def run_case(args, case):
    name, what, unit_args, codes, text, wait_s, counters, fix = case
    work = tempfile.mkdtemp(prefix=f"qd-fault-{name}.")
    os.mkdir(os.path.join(work, "run"), 0o700)
    os.mkdir(os.path.join(work, "config"), 0o700)
    unit = None
    row = {"case": name, "what": what}
    try:
        image = page_image(args, work)
        unit = Unit(args, work, unit_args)

        # First run: the unit waits in its boot loader, the fault strikes.
        lag_before = float(unit.status()["lag_ms"])
        rc, out, start, end = run_host(args, unit, work, wait_s)
        fault_at = unit.event_time(r"fault injected|adapter pulled") or start
        row.update(rc=rc, text=text, to_message=end - fault_at, run1=end - start)
        print(f"--- {name}: first run, exit {rc}, {end - start:.2f} s, {end - fault_at:.2f} s after the fault")
        print(out.rstrip())
        lag = float(unit.status()["lag_ms"]) - lag_before
        if (rc not in codes or text not in out) and lag > LAG_LIMIT_MS:
            raise Lagged(f"first run: exit {rc}, but the unit fell {lag:.0f} ms behind real time")
        if rc not in codes:
            raise CaseFailed(f"first run: exit {rc}, expected {codes}")
        if text not in out:
            raise CaseFailed(f"first run did not say: {text}")
        left = leftovers(work)
        if left:
            raise CaseFailed(f"left behind in the private temporary folder: {left}")
        if name == "unplug" and not wait_until(10, lambda: os.path.islink(unit.link)):
            raise CaseFailed("the adapter did not come back")
        if not wait_until(5, lambda: unit.status().get("host_open") == "0", step=0.1):
            raise CaseFailed("the host still holds the port")
        row["left"] = "none"
        if name == "brownout":
            flash = unit.dump_flash()
            half = PAGE_SIZE // 2
            page1 = flash[PAGE_SIZE:2 * PAGE_SIZE]
            if page1[:half] != image[PAGE_SIZE:PAGE_SIZE + half] or page1[half:] != b"\xff" * half:
                raise CaseFailed("page 1 is not half written after the brown-out")

        # Second run: Reset, then the host; the update must go through.
        if fix:
            unit.command(fix)
        unit.command("reset")
        rc2, out2, start2, end2 = run_host(args, unit, work, 30)
        row.update(rc2=rc2, run2=end2 - start2)
        print(f"--- {name}: second run after Reset, exit {rc2}, {end2 - start2:.2f} s")
        if PROMPT not in out2:
            raise CaseFailed("the second run never asked for Reset")
        print(out2.rstrip())
        if rc2 != 0 or SUCCESS not in out2:
            raise CaseFailed(f"second run: exit {rc2}")
        if leftovers(work):
            raise CaseFailed(f"second run left {leftovers(work)}")
        pages = check_flash(unit.dump_flash(), image, args.bootloader)
        row["flash"] = f"{pages} pages equal"
        unit.quit()
        status = unit.final_status()
        for key, value in counters.items():
            if status.get(key) != str(value):
                raise CaseFailed(f"harness counter {key} is {status.get(key)}, expected {value}")
        row["status"] = " ".join(f"{k}={status.get(k)}" for k in ("injected", "garbled", "brownouts", "resets"))
        print(f"PASS {name}: {row['status']}")
        return row
    except (CaseFailed, Lagged) as e:
        print(f"{'FAIL' if isinstance(e, CaseFailed) else 'LAGGED'} {name}: {e}")
        if unit:
            unit.quit()
            print("--- unit.log (last lines)")
            print("\n".join(unit.log_text().splitlines()[-25:]))
        if isinstance(e, Lagged):
            raise
        return None
    finally:
        if unit:
            unit.quit()
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--unit", required=True)
    p.add_argument("--bootloader", required=True)
    p.add_argument("--host", required=True)
    p.add_argument("--firmware", required=True)
    p.add_argument("--case", action="append", choices=[c[0] for c in CASES])
    p.add_argument("--table", action="store_true")
    args = p.parse_args()
    chosen = [c for c in CASES if not args.case or c[0] in args.case]
    rows, failed, inconclusive = [], 0, 0
    for case in chosen:
        for attempt in range(1, TRIES + 1):
            try:
                row = run_case(args, case)
                break
            except Lagged:
                print(f"the machine is too busy to run the unit in real time: try {attempt} of {TRIES}")
                row = Lagged
        if row is None:
            failed += 1
        elif row is Lagged:
            inconclusive += 1
        else:
            rows.append(row)
    if args.table:
        print("| Case | Fault | Exit | Message | Fault to message, s | Left behind | Second run | Flash |")
        print("|---|---|---|---|---|---|---|---|")
        for r in rows:
            print(f"| `{r['case']}` | {r['what']} | {r['rc']} | \"{r['text']}\" | {r['to_message']:.2f} | "
                  f"{r['left']} | exit {r['rc2']}, {r['run2']:.2f} s | {r['flash']} |")
    if failed:
        return 1
    if inconclusive:
        print(f"{inconclusive} case(s) inconclusive: the unit could not keep real time on this machine")
        return INCONCLUSIVE
    return 0


if __name__ == "__main__":
    sys.exit(main())
