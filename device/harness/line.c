/* The serial line between the host and UART0 (line.h). */
#define _GNU_SOURCE
#include "line.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "avr_uart.h"
#include "sim_avr.h"
#include "sim_cycle_timers.h"
#include "sim_io.h"
#include "sim_regbit.h"

#include "chip.h"
#include "faults.h"

enum {
    RX_QUEUE_SIZE = 1 << 16,  /* host bytes waiting for the line */
    TX_QUEUE_SIZE = 1 << 12,  /* unit bytes on the line */
    CHIP_RX_HOLD = 3,         /* two in the receive buffer, one in the shift register */
    INITIAL_HOST_BAUD = 9600, /* what an unconfigured serial port runs at */
    READ_CHUNK = 4096,
    REPLUG_MS = 1000, /* a pulled adapter comes back after this */
    /* a receiver samples each bit this many times and takes the majority of
       three in its middle, from sample FIRST (1: the first low sample of
       the start bit): the unit in double speed, 16 for a host's adapter */
    UNIT_SAMPLES_U2X = 8,
    UNIT_FIRST_U2X = 4,
    UART_SAMPLES = 16,
    UART_FIRST = 8,
};

/* Rates further apart than this are not sampled bit by bit: the bytes are
   plain garbage (and one byte stands for one byte, which is not so). */
#define LINE_SAMPLED_RANGE 0.15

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

static struct {
    LineConfig config;

    /* UART0 and the handlers the harness wraps */
    avr_uart_t* uart;
    avr_irq_t* uartIn;
    avr_io_write_t ubrrWrite, ucsrbWrite;
    void *ubrrParam, *ucsrbParam;

    /* the pty and the host on it */
    int master, slave, inotifyFd, linkCreated;
    char slaveName[128];
    int hostOpens; /* opens of the pty by others, minus closes */
    LineFormat host;
    int lineWarned;
    double hostRateError; /* the adapter's bit rate is off by this (0.02: 2 % fast) */
    int unplugged;
    uint64_t replugAtNs;
    int spuriousPending; /* a noise byte comes next on the line */
    uint8_t spuriousByte;

    /* host -> unit */
    uint8_t rxq[RX_QUEUE_SIZE];
    size_t rxHead, rxCount;
    int rxArmed;
    uint64_t lineFreeAt; /* total cycle when the host's current frame ends */

    /* unit -> host */
    TxItem txq[TX_QUEUE_SIZE];
    size_t txHead, txCount;

    LineStats stats;
} g_Line = {.master = -1, .slave = -1, .inotifyFd = -1};

/* ------------------------------------------------------------------------ */
/* Line formats of both ends                                                */

static uint32_t UnitBitCycles(void)
{
    avr_t* avr = ChipAvr();
    avr_uart_t* u = g_Line.uart;
    uint32_t ubrr = avr_regbit_get(avr, u->ubrrl) | ((uint32_t)avr_regbit_get(avr, u->ubrrh) << 8);
    return (ubrr + 1) * (avr_regbit_get(avr, u->u2x) ? 8u : 16u);
}

static LineFormat UnitFormat(void)
{
    static const uint8_t DATA_BITS[8] = {5, 6, 7, 8, 8, 8, 8, 9};
    avr_t* avr = ChipAvr();
    avr_uart_t* u = g_Line.uart;
    LineFormat f;
    memset(&f, 0, sizeof f);
    uint32_t bitCycles = UnitBitCycles();
    f.baud = (uint32_t)((ChipFrequency() + bitCycles / 2) / bitCycles);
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
    if (tcgetattr(g_Line.slave, &t) != 0)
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
    if (memcmp(&f, &g_Line.host, sizeof f) != 0) {
        ChipEvent(1, "host line set to %u baud, %u data bits, parity %s, %u stop bits", f.baud,
                  f.dataBits, f.parity == 0 ? "none" : f.parity == 1 ? "odd" : "even", f.stopBits);
        g_Line.lineWarned = 0;
    }
    g_Line.host = f;
}

/* The rate the host's adapter really sends and samples at. */
static double HostRate(void)
{
    return g_Line.host.baud * (1.0 + g_Line.hostRateError);
}

static double UnitRate(void)
{
    return (double)ChipFrequency() / UnitBitCycles();
}

/* One UART frame from the start bit to the first stop bit, LSB first. */
static uint32_t FrameWord(uint8_t b, const LineFormat* f)
{
    uint32_t data = b & ((1u << f->dataBits) - 1u);
    uint32_t word = data << 1; /* start bit 0 */
    unsigned at = 1u + f->dataBits;
    if (f->parity) {
        unsigned ones = (unsigned)__builtin_popcount(data);
        unsigned bit = f->parity == 2 ? (ones & 1u) : !(ones & 1u);
        word |= bit << at++;
    }
    for (unsigned i = 0; i < f->stopBits; i++)
        word |= 1u << at++;
    return word;
}

/*
 * What a receiver samples from one frame sent at txRate when it runs at
 * rxRate, both with format f: each bit is the majority of three samples
 * around the middle of the receiver's idea of that bit, counted from the
 * start bit's edge (seen half a sample late). When the sender runs fast,
 * the last samples fall into what follows the frame: the next start bit
 * (nextStart) or the idle line. Returns the byte, with UART_INPUT_FE when
 * the stop bit is read low.
 */
static uint32_t SampleFrame(uint8_t b, const LineFormat* f, double txRate, double rxRate, unsigned samples,
                            unsigned first, int nextStart)
{
    uint32_t word = FrameWord(b, f);
    unsigned frameBits = FrameBits(f);
    double q = txRate / rxRate; /* sender bits per receiver bit */
    double edge = 0.5 / samples;
    unsigned bits = 1u + f->dataBits + (f->parity ? 1u : 0u) + 1u; /* up to the first stop bit */
    uint32_t value = 0;
    int framingError = 0;
    for (unsigned i = 1; i < bits; i++) {
        int ones = 0;
        for (unsigned k = 0; k < 3; k++) {
            double t = (edge + i + (double)(first - 1 + k) / samples) * q;
            unsigned n = (unsigned)t;
            ones += n < frameBits ? (int)((word >> n) & 1u) : !nextStart;
        }
        int level = ones >= 2;
        if (i <= f->dataBits)
            value |= (uint32_t)level << (i - 1);
        else if (i == bits - 1 && !level)
            framingError = 1;
    }
    return value | (framingError ? UART_INPUT_FE : 0);
}

/* The formats of both ends agree and their rates are close enough to sample
   bit by bit; otherwise every byte arrives as garbage. */
static int LinesComparable(const LineFormat* tx, double txRate, const LineFormat* rx, double rxRate)
{
    if (tx->baud == 0 || rx->baud == 0 || tx->dataBits != rx->dataBits || tx->parity != rx->parity)
        return 0;
    double ratio = txRate / rxRate;
    return ratio > 1.0 - LINE_SAMPLED_RANGE && ratio < 1.0 + LINE_SAMPLED_RANGE;
}

static void WarnLine(const char* direction)
{
    if (g_Line.lineWarned)
        return;
    g_Line.lineWarned = 1;
    LineFormat u = UnitFormat();
    const LineFormat* h = &g_Line.host;
    ChipEvent(0, "line mismatch (%s): host %u baud %u%c%u, unit %u baud %u%c%u: bytes arrive garbled",
              direction, h->baud, h->dataBits, "NOE"[h->parity], h->stopBits, u.baud, u.dataBits,
              "NOE"[u.parity], u.stopBits);
}

/* What a receiver at the wrong rate makes of a byte: fixed, so runs repeat. */
static uint8_t Garble(uint8_t b)
{
    return (uint8_t)(b * 0x5B + 0x3D);
}

/* A host byte as the unit's receiver reads it: the byte, and
   UART_INPUT_FE where the stop bit was read low. */
static uint32_t UnitReceives(uint8_t b, int nextStart)
{
    if (!g_Line.config.lineCheck)
        return b;
    LineFormat unit = UnitFormat();
    if (!LinesComparable(&g_Line.host, HostRate(), &unit, UnitRate()))
        return Garble(b) | UART_INPUT_FE;
    int u2x = avr_regbit_get(ChipAvr(), g_Line.uart->u2x);
    return SampleFrame(b, &unit, HostRate(), UnitRate(), u2x ? UNIT_SAMPLES_U2X : UART_SAMPLES,
                       u2x ? UNIT_FIRST_U2X : UART_FIRST, nextStart);
}

/* A unit byte as the host's adapter reads it (a framing error is not
   passed on: the host's driver hands the byte over as read). */
static uint8_t HostReceives(uint8_t b, int nextStart)
{
    if (!g_Line.config.lineCheck)
        return b;
    LineFormat unit = UnitFormat();
    if (!LinesComparable(&unit, UnitRate(), &g_Line.host, HostRate()))
        return Garble(b);
    return (uint8_t)SampleFrame(b, &unit, UnitRate(), HostRate(), UART_SAMPLES, UART_FIRST, nextStart);
}

/* ------------------------------------------------------------------------ */
/* Host -> unit                                                              */

static unsigned UnitRxWaiting(void)
{
    const uart_fifo_t* q = &g_Line.uart->input;
    return (unsigned)((q->write + uart_fifo_fifo_size - q->read) & (uart_fifo_fifo_size - 1));
}

/* The start bit of a byte is on the line now: hand what the unit's
   receiver makes of it to the UART, whose receive pump makes it readable
   one frame later, when its stop bit ends. */
static void DeliverToUnit(uint8_t b, uint32_t value, int nextStart)
{
    if (!avr_regbit_get(ChipAvr(), g_Line.uart->rxen))
        return; /* a receiver that is off hears nothing (simavr drops it too) */
    uint32_t heard = UnitReceives((uint8_t)value, nextStart);
    if ((uint8_t)heard != (uint8_t)value || ((heard & UART_INPUT_FE) && !(value & UART_INPUT_FE))) {
        WarnLine("host to unit");
        g_Line.stats.garbled++;
    }
    value = (heard & 0xFFu) | ((value | heard) & UART_INPUT_FE);
    if (g_Line.config.overrunModel && UnitRxWaiting() >= CHIP_RX_HOLD) {
        g_Line.stats.overruns++;
        ChipEvent(0, "receive overrun: byte 0x%02X lost (%u bytes unread)", b, UnitRxWaiting());
        return;
    }
    avr_raise_irq(g_Line.uartIn, value);
}

static void StartHostFrame(uint8_t b, int nextStart)
{
    g_Line.stats.hostBytes++;
    int32_t value = FaultsOnHostByte(b);
    if (value >= 0)
        DeliverToUnit(b, (uint32_t)value, nextStart);
    uint8_t noise;
    if (FaultsTakeSpuriousByte(&noise)) {
        g_Line.spuriousPending = 1;
        g_Line.spuriousByte = noise;
    }
}

static uint64_t HostFrameCycles(void)
{
    LineFormat f = g_Line.host;
    if (f.baud == 0)
        f.baud = INITIAL_HOST_BAUD;
    double rate = f.baud * (1.0 + g_Line.hostRateError);
    return (uint64_t)((double)ChipFrequency() * FrameBits(&f) / rate + 0.999);
}

static avr_cycle_count_t LineRxTick(avr_t* avr, avr_cycle_count_t when, void* param)
{
    (void)avr;
    (void)param;
    if ((g_Line.rxCount == 0 && !g_Line.spuriousPending) || ChipHalted()) {
        g_Line.rxArmed = 0;
        return 0;
    }
    uint64_t frame = HostFrameCycles();
    g_Line.lineFreeAt = ChipCyclesAt(when + frame);
    if (g_Line.spuriousPending) {
        /* noise on the line between two of the host's bytes */
        g_Line.spuriousPending = 0;
        DeliverToUnit(g_Line.spuriousByte, g_Line.spuriousByte | UART_INPUT_FE, 0);
    } else {
        uint8_t b = g_Line.rxq[g_Line.rxHead];
        g_Line.rxHead = (g_Line.rxHead + 1) % RX_QUEUE_SIZE;
        g_Line.rxCount--;
        StartHostFrame(b, g_Line.rxCount > 0);
    }
    if (g_Line.rxCount == 0 && !g_Line.spuriousPending) {
        g_Line.rxArmed = 0;
        return 0;
    }
    return when + frame;
}

void LineArm(void)
{
    if (g_Line.rxArmed || (g_Line.rxCount == 0 && !g_Line.spuriousPending) || ChipHalted())
        return;
    uint64_t now = ChipCycles();
    uint64_t delay = g_Line.lineFreeAt > now ? g_Line.lineFreeAt - now : 1;
    avr_cycle_timer_register(ChipAvr(), delay, LineRxTick, NULL);
    g_Line.rxArmed = 1;
}

void LineReadHost(void)
{
    uint8_t buf[READ_CHUNK];
    while (g_Line.master >= 0) {
        size_t room = RX_QUEUE_SIZE - g_Line.rxCount;
        if (room == 0)
            break;
        ssize_t n = read(g_Line.master, buf, room < sizeof buf ? room : sizeof buf);
        if (n <= 0)
            break;
        RefreshHostFormat();
        if (ChipHalted())
            continue; /* nobody listens on a stopped core */
        for (ssize_t i = 0; i < n; i++) {
            g_Line.rxq[(g_Line.rxHead + g_Line.rxCount) % RX_QUEUE_SIZE] = buf[i];
            g_Line.rxCount++;
        }
    }
    LineArm();
}

void LineDropInput(void)
{
    g_Line.rxCount = 0;
    g_Line.spuriousPending = 0;
}

/* ------------------------------------------------------------------------ */
/* Unit -> host                                                              */

static void UnitTx(struct avr_irq_t* irq, uint32_t value, void* param)
{
    (void)irq;
    (void)param;
    g_Line.stats.unitBytes++;
    if (g_Line.txCount == TX_QUEUE_SIZE) {
        g_Line.stats.droppedTx++;
        return;
    }
    LineFormat unit = UnitFormat();
    TxItem* t = &g_Line.txq[(g_Line.txHead + g_Line.txCount) % TX_QUEUE_SIZE];
    t->byte = (uint8_t)value;
    t->due = ChipCycles() + (uint64_t)UnitBitCycles() * FrameBits(&unit);
    g_Line.txCount++;
}

void LineFlush(void)
{
    if (g_Line.txCount == 0)
        return;
    uint64_t now = ChipCycles();
    if (g_Line.txq[g_Line.txHead].due > now)
        return;
    uint8_t buf[TX_QUEUE_SIZE];
    size_t n = 0;
    LineFormat unit = UnitFormat();
    uint64_t frame = (uint64_t)UnitBitCycles() * FrameBits(&unit);
    /* nobody has the port open: the bytes fall off the line */
    int nobody = g_Line.master < 0 || (g_Line.inotifyFd >= 0 && g_Line.hostOpens <= 0);
    if (!nobody)
        RefreshHostFormat();
    while (g_Line.txCount && g_Line.txq[g_Line.txHead].due <= now) {
        const TxItem* t = &g_Line.txq[g_Line.txHead];
        g_Line.txHead = (g_Line.txHead + 1) % TX_QUEUE_SIZE;
        g_Line.txCount--;
        /* the next frame follows at once when it ends one frame later */
        int nextStart = g_Line.txCount && g_Line.txq[g_Line.txHead].due <= t->due + frame;
        if (nobody) {
            g_Line.stats.droppedTx++;
            continue;
        }
        uint8_t heard = HostReceives(t->byte, nextStart);
        if (heard != t->byte) {
            WarnLine("unit to host");
            g_Line.stats.garbled++;
        }
        buf[n++] = heard;
    }
    if (n == 0)
        return;
    ssize_t w = write(g_Line.master, buf, n);
    if (w < (ssize_t)n)
        g_Line.stats.droppedTx += n - (w > 0 ? (size_t)w : 0);
}

void LineReset(void)
{
    g_Line.rxArmed = 0; /* the reset cleared every cycle timer */
    g_Line.txCount = 0;
    g_Line.spuriousPending = 0;
}

/* ------------------------------------------------------------------------ */
/* simavr corrections                                                        */

/* simavr counts a parity bit in every frame; the chip only when UPM says so. */
static void UbrrWrite(avr_t* avr, avr_io_addr_t addr, uint8_t v, void* param)
{
    (void)param;
    avr_uart_t* u = g_Line.uart;
    g_Line.ubrrWrite(avr, addr, v, g_Line.ubrrParam);
    LineFormat f = UnitFormat();
    avr_cycle_count_t simavrCycles = u->cycles_per_byte;
    u->cycles_per_byte = (avr_cycle_count_t)UnitBitCycles() * FrameBits(&f);
    ChipEvent(1, "UART0 set to %u baud (UBRR %u, U2X %u), %u%c%u: %u cycles a frame (simavr: %u)", f.baud,
              avr_regbit_get(avr, u->ubrrl) | (avr_regbit_get(avr, u->ubrrh) << 8),
              avr_regbit_get(avr, u->u2x), f.dataBits, "NOE"[f.parity], f.stopBits,
              (unsigned)u->cycles_per_byte, (unsigned)simavrCycles);
}

/* On the chip UDRE means "transmit buffer empty", whatever TXEN says;
   simavr clears it when TXEN goes off and never sets it again when TXEN
   comes back, which would hang an application started by a boot loader
   that switched the transmitter off. */
static void UcsrbWrite(avr_t* avr, avr_io_addr_t addr, uint8_t v, void* param)
{
    (void)param;
    g_Line.ucsrbWrite(avr, addr, v, g_Line.ucsrbParam);
    if (g_Line.uart->tx_cnt == 0 && !avr_regbit_get(avr, g_Line.uart->udrc.raised))
        avr_raise_interrupt(avr, &g_Line.uart->udrc);
}

void LineAttach(const LineConfig* config)
{
    g_Line.config = *config;
    g_Line.hostRateError = config->hostRateError;
    avr_t* avr = ChipAvr();
    avr_uart_t* uart = (avr_uart_t*)ChipFindIo("uart", '0');
    if (!uart)
        ChipFail("simavr's atmega2560 lacks UART0");
    g_Line.uart = uart;
    /* Straight to the UART: avr_ioctl() asks the modules in turn, and an
       earlier one may claim a request that is not its own. */
    uint32_t flags = 0;
    uart->io.ioctl(&uart->io, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    /* POLL_SLEEP sleeps the host on every idle status read: pacing is ours. */
    flags &= ~(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
    uart->io.ioctl(&uart->io, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    if (uart->flags & AVR_UART_FLAG_POLL_SLEEP)
        ChipFail("cannot clear the UART's poll-sleep flag");
    g_Line.uartIn = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), UnitTx, NULL);

    int ubrr = AVR_DATA_TO_IO(uart->ubrrl.reg);
    int ucsrb = AVR_DATA_TO_IO(uart->r_ucsrb);
    g_Line.ubrrWrite = avr->io[ubrr].w.c;
    g_Line.ubrrParam = avr->io[ubrr].w.param;
    g_Line.ucsrbWrite = avr->io[ucsrb].w.c;
    g_Line.ucsrbParam = avr->io[ucsrb].w.param;
    if (!g_Line.ubrrWrite || !g_Line.ucsrbWrite)
        ChipFail("unexpected simavr: no UBRR0L or UCSR0B handler");
    avr->io[ubrr].w.c = UbrrWrite;
    avr->io[ucsrb].w.c = UcsrbWrite;
}

/* ------------------------------------------------------------------------ */
/* The pty                                                                   */

static void RemoveLink(void)
{
    if (g_Line.linkCreated)
        unlink(g_Line.config.linkPath);
    g_Line.linkCreated = 0;
}

void LineOpen(void)
{
    struct termios t;
    memset(&t, 0, sizeof t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600); /* INITIAL_HOST_BAUD */
    cfsetospeed(&t, B9600);
    if (openpty(&g_Line.master, &g_Line.slave, g_Line.slaveName, &t, NULL) != 0)
        ChipFail("openpty: %s", strerror(errno));
    /* The harness keeps its slave open: the line never hangs up, and the
       exclusive flag a host sets can be cleared when the host has gone. */
    fcntl(g_Line.master, F_SETFL, fcntl(g_Line.master, F_GETFL) | O_NONBLOCK);
    fcntl(g_Line.master, F_SETFD, FD_CLOEXEC);
    fcntl(g_Line.slave, F_SETFD, FD_CLOEXEC);
    RefreshHostFormat();

    g_Line.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (g_Line.inotifyFd >= 0 &&
        inotify_add_watch(g_Line.inotifyFd, g_Line.slaveName, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        close(g_Line.inotifyFd);
        g_Line.inotifyFd = -1;
    }

    const char* link = g_Line.config.linkPath;
    if (link) {
        struct stat st;
        if (lstat(link, &st) == 0) {
            if (!S_ISLNK(st.st_mode))
                ChipFail("%s exists and is not a symbolic link", link);
            unlink(link);
        }
        if (symlink(g_Line.slaveName, link) != 0)
            ChipFail("symlink %s: %s", link, strerror(errno));
        g_Line.linkCreated = 1;
        static int atexitDone;
        if (!atexitDone)
            atexit(RemoveLink);
        atexitDone = 1;
    }
}

static uint64_t WallNs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void LineUnplug(void)
{
    if (g_Line.unplugged)
        return;
    /* The host's open port hangs up and its device node goes, as when a
       USB adapter is pulled; what was on its way is lost. */
    RemoveLink();
    close(g_Line.master);
    close(g_Line.slave);
    if (g_Line.inotifyFd >= 0)
        close(g_Line.inotifyFd);
    g_Line.master = g_Line.slave = g_Line.inotifyFd = -1;
    g_Line.hostOpens = 0;
    g_Line.rxCount = 0;
    g_Line.spuriousPending = 0;
    g_Line.unplugged = 1;
    g_Line.replugAtNs = WallNs() + (uint64_t)REPLUG_MS * 1000000u;
    ChipEvent(0, "adapter pulled: port %s gone; it comes back in %d ms", g_Line.slaveName, REPLUG_MS);
}

void LineServicePlug(void)
{
    if (!g_Line.unplugged || WallNs() < g_Line.replugAtNs)
        return;
    g_Line.unplugged = 0;
    memset(&g_Line.host, 0, sizeof g_Line.host);
    LineOpen();
    ChipEvent(0, "adapter plugged in again: port %s (%s)", LinePortName(), g_Line.slaveName);
}

void LineSetHostRateError(double error)
{
    g_Line.hostRateError = error;
    g_Line.lineWarned = 0;
    ChipEvent(0, "host adapter's bit rate off by %+.1f %%", error * 100.0);
}

void LineWatchHost(void)
{
    char buf[READ_CHUNK] __attribute__((aligned(__alignof__(struct inotify_event))));
    for (;;) {
        ssize_t n = read(g_Line.inotifyFd, buf, sizeof buf);
        if (n <= 0)
            return;
        for (char* p = buf; p < buf + n;) {
            struct inotify_event* e = (struct inotify_event*)p;
            if (e->mask & IN_OPEN) {
                if (g_Line.hostOpens++ == 0) {
                    RefreshHostFormat();
                    ChipEvent(0, "host opened the port");
                    g_Line.txCount = 0;
                }
            }
            if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                if (g_Line.hostOpens > 0 && --g_Line.hostOpens == 0) {
                    /* On a real port the last close drops the exclusive flag
                       with the tty; ours lives on while we hold the slave. */
                    ioctl(g_Line.slave, TIOCNXCL);
                    ChipEvent(0, "host closed the port");
                }
            }
            p += sizeof *e + e->len;
        }
    }
}

const char* LinePortName(void)
{
    return g_Line.config.linkPath ? g_Line.config.linkPath : g_Line.slaveName;
}

const char* LineDeviceName(void)
{
    return g_Line.slaveName;
}

int LineMasterFd(void)
{
    return g_Line.master;
}

int LineWatchFd(void)
{
    return g_Line.inotifyFd;
}

int LineHostOpens(void)
{
    return g_Line.hostOpens;
}

const LineStats* LineGetStats(void)
{
    return &g_Line.stats;
}
