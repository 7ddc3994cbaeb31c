/* Intel HEX into a flat memory image: the harness's loader for the boot
   loader and for applications already in the unit's flash. */
#ifndef QD_DEVICE_INTEL_HEX_H
#define QD_DEVICE_INTEL_HEX_H

#include <stddef.h>
#include <stdint.h>

typedef struct IntelHexResult {
    int ok;              /* 1: every record was sound and an end record came */
    uint32_t lowest;     /* lowest address written (valid when bytes > 0) */
    uint32_t highest;    /* highest address written (valid when bytes > 0) */
    size_t bytes;        /* data bytes placed */
    char error[160];     /* what was wrong, when ok is 0 */
} IntelHexResult;

/* Reads the HEX file into memory[0 .. size-1]; bytes outside that range are
   an error. Record types 00 to 05; segment (02) and linear (04) addresses
   are honoured. Memory that no record sets is left as it was. */
IntelHexResult IntelHexLoad(const char* path, uint8_t* memory, size_t size);

#endif
