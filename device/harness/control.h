/* How the harness is driven: its command line, the Reset button and the
   flash dump as signals and as commands on stdin, and the status line of
   counters the tests check. */
#ifndef QD_HARNESS_CONTROL_H
#define QD_HARNESS_CONTROL_H

#include <stdint.h>
#include <stdio.h>

typedef struct HarnessOptions {
    const char* bootloaderPath;
    const char* appPath;   /* NULL: none */
    const char* imagePath; /* NULL: none */
    const char* linkPath;  /* NULL: none */
    const char* dumpPath;  /* NULL: none */
    int fast, verbose, quiet, overrunModel, lineCheck;
    double spmMs;
    long corruptPage; /* < 0: none, for each of the faults */
    int corruptTimes;
    long overrunPage, noisePage, idleNoisePage, brownoutPage, unplugPage;
    double hostRateError; /* fraction: 0.04 for 4 % fast */
    uint32_t bootStart, frequency;
} HarnessOptions;

/* Reads the command line; prints the usage and exits on --help or an error. */
void ControlParseOptions(int argc, char** argv, HarnessOptions* out);

/* Installs the signal handlers and starts reading commands on stdin.
   pressReset(why) resets the whole unit. */
void ControlStart(const HarnessOptions* options, void (*pressReset)(const char* why));

/* For the service loop: stdin while it is open (else -1), and what to do
   when it is readable; then ControlServe() for the signals that came. */
int ControlInputFd(void);
void ControlReadInput(void);
void ControlServe(void);
int ControlQuitRequested(void);

/* At exit: the dump (with --dump) and the status line. */
void ControlFinish(void);

#endif
