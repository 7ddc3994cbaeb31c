/* Faults put on the line on purpose (faults.h). The host's stream is
   followed as the boot loader reads it: the query, then page frames, until
   the end command or a byte that starts a new run. */
#include "faults.h"

#include <stddef.h>

#include "chip.h"
#include "qd_protocol.h"

enum {
    TRACK_QUERY,  /* waiting for the identification query */
    TRACK_FRAMES, /* in the page frames */
};

enum {
    FRAME_NUMBER_BYTES = 2,
    FRAME_BYTES = FRAME_NUMBER_BYTES + QD_PAGE_SIZE + 1, /* number, data, sum */
    END_PAGE = (QD_END_BYTE << 8) | QD_END_BYTE,
};

_Static_assert(FAULT_DATA_BYTE < QD_PAGE_SIZE, "the damaged byte lies in the page");

static const char QUERY[] = QD_ID_QUERY;

static struct {
    long page; /* < 0: none */
    int timesLeft;
    uint64_t injected;

    int state;
    size_t queryMatched;
    unsigned frameOffset;
    uint16_t framePage;
} g_Faults = {.page = -1};

void FaultsInit(long page, int times)
{
    g_Faults.page = page;
    g_Faults.timesLeft = times;
}

void FaultsReset(void)
{
    g_Faults.state = TRACK_QUERY;
    g_Faults.queryMatched = 0;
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

uint8_t FaultsOnHostByte(uint8_t b)
{
    if (g_Faults.state == TRACK_QUERY) {
        TrackQuery(b);
        return b;
    }
    switch (g_Faults.frameOffset) {
    case 0:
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
        if (g_Faults.frameOffset == FRAME_NUMBER_BYTES + FAULT_DATA_BYTE && g_Faults.page == (long)g_Faults.framePage &&
            g_Faults.timesLeft > 0) {
            uint8_t damaged = b ^ 0x01;
            g_Faults.timesLeft--;
            g_Faults.injected++;
            ChipEvent(0, "line fault injected: data byte %d of page %u 0x%02X -> 0x%02X", FAULT_DATA_BYTE,
                      g_Faults.framePage, b, damaged);
            b = damaged;
        }
        break;
    }
    g_Faults.frameOffset = (g_Faults.frameOffset + 1) % FRAME_BYTES;
    return b;
}

uint64_t FaultsInjected(void)
{
    return g_Faults.injected;
}
