/* Faults put on the unit on purpose (faults.h). The host's stream is
   followed as the boot loader reads it: the query, then page frames, until
   the end command or a byte that starts a new run. */
#include "faults.h"

#include <stddef.h>

#include "avr_uart.h"
#include "sim_cycle_timers.h"

#include "chip.h"
#include "qd_protocol.h"
#include "spm.h"

enum {
    TRACK_QUERY,  /* waiting for the identification query */
    TRACK_FRAMES, /* in the page frames */
};

enum {
    FRAME_NUMBER_BYTES = 2,
    FRAME_BYTES = FRAME_NUMBER_BYTES + QD_PAGE_SIZE + 1, /* number, data, sum */
    /* Offset 2 + 17 = 19 from the start of the frame, since the page number comes first. */
    FAULT_OFFSET = FRAME_NUMBER_BYTES + FAULT_DATA_BYTE,
    END_PAGE = (QD_END_BYTE << 8) | QD_END_BYTE,
    NOISE_PATTERN = 0xA5, /* what the burst does to the bits: fixed, so runs repeat */
};

_Static_assert(FAULT_DATA_BYTE + NOISE_BYTES <= QD_PAGE_SIZE, "the damaged bytes lie in the page");

static const char QUERY[] = QD_ID_QUERY;

/* The done flags outlive a reset of the unit, so a fault that has struck stays spent when the page
   is sent or written again. noiseDone has three values: 0 waiting, 1 burst running, 2 burst over. */
static struct {
    FaultsConfig config;
    int corruptLeft;
    int overrunDone, noiseDone, idleNoiseDone, brownoutDone, unplugDone;
    int spuriousPending, resetPending, unplugPending;
    uint64_t injected;

    int state;
    size_t queryMatched;
    unsigned frameOffset;
    uint16_t framePage;
} g_Faults = {.config = {-1, 0, -1, -1, -1, -1, -1}};

void FaultsInit(const FaultsConfig* config)
{
    g_Faults.config = *config;
    g_Faults.corruptLeft = config->corruptTimes;
}

/* Only the tracking and a noise byte not yet taken are dropped. If brownoutDone were cleared too,
   the brown-out would strike again at the same page after each reset. */
void FaultsReset(void)
{
    g_Faults.state = TRACK_QUERY;
    g_Faults.queryMatched = 0;
    g_Faults.spuriousPending = 0;
}

static void TrackQuery(uint8_t b)
{
    if (b == (uint8_t)QUERY[g_Faults.queryMatched])
        g_Faults.queryMatched++;
    else
        g_Faults.queryMatched = (b == (uint8_t)QUERY[0]) ? 1 : 0;
    if (g_Faults.queryMatched == sizeof QUERY - 1) {
        g_Faults.state = TRACK_FRAMES;
        g_Faults.frameOffset = 0;
        g_Faults.queryMatched = 0;
    }
}

/* Whether a fault that strikes once at `page` is due now. */
static int Strikes(long page, int* done)
{
    /* framePage is 16 bits wide without sign, so a negative page number never matches and leaves
       the fault off. */
    if (*done || page != (long)g_Faults.framePage)
        return 0;
    *done = 1;
    g_Faults.injected++;
    return 1;
}

/* A byte in the frame of g_Faults.framePage, at frameOffset. */
static int32_t FrameByte(uint8_t b)
{
    unsigned at = g_Faults.frameOffset;
    const FaultsConfig* c = &g_Faults.config;
    uint16_t page = g_Faults.framePage;
    /* Corruption is tested first and returns at once, so a one-shot fault due at the same byte
       waits for a later sending. With corruptTimes 2 and overrunPage on the same page, the first
       two sendings are damaged and the third loses the byte. */
    if (at == FAULT_OFFSET && c->corruptPage == (long)page && g_Faults.corruptLeft > 0) {
        uint8_t damaged = b ^ 0x01;
        g_Faults.corruptLeft--;
        g_Faults.injected++;
        ChipEvent(0, "line fault injected: data byte %d of page %u 0x%02X -> 0x%02X", FAULT_DATA_BYTE, page,
                  b, damaged);
        return damaged;
    }
    if (at == FAULT_OFFSET && Strikes(c->overrunPage, &g_Faults.overrunDone)) {
        ChipEvent(0, "fault injected: receive overrun, data byte %d of page %u (0x%02X) lost", FAULT_DATA_BYTE,
                  page, b);
        return -1;
    }
    if (at == FAULT_OFFSET && Strikes(c->noisePage, &g_Faults.noiseDone))
        ChipEvent(0, "fault injected: noise burst over data bytes %d to %d of page %u", FAULT_DATA_BYTE,
                  FAULT_DATA_BYTE + NOISE_BYTES - 1, page);
    /* The burst covers offsets 19 to 24. Setting noiseDone to 2 at offset 24 lets a repeat of the
       page through without noise. */
    if (g_Faults.noiseDone == 1 && c->noisePage == (long)page && at >= FAULT_OFFSET &&
        at < FAULT_OFFSET + NOISE_BYTES) {
        if (at == FAULT_OFFSET + NOISE_BYTES - 1)
            g_Faults.noiseDone = 2; /* the burst is over */
        /* The cast keeps the XOR within the low eight bits before the flag is added: 0x0F becomes
           0xAA plus the framing error. */
        return (uint8_t)(b ^ NOISE_PATTERN) | UART_INPUT_FE;
    }
    if (at == FAULT_OFFSET && Strikes(c->unplugPage, &g_Faults.unplugDone)) {
        ChipEvent(0, "fault injected: adapter pulled at data byte %d of page %u", FAULT_DATA_BYTE, page);
        g_Faults.unplugPending = 1;
        return -1;
    }
    if (at == FRAME_BYTES - 1 && Strikes(c->idleNoisePage, &g_Faults.idleNoiseDone)) {
        ChipEvent(0, "fault injected: noise on the idle line after page %u reads as 0x%02X", page,
                  NOISE_IDLE_BYTE);
        g_Faults.spuriousPending = 1;
    }
    return b;
}

int32_t FaultsOnHostByte(uint8_t b)
{
    if (g_Faults.state == TRACK_QUERY) {
        TrackQuery(b);
        return b;
    }
    int32_t value = b;
    switch (g_Faults.frameOffset) {
    case 0:
        /* Only at offset 0 can these values mean a new run; deeper in a frame they are ordinary
           data. */
        if (b == QD_POLL_BYTE || b == (uint8_t)QUERY[0]) { /* a new run begins */
            g_Faults.state = TRACK_QUERY;
            g_Faults.queryMatched = (b == (uint8_t)QUERY[0]) ? 1 : 0;
            return b;
        }
        g_Faults.framePage = (uint16_t)(b << 8);
        break;
    case 1:
        g_Faults.framePage |= b;
        if (g_Faults.framePage == END_PAGE) {
            g_Faults.state = TRACK_QUERY;
            g_Faults.frameOffset = 0;
            return b;
        }
        break;
    default:
        value = FrameByte(b);
        break;
    }
    /* The offset advances even when the byte is lost, because it counts what the host sent and not
       what the unit received. */
    g_Faults.frameOffset = (g_Faults.frameOffset + 1) % FRAME_BYTES;
    return value;
}

int FaultsTakeSpuriousByte(uint8_t* b)
{
    if (!g_Faults.spuriousPending)
        return 0;
    g_Faults.spuriousPending = 0;
    *b = NOISE_IDLE_BYTE;
    return 1;
}

static unsigned g_BrownoutPage;

/* Runs as a cycle timer in the middle of the page write. It only raises resetPending; RunBatch
   leaves its loop after the current step and resets the unit there. Returning 0 keeps the timer
   from being armed again. */
static avr_cycle_count_t BrownOut(avr_t* avr, avr_cycle_count_t when, void* param)
{
    (void)avr;
    (void)when;
    (void)param;
    unsigned kept = QD_PAGE_SIZE / 2;
    SpmCutWrite(g_BrownoutPage, kept);
    ChipEvent(0, "fault injected: brown-out half-way through the write of page %u (first %u bytes written, "
                 "the rest left erased): the chip resets",
              g_BrownoutPage, kept);
    g_Faults.resetPending = 1;
    return 0;
}

void FaultsOnPageWrite(unsigned page, uint32_t cycles)
{
    if (g_Faults.brownoutDone || g_Faults.config.brownoutPage != (long)page)
        return;
    g_Faults.brownoutDone = 1;
    g_Faults.injected++;
    g_BrownoutPage = page;
    /* Half the write time, but at least one cycle: 9 cycles give 4, and 0 or 1 give 1. */
    avr_cycle_timer_register(ChipAvr(), cycles / 2 ? cycles / 2 : 1, BrownOut, NULL);
}

/* Looks without clearing, so that RunBatch can stop early and still find the request in
   FaultsTakeResetRequest. */
int FaultsResetPending(void)
{
    return g_Faults.resetPending;
}

int FaultsTakeResetRequest(void)
{
    int r = g_Faults.resetPending;
    g_Faults.resetPending = 0;
    return r;
}

int FaultsTakeUnplugRequest(void)
{
    int r = g_Faults.unplugPending;
    g_Faults.unplugPending = 0;
    return r;
}

uint64_t FaultsInjected(void)
{
    return g_Faults.injected;
}
