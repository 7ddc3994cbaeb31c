#!/usr/bin/env python3
"""qd_host: the updater's side of the line, as test equipment.

Speaks to a Corvane Qd Interface boot loader exactly as the updater does
(docs/protocol.md): the ready poll (the poll byte every 500 ms
until the ready byte), the identification query, the page frames with their pauses and
resends, and the end command. It exists so that the emulated unit can be
proven without the product, and so that the product's own runs can be
compared with a second, independent reading of the protocol.

    qd_host.py --port /tmp/ttyQD --firmware samples/Qd_Interface.txt [--wait 60]

--firmware takes the description file (line 2 names the HEX file beside it),
a HEX file, or a page image (.bin: whole pages from address 0).
The protocol's bytes, texts, sizes and times come from the updater's own
header, src/firmware/qd_protocol.h (read by qd_protocol.py).

Exit status: 0 success; 1 the transfer failed (the sentence says how);
2 bad arguments, files or port; 3 no boot loader answered within --wait.
The last line on stderr is a timing summary for the benchmarks.
"""
import argparse
import fcntl
import os
import select
import sys
import termios
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import qd_protocol  # noqa: E402
from qd_protocol import (ACK_BYTE as ACK, END_BYTE, ID_QUERY as QUERY, ID_REPLY as IDENT,  # noqa: E402
                         LINE_BAUD, MAX_SEND_ATTEMPTS, MAX_SENDABLE_PAGES as MAX_PAGES, PAGE_SIZE,
                         POLL_BYTE, READY_BYTE, REPLY_END, RESEND_BYTE as RESEND)

END_COMMAND = bytes([END_BYTE, END_BYTE])

# The protocol's times in seconds.
POLL_INTERVAL_S = qd_protocol.POLL_INTERVAL_MS / 1000
PRE_QUERY_S = qd_protocol.PURGE_SETTLE_MS / 1000
QUERY_PAUSE_S = qd_protocol.PAUSE_AFTER_QUERY_MS / 1000
IDENT_LIMIT_S = qd_protocol.ID_REPLY_TIMEOUT_MS / 1000
READY_LIMIT_S = qd_protocol.READY_TIMEOUT_MS / 1000
NUMBER_PAUSE_S = qd_protocol.PAUSE_AFTER_PAGE_NUMBER_MS / 1000
DATA_PAUSE_S = qd_protocol.PAUSE_AFTER_PAGE_DATA_MS / 1000
SUM_PAUSE_S = qd_protocol.PAUSE_AFTER_CHECKSUM_MS / 1000
ANSWER_LIMIT_S = qd_protocol.PAGE_ACK_TIMEOUT_MS / 1000
END_PAUSE_S = qd_protocol.PAUSE_AFTER_END_MS / 1000
# A reply that runs on this long without its end is no reply.
MAX_REPLY_BYTES = 64
# Waits for the port to take more bytes, so that a stalled line is noticed.
WRITE_RETRY_S = 0.1

DEVICE = "Corvane Qd Interface"
RESET_PROMPT = "Press & release the Corvane Qd Reset button to start update."


class TransferFailed(Exception):
    pass


class UsageError(Exception):
    pass


def hex_to_pages(path):
    """Intel HEX to a page image (0xFF where no record writes)."""
    image = bytearray(b"\xff" * PAGE_SIZE)
    try:
        f = open(path, "r", newline=None)
    except OSError as e:
        raise UsageError(f"cannot open firmware file {path}: {e.strerror}")
    with f:
        for line in f:
            line = line.rstrip("\r\n")
            if not line.startswith(":") or len(line) < 11:
                raise UsageError(f"invalid firmware hex file {path}")
            try:
                raw = bytes.fromhex(line[1:])
            except ValueError:
                raise UsageError(f"invalid firmware hex file {path}")
            count, rtype = raw[0], raw[3]
            if rtype == 0x01:
                break
            if rtype == 0x02 and raw[4:6] == b"\x00\x00" or rtype == 0x03:
                continue
            if rtype != 0x00 or len(raw) != count + 5 or count > 93 or sum(raw) & 0xFF:
                raise UsageError(f"invalid firmware hex file {path}")
            base = (raw[1] << 8) | raw[2]
            end = base + count
            if end > len(image):
                image.extend(b"\xff" * (((end + PAGE_SIZE - 1) // PAGE_SIZE) * PAGE_SIZE - len(image)))
            image[base:end] = raw[4:4 + count]
        else:
            raise UsageError(f"invalid firmware hex file {path}: no end record")
    return bytes(image)


def load_firmware(path):
    """Returns (version text or None, page image)."""
    if path.lower().endswith(".txt"):
        try:
            with open(path, "r", newline=None) as f:
                lines = f.read().split("\n")
        except OSError as e:
            raise UsageError(f"cannot open description file {path}: {e.strerror}")
        if len(lines) < 2 or not lines[1]:
            raise UsageError(f"description file {path} names no HEX file")
        return lines[0], hex_to_pages(os.path.join(os.path.dirname(path), lines[1]))
    if path.lower().endswith(".bin"):
        with open(path, "rb") as f:
            image = f.read()
        if not image or len(image) % PAGE_SIZE:
            raise UsageError(f"{path} is not a whole number of {PAGE_SIZE}-byte pages")
        return None, image
    return None, hex_to_pages(path)


class Line:
    """The serial port, opened the way the product opens it."""

    def __init__(self, path, baud=LINE_BAUD):
        try:
            self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError as e:
            raise UsageError(f"cannot open {path}: {e.strerror}")
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(self.fd)
            raise UsageError(f"{path} is in use by another program")
        fcntl.ioctl(self.fd, termios.TIOCEXCL)
        attrs = termios.tcgetattr(self.fd)
        attrs[0] = 0                                       # iflag
        attrs[1] = 0                                       # oflag
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        attrs[3] = 0                                       # lflag
        attrs[4] = attrs[5] = getattr(termios, f"B{baud}")
        attrs[6][termios.VMIN] = 0
        attrs[6][termios.VTIME] = 0
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        termios.tcflush(self.fd, termios.TCIOFLUSH)

    def close(self):
        os.close(self.fd)

    def write(self, data):
        view = memoryview(bytes(data))
        while view:
            try:
                n = os.write(self.fd, view)
                view = view[n:]
            except BlockingIOError:
                select.select([], [self.fd], [], WRITE_RETRY_S)

    def purge(self):
        termios.tcflush(self.fd, termios.TCIFLUSH)

    def read_waiting(self):
        try:
            return os.read(self.fd, 4096)
        except (BlockingIOError, OSError):
            return b""

    def read_byte(self, deadline):
        """One byte, or None when the deadline (monotonic) passes first."""
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    b = os.read(self.fd, 1)
                except (BlockingIOError, OSError):
                    b = b""
                if b:
                    return b[0]


def pause(seconds):
    """A minimum pause on the monotonic clock."""
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return
        time.sleep(left)


def wait_for_loader(line, wait_s, say):
    """The ready poll: the poll byte every POLL_INTERVAL_S until the ready byte comes."""
    say(RESET_PROMPT)
    start = time.monotonic()
    tick = start
    while True:
        tick += POLL_INTERVAL_S
        pause(tick - time.monotonic())
        found = READY_BYTE in line.read_waiting()
        line.write(bytes([POLL_BYTE]))  # also on the tick that found it
        if found:
            return time.monotonic()
        if wait_s is not None and time.monotonic() - start > wait_s:
            return None


def send_image(line, image, say, progress, page_offset=0):
    """The transfer: identification, ready answer, pages, end. Returns stats.
    page_offset (tests only) shifts the page numbers sent."""
    stats = {"resends": 0}
    t0 = time.monotonic()
    pause(PRE_QUERY_S)
    line.purge()
    line.write(QUERY)
    pause(QUERY_PAUSE_S)
    t_query = time.monotonic()
    reply = bytearray()
    deadline = time.monotonic() + IDENT_LIMIT_S
    while True:
        b = line.read_byte(deadline)
        if b is None:
            raise TransferFailed("No response from the ")
        if b == REPLY_END:
            if bytes(reply) != IDENT:
                raise TransferFailed("Invalid version response from the ")
            break
        reply.append(b)
        if len(reply) > MAX_REPLY_BYTES:
            raise TransferFailed("Invalid version response from the ")
    say("Boot loader version  =  " + reply.decode("ascii"))
    b = line.read_byte(time.monotonic() + READY_LIMIT_S)
    if b is None:
        raise TransferFailed("No ready response from the ")
    if b != ACK:
        raise TransferFailed("Invalid ready response from the ")
    stats["identify_s"] = time.monotonic() - t_query

    pages = len(image) // PAGE_SIZE
    t_pages = time.monotonic()
    k = 0
    resends = 0
    while k < pages:
        progress(k + 1, pages)
        page = image[k * PAGE_SIZE:(k + 1) * PAGE_SIZE]
        number = k + page_offset
        line.write(bytes([number >> 8, number & 0xFF]))
        pause(NUMBER_PAUSE_S)
        line.write(page)
        pause(DATA_PAUSE_S)
        line.write(bytes([sum(page) & 0xFF]))
        pause(SUM_PAUSE_S)
        b = line.read_byte(time.monotonic() + ANSWER_LIMIT_S)
        if b is None:
            raise TransferFailed("No response from the ")
        if b == ACK:
            k += 1
            resends = 0
            continue
        if b == RESEND:
            resends += 1
            stats["resends"] += 1
            if resends < MAX_SEND_ATTEMPTS:
                continue
        raise TransferFailed("Invalid ready response from the ")
    line.write(END_COMMAND)
    pause(END_PAUSE_S)
    stats["pages"] = pages
    stats["pages_s"] = time.monotonic() - t_pages
    stats["transfer_s"] = time.monotonic() - t0
    return stats


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", required=True, help="serial device (e.g. the emulated unit's link)")
    ap.add_argument("--firmware", required=True, help="Qd_Interface.txt, a HEX file or a .bin page image")
    ap.add_argument("--wait", type=float, default=None, help="give up waiting for the boot loader after SECONDS")
    ap.add_argument("--quiet", action="store_true", help="no progress lines")
    ap.add_argument("--baud", type=int, default=LINE_BAUD, help=argparse.SUPPRESS)  # tests: a wrong line
    ap.add_argument("--page-offset", type=int, default=0, help=argparse.SUPPRESS)  # tests: foreign pages
    args = ap.parse_args(argv)

    def say(text):
        print(text, flush=True)

    def progress(k, pages):
        if not args.quiet:
            print(f"Sending hex file page  {k}  of  {pages}", file=sys.stderr, flush=True)

    try:
        version, image = load_firmware(args.firmware)
        if len(image) // PAGE_SIZE > MAX_PAGES:
            raise UsageError(f"the page image has {len(image) // PAGE_SIZE} pages; at most {MAX_PAGES} can be sent")
        if version is not None:
            say("Firmware version  =  " + version)
        line = Line(args.port, args.baud)
    except UsageError as e:
        print(f"qd_host: {e}", file=sys.stderr)
        return 2
    try:
        found = wait_for_loader(line, args.wait, say)
        if found is None:
            print("qd_host: no boot loader answered", file=sys.stderr)
            return 3
        try:
            stats = send_image(line, image, say, progress, args.page_offset)
        except TransferFailed as e:
            say("Firmware update failed")
            say(str(e) + DEVICE + ".")
            return 1
    finally:
        line.close()
    say(DEVICE + " firmware successfully updated")
    print(f"timing: pages={stats['pages']} resends={stats['resends']} identify_s={stats['identify_s']:.3f} "
          f"pages_s={stats['pages_s']:.3f} transfer_s={stats['transfer_s']:.3f}", file=sys.stderr, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
