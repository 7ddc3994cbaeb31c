/* How the harness is driven (control.h). */
#define _GNU_SOURCE
#include "control.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <inttypes.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chip.h"
#include "faults.h"
#include "line.h"
#include "spm.h"

/* Turns the command line, signals and text on stdin into actions on the emulated unit, and reports
   its state. The signal handler only sets flags; ControlServe() and ControlQuitRequested() look at
   them later from the main loop, so resets and dumps run in ordinary code. Lines typed on stdin
   are collected by ControlReadInput() and carried out at once by Command(), which shares the dump
   and quit paths with the signals. ControlParseOptions() comes first, then ControlStart(), whose
   stored options and reset callback the serving functions and ControlFinish() rely on. */
enum {
    DEFAULT_FREQUENCY = 16000000,
    COMMAND_LINE_MAX = 1024,
    INPUT_CHUNK = 256,
};

static struct {
    /* Borrowed, not copied: the caller's options must outlive every later call here, which main()
       ensures with a static object. */
    const HarnessOptions* options;
    void (*pressReset)(const char* why);
    int stdinOpen;
} g_Control;

/* The handler may interrupt the program anywhere, hence volatile sig_atomic_t. A flag holds no
   count, so two SIGUSR1 that arrive before the next service give one reset. */
static volatile sig_atomic_t g_ResetRequest, g_DumpRequest, g_QuitRequest;

/* ------------------------------------------------------------------------ */
/* Command line                                                              */

static void Usage(FILE* out)
{
    /* The arguments at the end must keep the order of the placeholders in the text. The defaults
       shown come from the same constants that ControlParseOptions() uses. */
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
            "  --overrun-page N      test only: lose one data byte of page N, once\n"
            "  --noise-page N        test only: a noise burst garbles %d data bytes of page N,\n"
            "                        once\n"
            "  --idle-noise-page N   test only: noise after page N's frame reads as one byte,\n"
            "                        once\n"
            "  --brownout-page N     test only: brown-out half-way through writing page N,\n"
            "                        once\n"
            "  --unplug-page N       test only: the adapter is pulled during page N, once\n"
            "  --host-rate-error PCT the host adapter's bit rate is off by PCT %% (+: fast)\n"
            "  --boot-start ADDR     boot loader address (default 0x%X)\n"
            "  --verbose, --quiet\n"
            "Reset button: SIGUSR1 or 'reset' on stdin. Dump: SIGUSR2 or 'dump [FILE]'.\n"
            "Other commands on stdin: status, rate-error PCT, quit.\n",
            UNIT_NAME, SPM_DEFAULT_MS, NOISE_BYTES, QD_BOOT_START);
}

void ControlParseOptions(int argc, char** argv, HarnessOptions* out)
{
    /* Numbering starts at 256, above any character code, so a long-only option cannot be mistaken
       for 'v', 'q' or 'h' in the switch. */
    enum { O_APP = 256, O_IMAGE, O_LINK, O_DUMP, O_FAST, O_SPM, O_NOOVR, O_NOLINE, O_CPAGE,
           O_CTIMES, O_BOOT, O_BL, O_OVRPAGE, O_NOISE, O_IDLENOISE, O_BROWNOUT, O_UNPLUG, O_RATE };
    static const struct option L[] = {
        {"bootloader", required_argument, 0, O_BL}, {"app", required_argument, 0, O_APP},
        {"image", required_argument, 0, O_IMAGE},   {"link", required_argument, 0, O_LINK},
        {"dump", required_argument, 0, O_DUMP},     {"fast", no_argument, 0, O_FAST},
        {"spm-ms", required_argument, 0, O_SPM},    {"no-overrun", no_argument, 0, O_NOOVR},
        {"no-line-check", no_argument, 0, O_NOLINE},
        {"corrupt-page", required_argument, 0, O_CPAGE},
        {"corrupt-times", required_argument, 0, O_CTIMES},
        {"overrun-page", required_argument, 0, O_OVRPAGE},
        {"noise-page", required_argument, 0, O_NOISE},
        {"idle-noise-page", required_argument, 0, O_IDLENOISE},
        {"brownout-page", required_argument, 0, O_BROWNOUT},
        {"unplug-page", required_argument, 0, O_UNPLUG},
        {"host-rate-error", required_argument, 0, O_RATE},
        {"boot-start", required_argument, 0, O_BOOT}, {"verbose", no_argument, 0, 'v'},
        {"quiet", no_argument, 0, 'q'},             {"help", no_argument, 0, 'h'},
        {0, 0, 0, 0}};
    /* Zeroing gives NULL for each path and 0 for the flags and the rate error; only defaults that
       differ from zero are set below. */
    memset(out, 0, sizeof *out);
    out->spmMs = SPM_DEFAULT_MS;
    out->overrunModel = 1;
    out->lineCheck = 1;
    /* Page 0 can be chosen as a target, so "no fault" needs a negative number and the zero from
       memset would not do. */
    out->corruptPage = -1;
    out->corruptTimes = 1;
    out->overrunPage = out->noisePage = out->idleNoisePage = out->brownoutPage = out->unplugPage = -1;
    out->bootStart = QD_BOOT_START;
    out->frequency = DEFAULT_FREQUENCY;
    int c;
    while ((c = getopt_long(argc, argv, "vqh", L, NULL)) != -1) {
        switch (c) {
        /* optarg points into argv, so the paths stay valid without a copy. */
        case O_BL: out->bootloaderPath = optarg; break;
        case O_APP: out->appPath = optarg; break;
        case O_IMAGE: out->imagePath = optarg; break;
        case O_LINK: out->linkPath = optarg; break;
        case O_DUMP: out->dumpPath = optarg; break;
        case O_FAST: out->fast = 1; break;
        case O_SPM: out->spmMs = atof(optarg); break;
        case O_NOOVR: out->overrunModel = 0; break;
        case O_NOLINE: out->lineCheck = 0; break;
        /* Base 0 accepts decimal, hex and octal: "0x10" and "16" both choose page 16. */
        case O_CPAGE: out->corruptPage = strtol(optarg, NULL, 0); break;
        case O_CTIMES: out->corruptTimes = atoi(optarg); break;
        case O_OVRPAGE: out->overrunPage = strtol(optarg, NULL, 0); break;
        case O_NOISE: out->noisePage = strtol(optarg, NULL, 0); break;
        case O_IDLENOISE: out->idleNoisePage = strtol(optarg, NULL, 0); break;
        case O_BROWNOUT: out->brownoutPage = strtol(optarg, NULL, 0); break;
        case O_UNPLUG: out->unplugPage = strtol(optarg, NULL, 0); break;
        /* Given in percent, kept as a fraction: "4" becomes 0.04, and a negative value means a
           slow adapter. */
        case O_RATE: out->hostRateError = atof(optarg) / 100.0; break;
        case O_BOOT: out->bootStart = (uint32_t)strtoul(optarg, NULL, 0); break;
        case 'v': out->verbose = 1; break;
        case 'q': out->quiet = 1; break;
        case 'h': Usage(stdout); exit(0);
        default: Usage(stderr); exit(2);
        }
    }
    /* getopt_long() moves words that are not options to the end, so optind short of argc means a
       stray argument. --help has already exited by now and needs no --bootloader. */
    if (!out->bootloaderPath || optind != argc) {
        Usage(stderr);
        exit(2);
    }
}

/* ------------------------------------------------------------------------ */
/* Dump and status                                                           */

/* Written under a fresh name beside the target, then renamed over it, so a
   reader never sees half a dump; never through a link, never over anything
   but a regular file. */
static int DumpFlash(const char* path)
{
    struct stat st;
    /* lstat() looks at a link itself, so even a link to a regular file is refused. When the target
       does not exist yet, lstat() fails and the dump goes on. */
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        ChipEvent(0, "dump: %s exists and is not a regular file", path);
        return -1;
    }
    char tmp[4096];
    /* snprintf() returns the length it wanted without the final 0 byte, so a result equal to the
       buffer size is already cut off. With the 7 characters added, a path of 4088 characters fits
       (4095) and one of 4089 does not. */
    if (snprintf(tmp, sizeof tmp, "%s.XXXXXX", path) >= (int)sizeof tmp) {
        ChipEvent(0, "dump: file name too long: %s", path);
        return -1;
    }
    /* mkostemp() fills in the X's in tmp itself, so the later rename and unlink use the real name.
       Being in the target's directory keeps rename() within one file system. */
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0) {
        ChipEvent(0, "dump: cannot create %s: %s", tmp, strerror(errno));
        return -1;
    }
    FILE* f = fdopen(fd, "wb");
    /* Without a stream nothing else owns fd, so it is closed here; from here on fclose() closes
       it. */
    if (!f) {
        close(fd);
        unlink(tmp);
        ChipEvent(0, "dump: cannot write %s", path);
        return -1;
    }
    avr_t* avr = ChipAvr();
    /* flashend is the last valid address, hence the + 1: 0x3FFFF on an ATmega2560 gives 262144
       bytes. */
    size_t size = avr->flashend + 1;
    /* mkostemp() creates the file readable by its owner only; this lets others read the dump,
       whatever the umask. */
    int ok = fchmod(fd, 0644) == 0;
    /* The call stands before "&& ok" so that an earlier failure does not skip it. For fclose()
       below this matters: it must always run, to release the descriptor and to report errors that
       show only when the buffer is flushed. */
    ok = fwrite(avr->flash, 1, size, f) == size && ok;
    ok = (fclose(f) == 0) && ok;
    /* The rename comes after fclose(), when all the data has left the stdio buffer. On failure the
       temporary file is removed and an earlier dump at path stays as it was. */
    if (!ok || rename(tmp, path) != 0) {
        ChipEvent(0, "dump: cannot write %s", path);
        unlink(tmp);
        return -1;
    }
    ChipEvent(0, "flash dumped to %s (%zu bytes)", path, size);
    return 0;
}

/* One line of key=value pairs, for people and for the tests' checks. */
static void PrintStatus(FILE* out)
{
    const LineStats* l = LineGetStats();
    const SpmStats* s = SpmGetStats();
    const ChipStats* c = ChipGetStats();
    /* "halted" is tested first, so a stopped core shows as that wherever it stopped. The lag is
       counted in nanoseconds and printed in milliseconds: 2500000 gives 2.5. */
    fprintf(out,
            "status: time=%.3f state=%s host_open=%d host_bytes=%" PRIu64 " unit_bytes=%" PRIu64
            " dropped_tx=%" PRIu64 " overruns=%" PRIu64 " garbled=%" PRIu64 " injected=%" PRIu64
            " erases=%" PRIu64 " writes=%" PRIu64 " spm_ignored=%" PRIu64
            " rww_violations=%" PRIu64 " resets=%" PRIu64 " brownouts=%" PRIu64 " lag_events=%" PRIu64
            " lag_ms=%.1f\n",
            ChipSeconds(), ChipHalted() ? "halted" : ChipInBoot() ? "boot-loader" : "application",
            LineHostOpens(), l->hostBytes, l->unitBytes, l->droppedTx, l->overruns, l->garbled,
            FaultsInjected(), s->pageErases, s->pageWrites, s->spmIgnored, s->rwwViolations,
            c->resets, c->brownOuts, c->lagEvents, c->lagNs / 1e6);
    /* On a pipe stdout is buffered in full, and a reader waiting for the answer would not see it
       without this. */
    fflush(out);
}

/* ------------------------------------------------------------------------ */
/* Commands and signals                                                      */

static void Command(char* line)
{
    /* strtok() cuts the line up in place, so the caller's buffer is changed. Words after the
       second are ignored, and a blank line does nothing. */
    char* cmd = strtok(line, " \t\r\n");
    char* arg = strtok(NULL, " \t\r\n");
    if (!cmd)
        return;
    const char* dumpPath = g_Control.options->dumpPath;
    if (strcmp(cmd, "reset") == 0) {
        g_Control.pressReset("reset command");
    } else if (strcmp(cmd, "dump") == 0) {
        /* A file named in the command wins over the one from --dump. */
        if (arg || dumpPath)
            DumpFlash(arg ? arg : dumpPath);
        else
            ChipEvent(0, "dump: no file (give one, or start with --dump)");
    } else if (strcmp(cmd, "rate-error") == 0 && arg) {
        LineSetHostRateError(atof(arg) / 100.0);
    } else if (strcmp(cmd, "status") == 0) {
        PrintStatus(stdout);
    } else if (strcmp(cmd, "quit") == 0 || strcmp(cmd, "exit") == 0) {
        /* The same flag as SIGINT, so the main loop ends normally and ControlFinish() still runs. */
        g_QuitRequest = 1;
    } else {
        fprintf(stdout, "commands: reset | dump [FILE] | status | rate-error PCT | quit\n");
        fflush(stdout);
    }
}

void ControlReadInput(void)
{
    /* Kept between calls, since one read may end in the middle of a command: "sta" now and "tus\n"
       later still make "status". */
    static char line[COMMAND_LINE_MAX];
    static size_t len;
    char buf[INPUT_CHUNK];
    /* One read for each readiness report: stdin is blocking, so a second read could stall the
       whole emulation. Input left over makes the next poll return at once. */
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    /* End of input or a real error closes the console for good. EAGAIN and EINTR leave it open,
       and with n at -1 the loop below does nothing. */
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        g_Control.stdinOpen = 0; /* no console: signals only */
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

/* Only sets flags, because resetting and dumping use stdio and other calls that are not allowed in
   a signal handler. */
static void OnSignal(int sig)
{
    if (sig == SIGUSR1)
        g_ResetRequest = 1;
    else if (sig == SIGUSR2)
        g_DumpRequest = 1;
    else
        g_QuitRequest = 1;
}

/* main() calls this before the chip exists. That works because a signal arriving early only leaves
   a flag, which waits for the first ControlServe(). */
void ControlStart(const HarnessOptions* options, void (*pressReset)(const char* why))
{
    g_Control.options = options;
    g_Control.pressReset = pressReset;
    struct sigaction sa;
    /* Zeroed flags also leave SA_RESTART off, so a signal can cut a blocking read short with
       EINTR, which ControlReadInput() accepts. */
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, NULL);
    sigaction(SIGUSR2, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);
    /* Writing to a pipe whose reader has gone then fails with an error instead of killing the
       process before its exit dump. */
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTTIN, SIG_IGN); /* in the background, a terminal read fails instead of stopping us */
    /* Commands on stdin. It stays blocking (a terminal's flags are shared
       with the shell); reads happen only when poll() says there is input. */
    g_Control.stdinOpen = 1;
}

int ControlInputFd(void)
{
    /* The -1 keeps Service() from polling a stdin at its end, which would report ready every time
       and turn the wait into a busy loop. */
    return g_Control.stdinOpen ? STDIN_FILENO : -1;
}

void ControlServe(void)
{
    if (g_ResetRequest) {
        /* Cleared before acting, so a signal that arrives during the reset is served on the next
           pass instead of being wiped out. The dump flag below follows the same order. */
        g_ResetRequest = 0;
        g_Control.pressReset("Reset button");
    }
    if (g_DumpRequest) {
        g_DumpRequest = 0;
        if (g_Control.options->dumpPath)
            DumpFlash(g_Control.options->dumpPath);
        else
            ChipEvent(0, "dump requested, but no --dump FILE was given");
    }
}

int ControlQuitRequested(void)
{
    return g_QuitRequest;
}

void ControlFinish(void)
{
    /* --quiet silences only the status line; the dump is still written. The line goes to stderr
       here, while the status command answers on stdout. */
    if (g_Control.options->dumpPath)
        DumpFlash(g_Control.options->dumpPath);
    if (!g_Control.options->quiet)
        PrintStatus(stderr);
}
