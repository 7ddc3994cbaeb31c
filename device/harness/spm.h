/* Flash self-programming with the chip's timing. simavr writes flash at
   once; here a page erase or page write keeps SPMEN and RWWSB set for the
   chip's programming time, SPM given while the flash is busy is ignored, and
   code that runs from the RWW section before it is re-enabled is reported. */
#ifndef QD_HARNESS_SPM_H
#define QD_HARNESS_SPM_H

#include <stdint.h>

/* ATmega2560 datasheet: page erase and page write take 3.7 to 4.5 ms. */
#define SPM_DEFAULT_MS 4.5

typedef struct SpmStats {
    uint64_t pageErases, pageWrites;
    uint64_t spmIgnored;    /* SPM given while the flash was busy */
    uint64_t rwwViolations; /* code run from the RWW section while it was busy */
} SpmStats;

/* Hooks the core's flash controller (ChipCreate first). spmMs 0: instant. */
void SpmAttach(double spmMs);
/* The core was reset: no operation runs any more. */
void SpmReset(void);
/* After every instruction: reports code that runs from the RWW section
   (outside the boot section) while it is still busy. */
void SpmCheckExecution(int inBoot);
/* A write of the page cut short (a brown-out): only its first `kept` bytes
   are programmed, the rest stays erased. */
void SpmCutWrite(unsigned page, unsigned kept);
const SpmStats* SpmGetStats(void);

#endif
