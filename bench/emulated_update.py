#!/usr/bin/env python3
"""Times whole updates of the emulated unit in real time, against the floor
that the line speed and the protocol's pauses allow.

    bench/emulated_update.py [BUILD_DIR] [--runs N] [--host driver|qd-update|both]
                             [--spm-ms MS] [--fast]

Each run starts the unit with the old sample firmware (1.1.0) in flash,
starts the host, presses Reset once the host asks for it and times until
the host has finished. Cases: the sample firmware (2 pages) and the full
image (255 pages). Figures, never a verdict: it always exits 0 when the
runs themselves worked.

Floors, per page, at 57600 baud 8N1 (one byte = 10 bits = 0.1736 ms):
  serial     20 + 10 + 20 ms of pauses + 259 bytes + the 1-byte answer,
             as if the line time never overlapped a pause: 95.1 ms.
  overlapped the host's writes return at once and the line drains during
             its pauses: 20 ms + 257 bytes (data and sum) + programming
             (erase + write, 2 x SPM time) + the answer: 64.8 ms + 2 x SPM.
Before the pages: the wait for the first poll after Reset (0 to 500 ms, the
host's tick) and the tick that reads 0xD0 (500 ms later), then 100 ms
before the query, the query pause of 20 ms and 35 bytes of query and reply;
after them the end command and its 20 ms pause.
"""
import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "device", "tools"))
import qd_host  # noqa: E402  (the page image, as the host builds it)

BYTE_MS = 10 * 1000 / 57600
PROMPT = "Press & release the Corvane Qd Reset button to start update."


def floors(pages, spm_ms):
    serial = 20 + 10 + 20 + 259 * BYTE_MS + BYTE_MS
    overlapped = 20 + 257 * BYTE_MS + 2 * spm_ms + BYTE_MS
    ident = 100 + 20 + 35 * BYTE_MS
    end = 2 * BYTE_MS + 20
    return serial, overlapped, ident, end


def wait_until(predicate, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def one_run(build, host, firmware, spm_ms, fast):
    dev = os.path.join(build, "device")
    with tempfile.TemporaryDirectory(prefix="qd-bench.") as work:
        link = os.path.join(work, "ttyQD")
        unit_cmd = [os.path.join(dev, "qd-emulated-unit"), "--bootloader", os.path.join(dev, "qd_bootloader.hex"),
                    "--app", os.path.join(dev, "qd_sample_1_1_0.hex"), "--link", link, "--spm-ms", str(spm_ms)]
        if fast:
            unit_cmd.append("--fast")
        unit_log = open(os.path.join(work, "unit.log"), "w")
        unit = subprocess.Popen(unit_cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=unit_log)
        try:
            if not wait_until(lambda: os.path.islink(link), 20):
                raise RuntimeError("the unit's port did not appear")
            # The old firmware must be running (after the boot loader's 4 s),
            # so that only Reset reaches the boot loader.
            if not wait_until(lambda: "application started" in open(unit_log.name).read(), 120):
                raise RuntimeError("the old firmware never started")
            if host == "driver":
                host_cmd = [sys.executable, os.path.join(ROOT, "device", "tools", "qd_host.py")]
            else:
                host_cmd = [os.path.join(build, "qd-update"), "--no-remember", "--progress", "lines"]
            env = dict(os.environ, XDG_RUNTIME_DIR=work, XDG_CONFIG_HOME=work, TMPDIR=work)
            os.chmod(work, 0o700)
            out_path, err_path = os.path.join(work, "host.out"), os.path.join(work, "host.err")
            with open(out_path, "w") as out, open(err_path, "w") as err:
                proc = subprocess.Popen(host_cmd + ["--port", link, "--firmware", firmware, "--wait", "60"],
                                        stdout=out, stderr=err, env=env)

                def prompted():
                    return any(PROMPT in open(p, errors="replace").read() for p in (out_path, err_path))

                if not wait_until(prompted, 60):
                    raise RuntimeError("the host never asked for Reset")
                time.sleep(0.3)
                t0 = time.monotonic()
                unit.send_signal(signal.SIGUSR1)
                rc = proc.wait(timeout=600)
                t1 = time.monotonic()
            if rc != 0:
                raise RuntimeError(f"the host failed (exit {rc}): " + open(out_path).read() + open(err_path).read())
            m = re.search(r"pages_s=([\d.]+) transfer_s=([\d.]+)", open(err_path).read())
        finally:
            unit.send_signal(signal.SIGTERM)
            unit.wait(timeout=30)
            unit_log.close()
        status = ""
        for line in open(os.path.join(work, "unit.log"), errors="replace"):
            if line.startswith("status:"):
                status = line
        lag = re.search(r"lag_ms=([\d.]+)", status)
        return {
            "total": t1 - t0,
            "pages_s": float(m.group(1)) if m else None,
            "transfer": float(m.group(2)) if m else None,
            "lag_ms": float(lag.group(1)) if lag else 0.0,
        }


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--host", choices=["driver", "qd-update", "both"], default="both")
    ap.add_argument("--spm-ms", type=float, default=4.5)
    ap.add_argument("--fast", action="store_true", help="the unit unthrottled (shows the emulator is not the limit)")
    args = ap.parse_args()

    dev = os.path.join(args.build, "device")
    cases = [("sample", os.path.join(dev, "samples", "Qd_Interface.txt")),
             ("255 pages", os.path.join(dev, "qd_sample_255_pages.hex"))]
    hosts = ["driver", "qd-update"] if args.host == "both" else [args.host]
    if "qd-update" in hosts and not os.path.exists(os.path.join(args.build, "qd-update")):
        hosts.remove("qd-update")
    print(f"emulated unit, {'unthrottled' if args.fast else 'real time'}, SPM {args.spm_ms} ms, "
          f"{args.runs} run(s) per case, {os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f}")
    print()
    print("| host | image | pages | Reset to done, s (mean; min) | transfer, s | per page, ms "
          "| transfer floor serial, s | transfer floor overlapped, s | emulator gave up, ms |")
    print("|---|---|---|---|---|---|---|---|---|")
    totals = {}
    for host in hosts:
        for name, fw in cases:
            _, image = qd_host.load_firmware(fw)
            pages = len(image) // qd_host.PAGE_SIZE
            runs = [one_run(args.build, host, fw, args.spm_ms, args.fast) for _ in range(args.runs)]
            serial, overlapped, ident, end = floors(pages, args.spm_ms)
            floor_serial = (ident + pages * serial + end) / 1000
            floor_overlap = (ident + pages * overlapped + end) / 1000
            total = [r["total"] for r in runs]
            transfer = [r["transfer"] for r in runs if r["transfer"] is not None]
            per_page = [r["pages_s"] * 1000 / pages for r in runs if r["pages_s"] is not None]
            totals[(host, pages)] = statistics.mean(total)
            cells = [host, name, str(pages), f"{statistics.mean(total):.3f}; {min(total):.3f}",
                     f"{statistics.mean(transfer):.3f}" if transfer else "-",
                     f"{statistics.mean(per_page):.1f}" if per_page else "-",
                     f"{floor_serial:.3f}", f"{floor_overlap:.3f}", f"{max(r['lag_ms'] for r in runs):.0f}"]
            print("| " + " | ".join(cells) + " |", flush=True)
    print()
    print("Reset to done also holds the ready poll (0.5 to 1 s: the wait for the host's next")
    print("poll byte, and the 500 ms tick that reads the answer); transfer runs from the ready")
    print("byte to the end command (our driver reports it; qd-update does not).")
    serial, overlapped, _, _ = floors(0, args.spm_ms)
    for host in hosts:
        small, big = totals.get((host, 2)), totals.get((host, 255))
        if small and big:
            print(f"{host}: {(big - small) * 1000 / 253:.1f} ms per page from the difference of the two images "
                  f"(floors: serial {serial:.1f}, overlapped {overlapped:.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
