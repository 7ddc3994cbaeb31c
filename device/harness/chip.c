/* The emulated ATmega2560: core, clock, pacing and event log (chip.h). */
#define _GNU_SOURCE
#include "chip.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "avr_uart.h"
#include "intel_hex.h"

const char UNIT_NAME[] = "qd-emulated-unit";

enum {
    NS_PER_SECOND = 1000000000,
    /* behind real time by more: give the time up */
    MAX_LAG_NS = 50 * 1000 * 1000,
    /* ahead of real time by less: run on rather than sleep for nothing */
    PACE_SLACK_NS = 200 * 1000,
    /* a halted core still serves the line and the controls this often */
    HALTED_SERVICE_NS = 20 * 1000 * 1000,
};

static struct {
    ChipConfig config;
    avr_t* avr;
    uint64_t cycleBase; /* cycles before the last reset */
    int halted, inBoot;
    uint64_t wallStart; /* when the harness started */
    uint64_t wallBase;  /* wall clock that emulated cycle 0 stands for */
    ChipStats stats;
} g_Chip;

static uint64_t MonotonicNs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * NS_PER_SECOND + (uint64_t)ts.tv_nsec;
}

void ChipEvent(int verboseOnly, const char* fmt, ...)
{
    if (g_Chip.config.quiet || (verboseOnly && !g_Chip.config.verbose))
        return;
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "[unit %9.3f s | wall %8.3f s] ", g_Chip.avr ? ChipSeconds() : 0.0,
            g_Chip.wallStart ? (double)(MonotonicNs() - g_Chip.wallStart) / NS_PER_SECOND : 0.0);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

void ChipFail(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "%s: ", UNIT_NAME);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    exit(2);
}

static void NoHostSleep(avr_t* avr, avr_cycle_count_t howLong)
{
    /* Pacing is ours: a sleeping core only lets its clock jump. */
    (void)avr;
    (void)howLong;
}

void ChipCreate(const ChipConfig* config)
{
    g_Chip.config = *config;
    g_Chip.wallStart = MonotonicNs();
    g_Chip.avr = avr_make_mcu_by_name("atmega2560");
    if (!g_Chip.avr)
        ChipFail("simavr has no atmega2560");
    avr_init(g_Chip.avr);
    /* The rate first: the UART derives its byte time from it. */
    g_Chip.avr->frequency = config->frequency;
    g_Chip.avr->sleep = NoHostSleep;
    g_Chip.avr->log = config->verbose ? LOG_WARNING : LOG_ERROR;
    /* Fuses are not emulated: BOOTRST is, in effect, always programmed. */
    g_Chip.avr->reset_pc = config->bootStart;
    /* Lets a test put the log's wall times beside its own clock. */
    ChipEvent(0, "wall time 0 is CLOCK_MONOTONIC %.6f s", (double)g_Chip.wallStart / NS_PER_SECOND);
}

avr_t* ChipAvr(void)
{
    return g_Chip.avr;
}

avr_io_t* ChipFindIo(const char* kind, char uartName)
{
    for (avr_io_t* p = g_Chip.avr->io_port; p; p = p->next)
        if (p->kind && strcmp(p->kind, kind) == 0 &&
            (uartName == 0 || ((avr_uart_t*)p)->name == uartName))
            return p;
    return NULL;
}

void ChipLoadHex(const char* path, const char* what)
{
    IntelHexResult r = IntelHexLoad(path, g_Chip.avr->flash, g_Chip.avr->flashend + 1);
    if (!r.ok)
        ChipFail("%s: %s", what, r.error);
    ChipEvent(0, "%s %s: %zu bytes at 0x%05X..0x%05X", what, path, r.bytes, r.lowest, r.highest);
    if (strcmp(what, "boot loader") == 0 && (r.bytes == 0 || r.lowest != g_Chip.config.bootStart))
        ChipFail("the boot loader must begin at 0x%05X (it begins at 0x%05X)", g_Chip.config.bootStart,
                 r.lowest);
}

void ChipLoadImage(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        ChipFail("cannot open flash image %s", path);
    size_t n = fread(g_Chip.avr->flash, 1, g_Chip.avr->flashend + 1, f);
    fclose(f);
    ChipEvent(0, "flash image %s: %zu bytes", path, n);
}

void ChipReset(ChipResetCause cause)
{
    /* Emulated time runs on through a reset, whether or not avr_reset()
       zeroes the core's cycle counter (simavr 1.6 does not). */
    uint64_t now = ChipCycles();
    avr_reset(g_Chip.avr);
    g_Chip.cycleBase = now - g_Chip.avr->cycle;
    avr_regbit_t flag = cause == CHIP_POWER_ON    ? g_Chip.avr->reset_flags.porf
                        : cause == CHIP_BROWN_OUT ? g_Chip.avr->reset_flags.borf
                                                  : g_Chip.avr->reset_flags.extrf;
    if (flag.reg)
        avr_regbit_set(g_Chip.avr, flag);
    g_Chip.halted = 0;
    g_Chip.inBoot = 1;
    if (cause == CHIP_RESET_BUTTON)
        g_Chip.stats.resets++; /* the power-on reset is not a button press */
    else if (cause == CHIP_BROWN_OUT)
        g_Chip.stats.brownOuts++;
}

int ChipStep(void)
{
    avr_t* avr = g_Chip.avr;
    int state = avr_run(avr);
    if (state == cpu_Done || state == cpu_Crashed) {
        g_Chip.halted = 1;
        ChipEvent(0, "core %s at 0x%05X: press Reset", state == cpu_Done ? "stopped" : "crashed", avr->pc);
        return 0;
    }
    int inBoot = avr->pc >= g_Chip.config.bootStart;
    if (inBoot != g_Chip.inBoot) {
        g_Chip.inBoot = inBoot;
        if (inBoot)
            ChipEvent(0, "boot loader running (0x%05X)", avr->pc);
        else
            ChipEvent(0, "application started at 0x%05X", avr->pc);
    }
    return 1;
}

int ChipHalted(void)
{
    return g_Chip.halted;
}

int ChipInBoot(void)
{
    return g_Chip.inBoot;
}

uint32_t ChipPc(void)
{
    return g_Chip.avr->pc;
}

uint64_t ChipCycles(void)
{
    return g_Chip.cycleBase + g_Chip.avr->cycle;
}

uint64_t ChipCyclesAt(avr_cycle_count_t coreCycle)
{
    return g_Chip.cycleBase + coreCycle;
}

double ChipSeconds(void)
{
    return (double)ChipCycles() / g_Chip.config.frequency;
}

uint32_t ChipFrequency(void)
{
    return g_Chip.config.frequency;
}

uint32_t ChipBootStart(void)
{
    return g_Chip.config.bootStart;
}

static uint64_t EmulatedNs(void)
{
    return (uint64_t)((double)ChipCycles() * NS_PER_SECOND / g_Chip.config.frequency);
}

void ChipStartTime(void)
{
    g_Chip.wallBase = MonotonicNs();
}

void ChipPace(void (*service)(int64_t timeoutNs))
{
    if (g_Chip.halted) {
        service(HALTED_SERVICE_NS);
        g_Chip.wallBase = MonotonicNs() - EmulatedNs(); /* a stopped core's time stands still */
        return;
    }
    if (g_Chip.config.fast) {
        service(0);
        return;
    }
    uint64_t emulated = EmulatedNs();
    uint64_t wall = MonotonicNs() - g_Chip.wallBase;
    if (emulated > wall + PACE_SLACK_NS) {
        service((int64_t)(emulated - wall));
        return;
    }
    service(0);
    if (wall > emulated + MAX_LAG_NS) {
        uint64_t give = wall - emulated - MAX_LAG_NS;
        g_Chip.wallBase += give;
        g_Chip.stats.lagEvents++;
        g_Chip.stats.lagNs += give;
    }
}

const ChipStats* ChipGetStats(void)
{
    return &g_Chip.stats;
}
