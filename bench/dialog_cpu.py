#!/usr/bin/env python3
"""CPU time of the Linux update dialog (Ru_Rodadurav_Uzodev) against its wall
time while it waits for the boot loader and while it sends a full image of
255 pages to qd-sim on a paced line (57600 baud 8N1 both ways, 9 ms page
write). Figures, not a test.

    bench/dialog_cpu.py [--build DIR] [--runs N] [--wait-ms MS]

The dialog runs in a window on an Xvfb display of its own (Qt's xcb
platform), with the unit's port remembered; xdotool presses Begin Update as
a user would (Shift+Tab from Done, Space). qd-sim is reset WAIT_MS after that
(SIGUSR1; 0: at the first poll byte), so the dialog first waits for the boot
loader, polling every 500 ms with the prompt blinking, and then sends the
pages. Once the unit has taken the end command, Enter closes the success box
and Escape the dialog; the unit's flash must equal the page image.

Phases, taken from qd-sim's event lines (--log):
  waiting   from the key press to the unit's answer to the query ("id")
  transfer  from the "id" to the end command ("end"): identification
            pauses, 255 pages, the end
  whole     from the key press to the end command
CPU time is user + system of the dialog's process, every thread
(/proc/PID/task/*/schedstat, nanoseconds), read when each line arrives.
Linux only; needs Xvfb and xdotool.
"""
import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from full_image_hex import write_full_hex  # noqa: E402

CAPTION = "^Corvane Qd Interface Firmware Update$"
SUCCESS_BOX = "^Firmware Update Complete$"


def cpu_ns(pid):
    """CPU time the process has used so far (every thread), in nanoseconds."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def xdotool(*args, timeout=30):
    r = subprocess.run(["xdotool"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       timeout=timeout)
    return r.stdout.decode().split()


def wait_window(name, timeout):
    found = xdotool("search", "--sync", "--onlyvisible", "--name", name, timeout=timeout)
    if not found:
        raise RuntimeError("no window %s" % name)
    return found[0]


def wait_lines(stream, marks, wanted, pid, deadline):
    """Reads qd-sim's event lines until `wanted` has been seen; notes the time
    and the dialog's CPU time at the first line of each event."""
    fd = stream.fileno()
    pending = b""
    while wanted not in marks:
        left = deadline - time.monotonic()
        if left <= 0:
            raise RuntimeError("qd-sim did not report %r in time" % wanted)
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            raise RuntimeError("qd-sim ended before %r" % wanted)
        now = time.monotonic()
        cpu = cpu_ns(pid)
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            # "qd-sim: 1234 ms: id"
            event = line.decode(errors="replace").split(" ms: ", 1)[-1].strip()
            if event not in marks:
                marks[event] = (now, cpu)


def one_run(args, work, hexfile, image):
    link = os.path.join(work, "ttyQD")
    flash = os.path.join(work, "flash.bin")
    for p in (link, flash):
        if os.path.lexists(p):
            os.unlink(p)
    reset = ["--reset-after", str(args.wait_ms)] if args.wait_ms > 0 else ["--reset-on-poll"]
    config = os.path.join(work, "config", "Brinmark Systems")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "Ru_Rodadurav_Uzodev.ini"), "w") as f:
        f.write("[Settings]\nComPort=19\nComDevice=%s\n" % link)
    sim = dialog = None
    try:
        sim = subprocess.Popen([os.path.join(args.build, "qd-sim"), "--link", link, "--log", "--dump", flash]
                               + (["--reset-on-poll"] if args.wait_ms == 0 else []),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        for _ in range(500):
            if os.path.lexists(link):
                break
            time.sleep(0.01)
        dialog = subprocess.Popen([os.path.join(args.build, "Ru_Rodadurav_Uzodev"), hexfile, link],
                                  env=dict(os.environ, QT_QPA_PLATFORM="xcb"),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = wait_window(CAPTION, 30)
        xdotool("windowfocus", "--sync", window)
        marks = {"press": (time.monotonic(), cpu_ns(dialog.pid))}
        xdotool("key", "--clearmodifiers", "shift+Tab", "space")
        if args.wait_ms > 0:
            # Reset WAIT_MS after the press, as a user would press it.
            time.sleep(max(0.0, marks["press"][0] + args.wait_ms / 1000 - time.monotonic()))
            sim.send_signal(signal.SIGUSR1)
        wait_lines(sim.stderr, marks, "end", dialog.pid, time.monotonic() + args.wait_ms / 1000 + 120)
        box = wait_window(SUCCESS_BOX, 30)
        xdotool("windowfocus", "--sync", box)
        xdotool("key", "--clearmodifiers", "Return")
        time.sleep(0.5)
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "--clearmodifiers", "Escape")
        code = dialog.wait(timeout=20)
        if code != 0:
            raise RuntimeError("the dialog ended with %d" % code)
        sim.send_signal(signal.SIGTERM)
        sim.wait(timeout=10)
        with open(flash, "rb") as f:
            if f.read() != image:
                raise RuntimeError("the unit's flash differs from the page image")
    finally:
        for p in (dialog, sim):
            if p and p.poll() is None:
                p.kill()
                p.wait()
        if sim:
            sim.stderr.close()
    (tp, cp), (ti, ci), (te, ce) = marks["press"], marks["id"], marks["end"]
    return {
        "waiting": ((ti - tp) * 1e3, (ci - cp) / 1e6),
        "transfer": ((te - ti) * 1e3, (ce - ci) / 1e6),
        "whole": ((te - tp) * 1e3, (ce - cp) / 1e6),
    }


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(root, "build"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--wait-ms", type=int, default=10000)
    args = ap.parse_args()
    for prog in ("Ru_Rodadurav_Uzodev", "qd-update", "qd-sim"):
        if not os.access(os.path.join(args.build, prog), os.X_OK):
            sys.exit("no %s in %s; build the Ru_Rodadurav_Uzodev, qd-update and qd-sim targets first"
                     % (prog, args.build))
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            sys.exit("%s is missing" % tool)

    work = tempfile.mkdtemp(prefix="qd-dialog-cpu.")
    xvfb = None
    try:
        os.mkdir(os.path.join(work, "run"), 0o700)
        os.environ["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
        os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(wfd)
        display = b""
        while not display.endswith(b"\n"):
            if not select.select([rfd], [], [], 30)[0]:
                sys.exit("Xvfb did not start")
            chunk = os.read(rfd, 64)
            if not chunk:
                sys.exit("Xvfb did not start")
            display += chunk
        os.close(rfd)
        os.environ["DISPLAY"] = ":" + display.decode().strip()
        hexfile = os.path.join(work, "full.hex")
        write_full_hex(hexfile)
        subprocess.run([os.path.join(args.build, "qd-update"), "--convert", hexfile, os.path.join(work, "image.bin")],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(work, "image.bin"), "rb") as f:
            image = f.read()
        print("%-9s %4s %10s %10s %8s" % ("phase", "run", "wall_ms", "cpu_ms", "cpu_%"))
        sums = {}
        for run in range(1, args.runs + 1):
            for phase, (wall, cpu) in one_run(args, work, hexfile, image).items():
                print("%-9s %4d %10.1f %10.2f %8.3f" % (phase, run, wall, cpu, 100 * cpu / wall), flush=True)
                w, c = sums.get(phase, (0.0, 0.0))
                sums[phase] = (w + wall, c + cpu)
        for phase, (wall, cpu) in sums.items():
            print("%-9s %4s %10.1f %10.2f %8.3f" % (phase, "all", wall, cpu, 100 * cpu / wall))
    except RuntimeError as e:
        sys.exit("dialog_cpu: %s" % e)
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
