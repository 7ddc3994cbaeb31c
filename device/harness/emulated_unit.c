/*
 * qd-emulated-unit: the Corvane Qd Interface as test equipment. A real
 * ATmega2560 core (simavr) runs our boot loader; its UART0 is a serial line
 * on a pseudo-terminal that the updater opens like any serial port.
 *
 * simavr models the instruction set, the UART registers and SPM, but its
 * line is an ideal FIFO and its flash writes take no time. This harness puts
 * the missing parts of the chip back where it can:
 *   - the line: bytes go to the unit one frame after another at the host's
 *     bit rate (from the pty's termios), each readable when its frame ends;
 *     a host whose rate or frame format the unit's UART cannot follow gets
 *     garbage, as on a real line;
 *   - receive overrun: the chip holds two received bytes plus one in the
 *     shift register; a byte that arrives while three wait is lost;
 *   - simavr counts a parity bit in every frame: the byte time is corrected
 *     to the frame the registers really ask for;
 *   - SPM: page erase and page write keep SPMEN and RWWSB set for the
 *     chip's programming time, and SPM commands given while busy are
 *     ignored; running code from the RWW section before it is re-enabled is
 *     reported.
 * Everything else, and what stays more forgiving, is in docs/emulated-unit.md.
 *
 * Single-threaded: the core runs in batches, and between batches the pty,
 * the signals and the control commands on stdin are served with ppoll().
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <inttypes.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "avr_flash.h"
#include "avr_uart.h"
#include "sim_avr.h"
#include "sim_cycle_timers.h"
#include "sim_io.h"
#include "sim_regbit.h"

#include "intel_hex.h"

enum {
    DEFAULT_FREQUENCY = 16000000,
    DEFAULT_BOOT_START = 0x3E000,
    RUN_BATCH = 2000,                /* instructions between two services */
    RX_QUEUE_SIZE = 1 << 16,         /* host bytes waiting for the line */
    TX_QUEUE_SIZE = 1 << 12,         /* unit bytes on the line */
    CHIP_RX_HOLD = 3,                /* two in the receive buffer, one in the shift register */
    MAX_LAG_NS = 50 * 1000 * 1000,   /* behind real time by more: give the time up */
    INITIAL_HOST_BAUD = 9600,        /* what an unconfigured serial port runs at */
};

#define DEFAULT_SPM_MS 4.5 /* ATmega2560 datasheet: page erase and write 3.7 to 4.5 ms */
#define LINE_TOLERANCE 0.03 /* rates further apart than this give garbage */

static const char UNIT_NAME[] = "qd-emulated-unit";

/* ------------------------------------------------------------------------ */

typedef struct LineFormat {
    uint32_t baud;    /* 0: unknown */
    uint8_t dataBits; /* 5 to 9 */
    uint8_t parity;   /* 0 none, 1 odd, 2 even */
    uint8_t stopBits; /* 1 or 2 */
} LineFormat;

typedef struct TxItem {
    uint8_t byte;
    uint64_t due; /* total cycle at which the frame ends on the line */
} TxItem;

typedef struct Stats {
    uint64_t hostBytes, unitBytes, droppedTx, overruns, garbled, corrupted;
    uint64_t pageErases, pageWrites, spmIgnored, rwwViolations, resets, lagEvents;
    uint64_t lagNs;
} Stats;

/* Host bytes tracked as frames, for the test-only corruption. */
enum { TRACK_QUERY, TRACK_FRAMES };

static struct {
    /* options */
    const char* bootloaderPath;
    const char* appPath;
    const char* imagePath;
    const char* linkPath;
    const char* dumpPath;
    int fast, verbose, quiet, overrunModel, lineCheck;
    double spmMs;
    long corruptPage;
    int corruptTimes;
    uint32_t bootStart, frequency;

    /* the core */
    avr_t* avr;
    avr_uart_t* uart;
    avr_flash_t* flash;
    avr_irq_t* uartIn;
    avr_io_write_t ubrrWrite, ucsrbWrite, spmcsrWrite;
    void *ubrrParam, *ucsrbParam, *spmcsrParam;
    int (*flashIoctl)(struct avr_io_t*, uint32_t, void*);
    uint64_t cycleBase; /* cycles before the last reset */
    int halted, inBoot;

    /* SPM timing */
    int spmBusy, rwwBusy, rwwWarned;
    uint32_t spmCycles;

    /* the line */
    int master, slave, inotifyFd, stdinOpen, linkCreated;
    char slaveName[128];
    int hostOpens; /* opens of the pty by others, minus closes */
    LineFormat host;
    uint8_t rxq[RX_QUEUE_SIZE];
    size_t rxHead, rxCount;
    int rxArmed;
    uint64_t lineFreeAt; /* total cycle when the host's current frame ends */
    TxItem txq[TX_QUEUE_SIZE];
    size_t txHead, txCount;
    int lineWarned;

    /* corruption tracker */
    int trackState;
    size_t queryMatched;
    unsigned frameOffset;
    uint16_t framePage;

    /* time */
    uint64_t wallStart; /* when the harness started */
    uint64_t wallBase;  /* wall clock that emulated cycle 0 stands for */
    Stats stats;
} g;

static volatile sig_atomic_t g_ResetRequest, g_DumpRequest, g_QuitRequest;

static const char QUERY[] = "$%#Ve4/8-2.11-2560";

/* ------------------------------------------------------------------------ */

static uint64_t MonotonicNs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

static uint64_t CyclesNow(void)
{
    return g.cycleBase + g.avr->cycle;
}

static double EmulatedSeconds(void)
{
    return (double)CyclesNow() / g.frequency;
}

static void Event(int verboseOnly, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void Event(int verboseOnly, const char* fmt, ...)
{
    if (g.quiet || (verboseOnly && !g.verbose))
        return;
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "[unit %9.3f s | wall %8.3f s] ", g.avr ? EmulatedSeconds() : 0.0,
            g.wallStart ? (MonotonicNs() - g.wallStart) / 1e9 : 0.0);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

static void Fail(const char* fmt, ...) __attribute__((format(printf, 1, 2), noreturn));
static void Fail(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "%s: ", UNIT_NAME);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    if (g.linkCreated)
        unlink(g.linkPath);
    exit(2);
}

/* ------------------------------------------------------------------------ */
/* Line formats of both ends                                                */

static uint32_t UnitBitCycles(void)
{
    avr_t* avr = g.avr;
    avr_uart_t* u = g.uart;
    uint32_t ubrr = avr_regbit_get(avr, u->ubrrl) | ((uint32_t)avr_regbit_get(avr, u->ubrrh) << 8);
    return (ubrr + 1) * (avr_regbit_get(avr, u->u2x) ? 8u : 16u);
}

static LineFormat UnitFormat(void)
{
    static const uint8_t DATA_BITS[8] = {5, 6, 7, 8, 8, 8, 8, 9};
    avr_t* avr = g.avr;
    avr_uart_t* u = g.uart;
    LineFormat f;
    memset(&f, 0, sizeof f);
    uint32_t bitCycles = UnitBitCycles();
    f.baud = (uint32_t)((g.frequency + bitCycles / 2) / bitCycles);
    f.dataBits = DATA_BITS[avr_regbit_get(avr, u->ucsz) | (avr_regbit_get(avr, u->ucsz2) << 2)];
    uint8_t upm = (avr->data[u->r_ucsrc] >> 4) & 3; /* UPMn1:0 */
    f.parity = upm == 3 ? 1 : upm == 2 ? 2 : 0;
    f.stopBits = 1 + avr_regbit_get(avr, u->usbs);
    return f;
}

static unsigned FrameBits(const LineFormat* f)
{
    return 1u + f->dataBits + (f->parity ? 1u : 0u) + f->stopBits;
}

static uint32_t SpeedToBaud(speed_t s)
{
    static const struct { speed_t s; uint32_t b; } T[] = {
        {B50, 50}, {B75, 75}, {B110, 110}, {B134, 134}, {B150, 150}, {B200, 200}, {B300, 300},
        {B600, 600}, {B1200, 1200}, {B1800, 1800}, {B2400, 2400}, {B4800, 4800},
        {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600},
        {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B500000, 500000},
        {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
    };
    for (size_t i = 0; i < sizeof T / sizeof T[0]; i++)
        if (T[i].s == s)
            return T[i].b;
    return 0;
}

static void RefreshHostFormat(void)
{
    struct termios t;
    if (tcgetattr(g.slave, &t) != 0)
        return;
    LineFormat f;
    memset(&f, 0, sizeof f); /* compared with memcmp below, padding included */
    f.baud = SpeedToBaud(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: f.dataBits = 5; break;
    case CS6: f.dataBits = 6; break;
    case CS7: f.dataBits = 7; break;
    default: f.dataBits = 8; break;
    }
    f.parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 1 : 2) : 0;
    f.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    if (memcmp(&f, &g.host, sizeof f) != 0) {
        Event(1, "host line set to %u baud, %u data bits, parity %s, %u stop bits", f.baud,
              f.dataBits, f.parity == 0 ? "none" : f.parity == 1 ? "odd" : "even", f.stopBits);
        g.lineWarned = 0;
    }
    g.host = f;
}

/* Whether a receiver set to rx decodes what a sender set to tx sends. */
static int LinesAgree(const LineFormat* tx, const LineFormat* rx)
{
    if (!g.lineCheck)
        return 1;
    if (tx->baud == 0 || rx->baud == 0)
        return 0;
    double ratio = (double)tx->baud / rx->baud;
    return ratio > 1.0 - LINE_TOLERANCE && ratio < 1.0 + LINE_TOLERANCE &&
           tx->dataBits == rx->dataBits && tx->parity == rx->parity;
}

static void WarnLine(const char* direction)
{
    if (g.lineWarned)
        return;
    g.lineWarned = 1;
    LineFormat u = UnitFormat();
    Event(0, "line mismatch (%s): host %u baud %u%c%u, unit %u baud %u%c%u: bytes arrive garbled",
          direction, g.host.baud, g.host.dataBits, "NOE"[g.host.parity], g.host.stopBits, u.baud,
          u.dataBits, "NOE"[u.parity], u.stopBits);
}

/* ------------------------------------------------------------------------ */
/* Host -> unit                                                              */

/* Follows the host's stream (query, then 259-byte frames) and damages one
   data byte of the chosen page, for the resend tests. */
static uint8_t TrackHostByte(uint8_t b)
{
    if (g.trackState == TRACK_QUERY) {
        if (b == (uint8_t)QUERY[g.queryMatched])
            g.queryMatched++;
        else
            g.queryMatched = (b == (uint8_t)QUERY[0]) ? 1 : 0;
        if (g.queryMatched == sizeof QUERY - 1) {
            g.trackState = TRACK_FRAMES;
            g.frameOffset = 0;
            g.queryMatched = 0;
        }
        return b;
    }
    switch (g.frameOffset) {
    case 0:
        if (b == 0xC0 || b == (uint8_t)QUERY[0]) { /* a new run begins */
            g.trackState = TRACK_QUERY;
            g.queryMatched = (b == (uint8_t)QUERY[0]) ? 1 : 0;
            return b;
        }
        g.framePage = (uint16_t)(b << 8);
        break;
    case 1:
        g.framePage |= b;
        if (g.framePage == 0xFFFF) {
            g.trackState = TRACK_QUERY;
            g.frameOffset = 0;
            return b;
        }
        break;
    default:
        if (g.frameOffset == 2 + 17 && g.corruptPage == (long)g.framePage && g.corruptTimes > 0) {
            uint8_t damaged = b ^ 0x01;
            g.corruptTimes--;
            g.stats.corrupted++;
            Event(0, "line fault injected: data byte 17 of page %u 0x%02X -> 0x%02X", g.framePage,
                  b, damaged);
            b = damaged;
        }
        break;
    }
    g.frameOffset = (g.frameOffset + 1) % (2 + 256 + 1);
    return b;
}

static unsigned UnitRxWaiting(void)
{
    const uart_fifo_t* q = &g.uart->input;
    return (unsigned)((q->write + uart_fifo_fifo_size - q->read) & (uart_fifo_fifo_size - 1));
}

/* The start bit of byte b is on the line now: hand it to the UART, whose
   receive pump makes it readable one frame later, when its stop bit ends. */
static void StartHostFrame(uint8_t b)
{
    g.stats.hostBytes++;
    uint32_t value = TrackHostByte(b);
    if (!avr_regbit_get(g.avr, g.uart->rxen))
        return; /* a receiver that is off hears nothing (simavr drops it too) */
    LineFormat unit = UnitFormat();
    if (!LinesAgree(&g.host, &unit)) {
        WarnLine("host to unit");
        g.stats.garbled++;
        value = (uint8_t)(value * 0x5B + 0x3D) | UART_INPUT_FE;
    }
    if (g.overrunModel && UnitRxWaiting() >= CHIP_RX_HOLD) {
        g.stats.overruns++;
        Event(0, "receive overrun: byte 0x%02X lost (%u bytes unread)", b, UnitRxWaiting());
        return;
    }
    avr_raise_irq(g.uartIn, value);
}

static uint64_t HostFrameCycles(void)
{
    LineFormat f = g.host;
    if (f.baud == 0)
        f.baud = INITIAL_HOST_BAUD;
    return ((uint64_t)g.frequency * FrameBits(&f) + f.baud - 1) / f.baud;
}

static avr_cycle_count_t LineRxTick(avr_t* avr, avr_cycle_count_t when, void* param)
{
    (void)avr;
    (void)param;
    if (g.rxCount == 0 || g.halted) {
        g.rxArmed = 0;
        return 0;
    }
    uint8_t b = g.rxq[g.rxHead];
    g.rxHead = (g.rxHead + 1) % RX_QUEUE_SIZE;
    g.rxCount--;
    uint64_t frame = HostFrameCycles();
    g.lineFreeAt = g.cycleBase + when + frame;
    StartHostFrame(b);
    if (g.rxCount == 0) {
        g.rxArmed = 0;
        return 0;
    }
    return when + frame;
}

static void ArmLine(void)
{
    if (g.rxArmed || g.rxCount == 0 || g.halted)
        return;
    uint64_t now = CyclesNow();
    uint64_t delay = g.lineFreeAt > now ? g.lineFreeAt - now : 1;
    avr_cycle_timer_register(g.avr, delay, LineRxTick, NULL);
    g.rxArmed = 1;
}

static void ReadHost(void)
{
    uint8_t buf[4096];
    for (;;) {
        size_t room = RX_QUEUE_SIZE - g.rxCount;
        if (room == 0)
            break;
        ssize_t n = read(g.master, buf, room < sizeof buf ? room : sizeof buf);
        if (n <= 0)
            break;
        RefreshHostFormat();
        if (g.halted)
            continue; /* nobody listens on a stopped core */
        for (ssize_t i = 0; i < n; i++) {
            g.rxq[(g.rxHead + g.rxCount) % RX_QUEUE_SIZE] = buf[i];
            g.rxCount++;
        }
    }
    ArmLine();
}

/* ------------------------------------------------------------------------ */
/* Unit -> host                                                              */

static void UnitTx(struct avr_irq_t* irq, uint32_t value, void* param)
{
    (void)irq;
    (void)param;
    g.stats.unitBytes++;
    if (g.txCount == TX_QUEUE_SIZE) {
        g.stats.droppedTx++;
        return;
    }
    LineFormat unit = UnitFormat();
    TxItem* t = &g.txq[(g.txHead + g.txCount) % TX_QUEUE_SIZE];
    t->byte = (uint8_t)value;
    t->due = CyclesNow() + (uint64_t)UnitBitCycles() * FrameBits(&unit);
    g.txCount++;
}

static void FlushTx(void)
{
    if (g.txCount == 0)
        return;
    uint64_t now = CyclesNow();
    if (g.txq[g.txHead].due > now)
        return;
    uint8_t buf[TX_QUEUE_SIZE];
    size_t n = 0;
    while (g.txCount && g.txq[g.txHead].due <= now) {
        buf[n++] = g.txq[g.txHead].byte;
        g.txHead = (g.txHead + 1) % TX_QUEUE_SIZE;
        g.txCount--;
    }
    if (g.inotifyFd >= 0 && g.hostOpens <= 0) {
        g.stats.droppedTx += n; /* nobody has the port open: the bytes fall off the line */
        return;
    }
    RefreshHostFormat();
    LineFormat unit = UnitFormat();
    if (!LinesAgree(&unit, &g.host)) {
        WarnLine("unit to host");
        g.stats.garbled += n;
        for (size_t i = 0; i < n; i++)
            buf[i] = (uint8_t)(buf[i] * 0x5B + 0x3D);
    }
    ssize_t w = write(g.master, buf, n);
    if (w < (ssize_t)n)
        g.stats.droppedTx += n - (w > 0 ? (size_t)w : 0);
}

/* ------------------------------------------------------------------------ */
/* simavr corrections                                                        */

/* simavr counts a parity bit in every frame; the chip only when UPM says so. */
static void UbrrWrite(avr_t* avr, avr_io_addr_t addr, uint8_t v, void* param)
{
    (void)param;
    g.ubrrWrite(avr, addr, v, g.ubrrParam);
    LineFormat f = UnitFormat();
    avr_cycle_count_t simavrCycles = g.uart->cycles_per_byte;
    g.uart->cycles_per_byte = (avr_cycle_count_t)UnitBitCycles() * FrameBits(&f);
    Event(1, "UART0 set to %u baud (UBRR %u, U2X %u), %u%c%u: %u cycles a frame (simavr: %u)", f.baud,
          avr_regbit_get(avr, g.uart->ubrrl) | (avr_regbit_get(avr, g.uart->ubrrh) << 8),
          avr_regbit_get(avr, g.uart->u2x), f.dataBits, "NOE"[f.parity], f.stopBits,
          (unsigned)g.uart->cycles_per_byte, (unsigned)simavrCycles);
}

/* On the chip UDRE means "transmit buffer empty", whatever TXEN says;
   simavr clears it when TXEN goes off and never sets it again when TXEN
   comes back, which would hang an application started by a boot loader
   that switched the transmitter off. */
static void UcsrbWrite(avr_t* avr, avr_io_addr_t addr, uint8_t v, void* param)
{
    (void)param;
    g.ucsrbWrite(avr, addr, v, g.ucsrbParam);
    if (g.uart->tx_cnt == 0 && !avr_regbit_get(avr, g.uart->udrc.raised))
        avr_raise_interrupt(avr, &g.uart->udrc);
}

/* simavr drops SPMEN 4 cycles after an SPMCSR write that no SPM follows
   (and after an SPM the model ignored): while the flash is busy, put it back. */
static avr_cycle_count_t KeepSpmBusy(avr_t* avr, avr_cycle_count_t when, void* param)
{
    (void)when;
    (void)param;
    if (g.spmBusy)
        avr_regbit_set(avr, g.flash->selfprgen);
    return 0;
}

/* SPMEN and RWWSB are read-only to the program: keep them as the model says. */
static void SpmcsrWrite(avr_t* avr, avr_io_addr_t addr, uint8_t v, void* param)
{
    (void)param;
    g.spmcsrWrite(avr, addr, v, g.spmcsrParam);
    if (g.rwwBusy)
        avr_regbit_set(avr, g.flash->rwwsb);
    else
        avr_regbit_clear(avr, g.flash->rwwsb);
    if (g.spmBusy) {
        avr_regbit_set(avr, g.flash->selfprgen);
        avr_cycle_timer_register(avr, 5, KeepSpmBusy, NULL);
    }
}

static avr_cycle_count_t SpmDone(avr_t* avr, avr_cycle_count_t when, void* param)
{
    (void)when;
    (void)param;
    g.spmBusy = 0;
    avr_regbit_clear(avr, g.flash->selfprgen);
    avr_regbit_clear(avr, g.flash->pgers);
    avr_regbit_clear(avr, g.flash->pgwrt);
    return 0;
}

static int FlashIoctl(struct avr_io_t* io, uint32_t ctl, void* param)
{
    if (ctl != AVR_IOCTL_FLASH_SPM)
        return g.flashIoctl(io, ctl, param);
    avr_t* avr = g.avr;
    avr_flash_t* f = g.flash;
    uint32_t z = avr->data[R_ZL] | ((uint32_t)avr->data[R_ZH] << 8);
    if (avr->rampz)
        z |= (uint32_t)avr->data[avr->rampz] << 16;
    if (g.spmBusy) {
        /* The chip ignores SPM until the running operation ends. */
        g.stats.spmIgnored++;
        Event(0, "SPM at 0x%05X ignored: flash still busy (SPMCSR 0x%02X)", z, avr->data[f->r_spm]);
        avr_regbit_set(avr, f->selfprgen);
        return 0;
    }
    int enabled = avr_regbit_get(avr, f->selfprgen);
    int erase = enabled && avr_regbit_get(avr, f->pgers);
    int write = enabled && !erase && avr_regbit_get(avr, f->pgwrt);
    int rwwEnable = enabled && !erase && !write && avr_regbit_get(avr, f->rwwsre);
    int result;
    if (erase) {
        /* The chip erases the page Z falls in; simavr erases 256 bytes from
           Z itself. Hand it the page's first address. */
        uint8_t zl = avr->data[R_ZL], zh = avr->data[R_ZH];
        uint16_t aligned = (uint16_t)(z & ~(uint32_t)(f->spm_pagesize - 1));
        avr->data[R_ZL] = (uint8_t)aligned;
        avr->data[R_ZH] = (uint8_t)(aligned >> 8);
        result = g.flashIoctl(io, ctl, param);
        avr->data[R_ZL] = zl;
        avr->data[R_ZH] = zh;
    } else {
        result = g.flashIoctl(io, ctl, param);
    }
    if (erase || write) {
        unsigned page = (unsigned)(z / f->spm_pagesize);
        if (erase)
            g.stats.pageErases++;
        else
            g.stats.pageWrites++;
        Event(1, "flash page %u %s", page, erase ? "erased" : "written");
        g.rwwBusy = 1;
        g.rwwWarned = 0;
        avr_regbit_set(avr, f->rwwsb);
        if (g.spmCycles) {
            g.spmBusy = 1;
            avr_regbit_set(avr, f->selfprgen);
            avr_cycle_timer_register(avr, g.spmCycles, SpmDone, NULL);
        }
    } else if (rwwEnable) {
        g.rwwBusy = 0;
        avr_regbit_clear(avr, f->rwwsb);
    }
    return result;
}

static void NoHostSleep(avr_t* avr, avr_cycle_count_t howLong)
{
    /* Pacing is the main loop's: a sleeping core only lets its clock jump. */
    (void)avr;
    (void)howLong;
}

/* ------------------------------------------------------------------------ */
/* Set-up                                                                    */

static avr_io_t* FindIo(const char* kind, char uartName)
{
    for (avr_io_t* p = g.avr->io_port; p; p = p->next)
        if (p->kind && strcmp(p->kind, kind) == 0 &&
            (uartName == 0 || ((avr_uart_t*)p)->name == uartName))
            return p;
    return NULL;
}

static void LoadHex(const char* path, const char* what)
{
    IntelHexResult r = IntelHexLoad(path, g.avr->flash, g.avr->flashend + 1);
    if (!r.ok)
        Fail("%s: %s", what, r.error);
    Event(0, "%s %s: %zu bytes at 0x%05X..0x%05X", what, path, r.bytes, r.lowest, r.highest);
    if (strcmp(what, "boot loader") == 0 && (r.bytes == 0 || r.lowest != g.bootStart))
        Fail("the boot loader must begin at 0x%05X (it begins at 0x%05X)", g.bootStart, r.lowest);
}

static void LoadImage(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        Fail("cannot open flash image %s", path);
    size_t n = fread(g.avr->flash, 1, g.avr->flashend + 1, f);
    fclose(f);
    Event(0, "flash image %s: %zu bytes", path, n);
}

static void ResetCore(const char* why, int powerOn)
{
    /* Emulated time runs on through a reset, whether or not avr_reset()
       zeroes the core's cycle counter (simavr 1.6 does not). */
    uint64_t now = CyclesNow();
    avr_reset(g.avr);
    g.cycleBase = now - g.avr->cycle;
    avr_regbit_t flag = powerOn ? g.avr->reset_flags.porf : g.avr->reset_flags.extrf;
    if (flag.reg)
        avr_regbit_set(g.avr, flag);
    g.halted = 0;
    g.inBoot = 1;
    g.rxArmed = 0; /* the reset cleared every cycle timer */
    g.spmBusy = g.rwwBusy = 0;
    g.txCount = 0;
    g.trackState = TRACK_QUERY;
    g.queryMatched = 0;
    g.stats.resets++;
    Event(0, "reset (%s): boot loader starts at 0x%05X", why, g.bootStart);
    ArmLine();
}

static void OpenLine(void)
{
    struct termios t;
    memset(&t, 0, sizeof t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (openpty(&g.master, &g.slave, g.slaveName, &t, NULL) != 0)
        Fail("openpty: %s", strerror(errno));
    /* The harness keeps its slave open: the line never hangs up, and the
       exclusive flag a host sets can be cleared when the host has gone. */
    fcntl(g.master, F_SETFL, fcntl(g.master, F_GETFL) | O_NONBLOCK);
    fcntl(g.master, F_SETFD, FD_CLOEXEC);
    fcntl(g.slave, F_SETFD, FD_CLOEXEC);
    RefreshHostFormat();

    g.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (g.inotifyFd >= 0 &&
        inotify_add_watch(g.inotifyFd, g.slaveName, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        close(g.inotifyFd);
        g.inotifyFd = -1;
    }

    if (g.linkPath) {
        struct stat st;
        if (lstat(g.linkPath, &st) == 0) {
            if (!S_ISLNK(st.st_mode))
                Fail("%s exists and is not a symbolic link", g.linkPath);
            unlink(g.linkPath);
        }
        if (symlink(g.slaveName, g.linkPath) != 0)
            Fail("symlink %s: %s", g.linkPath, strerror(errno));
        g.linkCreated = 1;
    }
}

static void WatchHost(void)
{
    char buf[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
    for (;;) {
        ssize_t n = read(g.inotifyFd, buf, sizeof buf);
        if (n <= 0)
            return;
        for (char* p = buf; p < buf + n;) {
            struct inotify_event* e = (struct inotify_event*)p;
            if (e->mask & IN_OPEN) {
                if (g.hostOpens++ == 0) {
                    RefreshHostFormat();
                    Event(0, "host opened the port");
                    g.txCount = 0;
                }
            }
            if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                if (g.hostOpens > 0 && --g.hostOpens == 0) {
                    /* On a real port the last close drops the exclusive flag
                       with the tty; ours lives on while we hold the slave. */
                    ioctl(g.slave, TIOCNXCL);
                    Event(0, "host closed the port");
                }
            }
            p += sizeof *e + e->len;
        }
    }
}

/* ------------------------------------------------------------------------ */
/* Control                                                                   */

static int DumpFlash(const char* path)
{
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    FILE* f = fopen(tmp, "wb");
    if (!f) {
        Event(0, "dump: cannot create %s: %s", tmp, strerror(errno));
        return -1;
    }
    size_t size = g.avr->flashend + 1;
    int ok = fwrite(g.avr->flash, 1, size, f) == size;
    ok = (fclose(f) == 0) && ok;
    if (!ok || rename(tmp, path) != 0) {
        Event(0, "dump: cannot write %s", path);
        unlink(tmp);
        return -1;
    }
    Event(0, "flash dumped to %s (%zu bytes)", path, size);
    return 0;
}

/* One line of key=value pairs, for people and for the tests' checks. */
static void PrintStatus(FILE* out)
{
    const Stats* s = &g.stats;
    fprintf(out,
            "status: time=%.3f state=%s host_open=%d host_bytes=%" PRIu64 " unit_bytes=%" PRIu64
            " dropped_tx=%" PRIu64 " overruns=%" PRIu64 " garbled=%" PRIu64 " injected=%" PRIu64
            " erases=%" PRIu64 " writes=%" PRIu64 " spm_ignored=%" PRIu64
            " rww_violations=%" PRIu64 " resets=%" PRIu64 " lag_events=%" PRIu64
            " lag_ms=%.1f\n",
            EmulatedSeconds(), g.halted ? "halted" : g.inBoot ? "boot-loader" : "application",
            g.hostOpens, s->hostBytes, s->unitBytes, s->droppedTx, s->overruns, s->garbled,
            s->corrupted, s->pageErases, s->pageWrites, s->spmIgnored, s->rwwViolations,
            s->resets, s->lagEvents, s->lagNs / 1e6);
    fflush(out);
}

static void Command(char* line)
{
    char* cmd = strtok(line, " \t\r\n");
    char* arg = strtok(NULL, " \t\r\n");
    if (!cmd)
        return;
    if (strcmp(cmd, "reset") == 0) {
        ResetCore("reset command", 0);
    } else if (strcmp(cmd, "dump") == 0) {
        if (arg || g.dumpPath)
            DumpFlash(arg ? arg : g.dumpPath);
        else
            Event(0, "dump: no file (give one, or start with --dump)");
    } else if (strcmp(cmd, "status") == 0) {
        PrintStatus(stdout);
    } else if (strcmp(cmd, "quit") == 0 || strcmp(cmd, "exit") == 0) {
        g_QuitRequest = 1;
    } else {
        fprintf(stdout, "commands: reset | dump [FILE] | status | quit\n");
        fflush(stdout);
    }
}

static void ReadStdin(void)
{
    static char line[1024];
    static size_t len;
    char buf[256];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        g.stdinOpen = 0; /* no console: signals only */
        return;
    }
    for (ssize_t i = 0; i < n; i++) {
        if (buf[i] == '\n' || len == sizeof line - 1) {
            line[len] = 0;
            Command(line);
            len = 0;
        } else {
            line[len++] = buf[i];
        }
    }
}

static void OnSignal(int sig)
{
    if (sig == SIGUSR1)
        g_ResetRequest = 1;
    else if (sig == SIGUSR2)
        g_DumpRequest = 1;
    else
        g_QuitRequest = 1;
}

/* Waits up to timeoutNs for the pty, the host watch or stdin, then serves
   whatever is ready, and the signals. */
static void Service(int64_t timeoutNs)
{
    struct pollfd fds[3];
    int n = 0;
    fds[n++] = (struct pollfd){.fd = g.master, .events = POLLIN};
    if (g.inotifyFd >= 0)
        fds[n++] = (struct pollfd){.fd = g.inotifyFd, .events = POLLIN};
    if (g.stdinOpen)
        fds[n++] = (struct pollfd){.fd = STDIN_FILENO, .events = POLLIN};
    struct timespec ts = {timeoutNs / 1000000000, timeoutNs % 1000000000};
    int ready = ppoll(fds, n, &ts, NULL);
    if (ready > 0) {
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == g.master)
                ReadHost();
            else if (fds[i].fd == g.inotifyFd)
                WatchHost();
            else
                ReadStdin();
        }
    }
    if (g_ResetRequest) {
        g_ResetRequest = 0;
        ResetCore("Reset button", 0);
    }
    if (g_DumpRequest) {
        g_DumpRequest = 0;
        if (g.dumpPath)
            DumpFlash(g.dumpPath);
        else
            Event(0, "dump requested, but no --dump FILE was given");
    }
    FlushTx();
}

/* ------------------------------------------------------------------------ */

static void Usage(FILE* out)
{
    fprintf(out,
            "usage: %s --bootloader FILE.hex [options]\n"
            "  --app FILE.hex        application already in the unit's flash\n"
            "  --image FILE.bin      flash image loaded first (e.g. an earlier --dump)\n"
            "  --link PATH           symbolic link to the unit's serial port\n"
            "  --dump FILE           flash dump on SIGUSR2, on 'dump' and at exit\n"
            "  --fast                run unthrottled instead of in real time\n"
            "  --spm-ms MS           page erase/write time (default %.1f; 0: none)\n"
            "  --no-overrun          never lose bytes the chip would lose\n"
            "  --no-line-check       ignore the host's bit rate and frame format\n"
            "  --corrupt-page N      test only: damage one data byte of page N\n"
            "  --corrupt-times K     ... the first K times it is sent (default 1)\n"
            "  --boot-start ADDR     boot loader address (default 0x%X)\n"
            "  --verbose, --quiet\n"
            "Reset button: SIGUSR1 or 'reset' on stdin. Dump: SIGUSR2 or 'dump [FILE]'.\n"
            "Other commands on stdin: status, quit.\n",
            UNIT_NAME, DEFAULT_SPM_MS, DEFAULT_BOOT_START);
}

static void ParseOptions(int argc, char** argv)
{
    enum { O_APP = 256, O_IMAGE, O_LINK, O_DUMP, O_FAST, O_SPM, O_NOOVR, O_NOLINE, O_CPAGE,
           O_CTIMES, O_BOOT, O_BL };
    static const struct option L[] = {
        {"bootloader", required_argument, 0, O_BL}, {"app", required_argument, 0, O_APP},
        {"image", required_argument, 0, O_IMAGE},   {"link", required_argument, 0, O_LINK},
        {"dump", required_argument, 0, O_DUMP},     {"fast", no_argument, 0, O_FAST},
        {"spm-ms", required_argument, 0, O_SPM},    {"no-overrun", no_argument, 0, O_NOOVR},
        {"no-line-check", no_argument, 0, O_NOLINE},
        {"corrupt-page", required_argument, 0, O_CPAGE},
        {"corrupt-times", required_argument, 0, O_CTIMES},
        {"boot-start", required_argument, 0, O_BOOT}, {"verbose", no_argument, 0, 'v'},
        {"quiet", no_argument, 0, 'q'},             {"help", no_argument, 0, 'h'},
        {0, 0, 0, 0}};
    g.spmMs = DEFAULT_SPM_MS;
    g.overrunModel = 1;
    g.lineCheck = 1;
    g.corruptPage = -1;
    g.corruptTimes = 1;
    g.bootStart = DEFAULT_BOOT_START;
    g.frequency = DEFAULT_FREQUENCY;
    int c;
    while ((c = getopt_long(argc, argv, "vqh", L, NULL)) != -1) {
        switch (c) {
        case O_BL: g.bootloaderPath = optarg; break;
        case O_APP: g.appPath = optarg; break;
        case O_IMAGE: g.imagePath = optarg; break;
        case O_LINK: g.linkPath = optarg; break;
        case O_DUMP: g.dumpPath = optarg; break;
        case O_FAST: g.fast = 1; break;
        case O_SPM: g.spmMs = atof(optarg); break;
        case O_NOOVR: g.overrunModel = 0; break;
        case O_NOLINE: g.lineCheck = 0; break;
        case O_CPAGE: g.corruptPage = strtol(optarg, NULL, 0); break;
        case O_CTIMES: g.corruptTimes = atoi(optarg); break;
        case O_BOOT: g.bootStart = (uint32_t)strtoul(optarg, NULL, 0); break;
        case 'v': g.verbose = 1; break;
        case 'q': g.quiet = 1; break;
        case 'h': Usage(stdout); exit(0);
        default: Usage(stderr); exit(2);
        }
    }
    if (!g.bootloaderPath || optind != argc) {
        Usage(stderr);
        exit(2);
    }
}

int main(int argc, char** argv)
{
    ParseOptions(argc, argv);
    g.wallStart = MonotonicNs();
    /* Before the port's link appears: a test may signal as soon as it sees it. */
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, NULL);
    sigaction(SIGUSR2, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTTIN, SIG_IGN); /* in the background, a terminal read fails instead of stopping us */

    g.avr = avr_make_mcu_by_name("atmega2560");
    if (!g.avr)
        Fail("simavr has no atmega2560");
    avr_init(g.avr);
    /* The rate first: the UART derives its byte time from it. */
    g.avr->frequency = g.frequency;
    g.avr->sleep = NoHostSleep;
    g.avr->log = g.verbose ? LOG_WARNING : LOG_ERROR;

    g.uart = (avr_uart_t*)FindIo("uart", '0');
    g.flash = (avr_flash_t*)FindIo("flash", 0);
    if (!g.uart || !g.flash)
        Fail("simavr's atmega2560 lacks UART0 or the flash controller");
    /* Straight to the UART: avr_ioctl() asks the modules in turn, and an
       earlier one may claim a request that is not its own. */
    uint32_t flags = 0;
    g.uart->io.ioctl(&g.uart->io, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    /* POLL_SLEEP sleeps the host on every idle status read: pacing is ours. */
    flags &= ~(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
    g.uart->io.ioctl(&g.uart->io, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    if (g.uart->flags & AVR_UART_FLAG_POLL_SLEEP)
        Fail("cannot clear the UART's poll-sleep flag");
    g.uartIn = avr_io_getirq(g.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(g.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            UnitTx, NULL);

    int ubrr = AVR_DATA_TO_IO(g.uart->ubrrl.reg);
    g.ubrrWrite = g.avr->io[ubrr].w.c;
    g.ubrrParam = g.avr->io[ubrr].w.param;
    g.avr->io[ubrr].w.c = UbrrWrite;
    int ucsrb = AVR_DATA_TO_IO(g.uart->r_ucsrb);
    g.ucsrbWrite = g.avr->io[ucsrb].w.c;
    g.ucsrbParam = g.avr->io[ucsrb].w.param;
    int spmcsr = AVR_DATA_TO_IO(g.flash->r_spm);
    g.spmcsrWrite = g.avr->io[spmcsr].w.c;
    g.spmcsrParam = g.avr->io[spmcsr].w.param;
    if (!g.ubrrWrite || !g.ucsrbWrite || !g.spmcsrWrite)
        Fail("unexpected simavr: no UBRR0L, UCSR0B or SPMCSR handler");
    g.avr->io[ucsrb].w.c = UcsrbWrite;
    g.avr->io[spmcsr].w.c = SpmcsrWrite;
    g.flashIoctl = g.flash->io.ioctl;
    g.flash->io.ioctl = FlashIoctl;
    g.spmCycles = (uint32_t)(g.spmMs * g.frequency / 1000.0);

    if (g.imagePath)
        LoadImage(g.imagePath);
    if (g.appPath)
        LoadHex(g.appPath, "application");
    LoadHex(g.bootloaderPath, "boot loader");
    /* Fuses are not emulated: BOOTRST is, in effect, always programmed. */
    g.avr->reset_pc = g.bootStart;

    OpenLine();
    /* Commands on stdin. It stays blocking (a terminal's flags are shared
       with the shell); reads happen only when poll() says there is input. */
    g.stdinOpen = 1;

    g.stats.resets = (uint64_t)-1; /* the power-on reset is not a button press */
    ResetCore("power on", 1);
    printf("%s: serial port %s (%s), %s, pid %d\n", UNIT_NAME, g.linkPath ? g.linkPath : g.slaveName,
           g.slaveName, g.fast ? "unthrottled" : "real time", (int)getpid());
    fflush(stdout);

    g.wallBase = MonotonicNs();
    while (!g_QuitRequest) {
        if (!g.halted) {
            for (int i = 0; i < RUN_BATCH; i++) {
                int state = avr_run(g.avr);
                if (state == cpu_Done || state == cpu_Crashed) {
                    g.halted = 1;
                    g.rxCount = 0;
                    Event(0, "core %s at 0x%05X: press Reset", state == cpu_Done ? "stopped" : "crashed",
                          g.avr->pc);
                    break;
                }
                int inBoot = g.avr->pc >= g.bootStart;
                if (inBoot != g.inBoot) {
                    g.inBoot = inBoot;
                    if (inBoot)
                        Event(0, "boot loader running (0x%05X)", g.avr->pc);
                    else
                        Event(0, "application started at 0x%05X", g.avr->pc);
                }
                if (!inBoot && g.rwwBusy && !g.rwwWarned) {
                    g.rwwWarned = 1;
                    g.stats.rwwViolations++;
                    Event(0, "code at 0x%05X runs from the RWW section before it was re-enabled: "
                             "the chip would read garbage", g.avr->pc);
                }
            }
        }
        if (g.halted) {
            Service(20 * 1000000);
            g.wallBase = MonotonicNs() - (uint64_t)((double)CyclesNow() * 1e9 / g.frequency);
            continue;
        }
        if (g.fast) {
            Service(0);
            continue;
        }
        uint64_t emulated = (uint64_t)((double)CyclesNow() * 1e9 / g.frequency);
        uint64_t wall = MonotonicNs() - g.wallBase;
        if (emulated > wall + 200000) {
            Service((int64_t)(emulated - wall));
        } else {
            Service(0);
            if (wall > emulated + MAX_LAG_NS) {
                uint64_t give = wall - emulated - MAX_LAG_NS;
                g.wallBase += give;
                g.stats.lagEvents++;
                g.stats.lagNs += give;
            }
        }
    }

    if (g.dumpPath)
        DumpFlash(g.dumpPath);
    if (!g.quiet)
        PrintStatus(stderr);
    if (g.linkCreated)
        unlink(g.linkPath);
    /* No avr_terminate and no parts to stop: exiting is the clean way out. */
    return 0;
}
