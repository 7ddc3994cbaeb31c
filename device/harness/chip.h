/* The emulated ATmega2560: simavr's core, its clock across resets, the pace
   against the wall clock, and the harness's event log. The other parts of
   the harness reach the core only through here. */
#ifndef QD_HARNESS_CHIP_H
#define QD_HARNESS_CHIP_H

#include <stdint.h>

#include "sim_avr.h"

typedef struct ChipConfig {
    uint32_t frequency; /* core clock, Hz */
    uint32_t bootStart; /* where the core starts after a reset */
    int fast;           /* run unthrottled instead of in real time */
    int verbose, quiet; /* event log: more, or nothing */
} ChipConfig;

typedef struct ChipStats {
    uint64_t resets;    /* Reset presses, the power-on reset not counted */
    uint64_t brownOuts; /* resets by a supply dip (brown-out) */
    uint64_t lagEvents; /* times the core fell behind real time */
    uint64_t lagNs;     /* wall time given up by then */
} ChipStats;

/* Makes the core; the log's wall clock starts at the first of the calls. */
void ChipCreate(const ChipConfig* config);
avr_t* ChipAvr(void);
/* One of the core's I/O modules by kind ("uart", "flash"), for a UART also
   by name ('0'); NULL when there is none. */
avr_io_t* ChipFindIo(const char* kind, char uartName);

/* Flash contents before the first reset. The boot loader must begin at the
   boot address. Failures end the harness. */
void ChipLoadHex(const char* path, const char* what);
void ChipLoadImage(const char* path);

typedef enum ChipResetCause { CHIP_POWER_ON, CHIP_RESET_BUTTON, CHIP_BROWN_OUT } ChipResetCause;

/* Reset of the core only (the caller resets the other parts): the boot
   loader starts, flash and RAM keep their contents, emulated time runs on;
   MCUSR says why. */
void ChipReset(ChipResetCause cause);

/* One instruction. 0 once the core has stopped or crashed: it then stays
   halted until the next reset. */
int ChipStep(void);
int ChipHalted(void);
int ChipInBoot(void);
uint32_t ChipPc(void);

/* Cycles since power-on, across resets, and the same in seconds. */
uint64_t ChipCycles(void);
/* The same count for a value of the core's own counter (avr->cycle), which
   a cycle timer is handed. */
uint64_t ChipCyclesAt(avr_cycle_count_t coreCycle);
double ChipSeconds(void);
uint32_t ChipFrequency(void);
uint32_t ChipBootStart(void);

/* Wall-clock pacing: starts the clock, then after every batch of
   instructions calls service(timeoutNs) so that emulated time never runs
   ahead of the wall clock; time the core cannot keep up with is given up. */
void ChipStartTime(void);
void ChipPace(void (*service)(int64_t timeoutNs));
const ChipStats* ChipGetStats(void);

/* The event log on stderr, each line stamped with emulated and wall time. */
void ChipEvent(int verboseOnly, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* A message on stderr, then exit(2): what registered with atexit() cleans up. */
void ChipFail(const char* fmt, ...) __attribute__((format(printf, 1, 2), noreturn));

extern const char UNIT_NAME[];

#endif
