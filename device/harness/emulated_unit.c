/*
 * qd-emulated-unit: the Corvane Qd Interface as test equipment. A real
 * ATmega2560 core (simavr) runs our boot loader; its UART0 is a serial line
 * on a pseudo-terminal that the updater opens like any serial port.
 *
 * simavr models the instruction set, the UART registers and SPM, but its
 * line is an ideal FIFO and its flash writes take no time. The harness puts
 * the missing parts of the chip back where it can, each part with its own
 * state behind its own header:
 *   chip.h     the core, its clock across resets, the pace against the wall
 *              clock, the event log;
 *   line.h     the pty and the line's timing, formats and receive overrun,
 *              and the corrections of simavr's UART;
 *   spm.h      the flash's programming time, busy flags and RWW section;
 *   faults.h   faults put on purpose (damaged, lost or spurious bytes, a
 *              brown-out, a pulled adapter), for the tests;
 *   control.h  the command line, the Reset button and the dump (signals and
 *              stdin), and the status line;
 * and this file starts them and runs the core.
 * Everything else, and what stays more forgiving, is in docs/emulated-unit.md.
 *
 * Single-threaded: the core runs in batches, and between batches the pty,
 * the signals and the control commands on stdin are served with ppoll().
 */
#define _GNU_SOURCE
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include "chip.h"
#include "control.h"
#include "faults.h"
#include "line.h"
#include "spm.h"

enum {
    RUN_BATCH = 2000, /* instructions between two services */
    NS_PER_SECOND = 1000000000,
};

/* The Reset button, a brown-out or power-on: every part starts over, flash
   is kept. */
static void ResetUnit(const char* why, ChipResetCause cause)
{
    ChipReset(cause);
    LineReset();
    SpmReset();
    FaultsReset();
    ChipEvent(0, "reset (%s): boot loader starts at 0x%05X", why, ChipBootStart());
    LineArm();
}

static void PressReset(const char* why)
{
    ResetUnit(why, CHIP_RESET_BUTTON);
}

/* Waits up to timeoutNs for the pty, the host watch or stdin, then serves
   whatever is ready, and the signals. */
static void Service(int64_t timeoutNs)
{
    struct pollfd fds[3];
    int n = 0;
    fds[n++] = (struct pollfd){.fd = LineMasterFd(), .events = POLLIN};
    if (LineWatchFd() >= 0)
        fds[n++] = (struct pollfd){.fd = LineWatchFd(), .events = POLLIN};
    if (ControlInputFd() >= 0)
        fds[n++] = (struct pollfd){.fd = ControlInputFd(), .events = POLLIN};
    struct timespec ts = {timeoutNs / NS_PER_SECOND, timeoutNs % NS_PER_SECOND};
    int ready = ppoll(fds, n, &ts, NULL);
    if (ready > 0) {
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == LineMasterFd())
                LineReadHost();
            else if (fds[i].fd == LineWatchFd())
                LineWatchHost();
            else
                ControlReadInput();
        }
    }
    ControlServe();
    if (FaultsTakeUnplugRequest())
        LineUnplug();
    LineServicePlug();
    LineFlush();
}

static void RunBatch(void)
{
    for (int i = 0; i < RUN_BATCH; i++) {
        if (!ChipStep()) {
            LineDropInput();
            return;
        }
        SpmCheckExecution(ChipInBoot());
        if (FaultsResetPending())
            break;
    }
    if (FaultsTakeResetRequest())
        ResetUnit("brown-out", CHIP_BROWN_OUT);
}

int main(int argc, char** argv)
{
    static HarnessOptions options;
    ControlParseOptions(argc, argv, &options);
    /* Before the port's link appears: a test may signal as soon as it sees it. */
    ControlStart(&options, PressReset);

    ChipCreate(&(ChipConfig){.frequency = options.frequency,
                             .bootStart = options.bootStart,
                             .fast = options.fast,
                             .verbose = options.verbose,
                             .quiet = options.quiet});
    LineAttach(&(LineConfig){.linkPath = options.linkPath,
                             .overrunModel = options.overrunModel,
                             .lineCheck = options.lineCheck,
                             .hostRateError = options.hostRateError});
    SpmAttach(options.spmMs);
    FaultsInit(&(FaultsConfig){.corruptPage = options.corruptPage,
                               .corruptTimes = options.corruptTimes,
                               .overrunPage = options.overrunPage,
                               .noisePage = options.noisePage,
                               .idleNoisePage = options.idleNoisePage,
                               .brownoutPage = options.brownoutPage,
                               .unplugPage = options.unplugPage});
    if (options.hostRateError != 0)
        ChipEvent(0, "host adapter's bit rate off by %+.1f %%", options.hostRateError * 100.0);

    if (options.imagePath)
        ChipLoadImage(options.imagePath);
    if (options.appPath)
        ChipLoadHex(options.appPath, "application");
    ChipLoadHex(options.bootloaderPath, "boot loader");

    LineOpen();
    ResetUnit("power on", CHIP_POWER_ON);
    printf("%s: serial port %s (%s), %s, pid %d\n", UNIT_NAME, LinePortName(), LineDeviceName(),
           options.fast ? "unthrottled" : "real time", (int)getpid());
    fflush(stdout);

    ChipStartTime();
    while (!ControlQuitRequested()) {
        if (!ChipHalted())
            RunBatch();
        ChipPace(Service);
    }

    ControlFinish();
    /* No avr_terminate and no parts to stop: exiting is the clean way out
       (the port's link goes with atexit). */
    return 0;
}
