/* The serial line between the host and UART0: a pseudo-terminal whose far
   end the host opens like any serial port, with the timing and the faults
   of a real line. Host bytes reach the UART one frame after another at the
   host's bit rate (from the pty's termios), each readable when its frame
   ends; unit bytes reach the host when theirs ends. Rates or frame formats
   the other end cannot follow give garbage, and a byte that arrives while
   the chip already holds three is lost. */
#ifndef QD_HARNESS_LINE_H
#define QD_HARNESS_LINE_H

#include <stdint.h>

typedef struct LineConfig {
    const char* linkPath; /* symbolic link to the port; NULL: none */
    int overrunModel;     /* lose bytes the chip would lose */
    int lineCheck;        /* garble bytes when the two ends disagree */
    double hostRateError; /* the host adapter's real rate is off by this (0.04: 4 % fast) */
} LineConfig;

typedef struct LineStats {
    uint64_t hostBytes, unitBytes; /* bytes each way */
    uint64_t droppedTx;            /* unit bytes nobody could read */
    uint64_t overruns;             /* host bytes the full receiver lost */
    uint64_t garbled;              /* bytes the line's disagreement spoilt */
} LineStats;

/* Hooks UART0 of the core (ChipCreate first). */
void LineAttach(const LineConfig* config);
/* Opens the pty and makes the link; the link goes again at exit. */
void LineOpen(void);
const char* LinePortName(void);   /* the link, or else the pty itself */
const char* LineDeviceName(void); /* the pty */

/* The core was reset: the line's timers are gone, bytes on their way to the
   host are lost. LineArm() then starts the delivery of waiting host bytes. */
void LineReset(void);
void LineArm(void);
/* The core has stopped: what the host sent is dropped. */
void LineDropInput(void);

/* For the service loop: the pty's master and the watch of the host's opens
   and closes (-1: none), and what to do when either is readable. */
int LineMasterFd(void);
int LineWatchFd(void);
void LineReadHost(void);
void LineWatchHost(void);
/* Hands the host the unit's bytes whose frames have ended. */
void LineFlush(void);

/* The adapter is pulled: the pty and its link go; a new pty with the same
   link comes a second later (LineServicePlug(), from the service loop). */
void LineUnplug(void);
void LineServicePlug(void);
/* The host adapter's clock error from now on (0.02: its bits are 2 % short). */
void LineSetHostRateError(double error);

int LineHostOpens(void);
const LineStats* LineGetStats(void);

#endif
