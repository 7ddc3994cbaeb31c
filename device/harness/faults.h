/* Faults put on the unit on purpose, for the tests. Each follows the host's
   stream as the boot loader reads it (the query, then page frames) and
   strikes at a chosen page:
     corrupt   one data byte of the page damaged, the first K times it is sent
               (the boot loader asks for it again);
     overrun   one data byte of the page lost, once, as a receive overrun
               loses it;
     noise     a burst of noise: NOISE_BYTES data bytes of the page garbled
               (framing errors), once;
     idle noise  after the page's frame, a burst on the idle line that the
               receiver takes for a byte (NOISE_IDLE_BYTE), once;
     brown-out the supply dips while the page is written: the write stops
               half-way and the chip resets, once;
     unplug    the adapter is pulled while the page is on the line (the pty
               goes away, and comes back a while later), once.
   The line and main carry them out; this part only says when. */
#ifndef QD_HARNESS_FAULTS_H
#define QD_HARNESS_FAULTS_H

#include <stdint.h>

/* The data byte where a fault inside a frame strikes, counted from the page's first. */
enum { FAULT_DATA_BYTE = 17 };
/* Data bytes a burst of noise garbles: about 1 ms at 57600 baud. */
enum { NOISE_BYTES = 6 };
/* What the unit's receiver reads from a burst of about three bit times on
   the idle line: a start bit, two data bits low, the rest idle (high). */
enum { NOISE_IDLE_BYTE = 0xFC };

typedef struct FaultsConfig {
    long corruptPage; /* < 0: none, for every fault */
    int corruptTimes;
    long overrunPage;
    long noisePage;
    long idleNoisePage;
    long brownoutPage;
    long unplugPage;
} FaultsConfig;

void FaultsInit(const FaultsConfig* config);
/* The core was reset: the host's stream starts over with a query. */
void FaultsReset(void);

/* Every host byte as its frame starts. Returns the byte the unit gets, with
   UART framing-error flags where noise struck, or -1 when the byte is lost. */
int32_t FaultsOnHostByte(uint8_t b);
/* After a host byte: a spurious byte the idle line carries next (1), or none (0). */
int FaultsTakeSpuriousByte(uint8_t* b);

/* A page write of the core began and takes `cycles`: a brown-out may strike
   in its middle (FaultsTakeResetRequest() then says so). */
void FaultsOnPageWrite(unsigned page, uint32_t cycles);
/* 1 once a brown-out wants the whole unit reset. */
int FaultsResetPending(void);
int FaultsTakeResetRequest(void);
/* 1 once the adapter is to be pulled. */
int FaultsTakeUnplugRequest(void);

/* Faults put on so far. */
uint64_t FaultsInjected(void);

#endif
