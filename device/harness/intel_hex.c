/*
 * Reads a HEX text file line by line and writes its data bytes straight into the caller's memory
 * array. Each record is decoded to bytes and checked for length and checksum before its type is
 * acted on, and the extended address records set a base that applies to the data records after
 * them. Loading stops at the end record or at the first error, and data written before an error
 * stays in memory.
 */
#include "intel_hex.h"

#include <stdio.h>
#include <string.h>

static int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static int HexByte(const char* s)
{
    int h = HexDigit(s[0]);
    int l = h < 0 ? -1 : HexDigit(s[1]);
    return l < 0 ? -1 : (h << 4) | l;
}

IntelHexResult IntelHexLoad(const char* path, uint8_t* memory, size_t size)
{
    IntelHexResult r;
    memset(&r, 0, sizeof r);
    FILE* f = fopen(path, "r");
    if (!f) {
        snprintf(r.error, sizeof r.error, "cannot open %s", path);
        return r;
    }
    char line[600];
    uint8_t rec[260];
    uint32_t base = 0;
    unsigned lineNo = 0;
    while (fgets(line, sizeof line, f)) {
        lineNo++;
        size_t n = strcspn(line, "\r\n");
        line[n] = 0;
        if (n == 0)
            continue;
        /* The shortest record is the colon and five bytes, 11 characters, as in :00000001FF. */
        if (line[0] != ':' || n < 11 || (n - 1) % 2 != 0) {
            snprintf(r.error, sizeof r.error, "%s:%u: not a HEX record", path, lineNo);
            goto done;
        }
        size_t count = (n - 1) / 2;
        uint8_t sum = 0;
        for (size_t i = 0; i < count; i++) {
            int b = HexByte(line + 1 + 2 * i);
            if (b < 0) {
                snprintf(r.error, sizeof r.error, "%s:%u: bad hex digit", path, lineNo);
                goto done;
            }
            rec[i] = (uint8_t)b;
            sum += (uint8_t)b;
        }
        /* The sum includes the checksum byte and wraps at 256, so a sound record gives 0: 00 00 00
           01 FF adds up to 0x100. */
        if (count != (size_t)rec[0] + 5u || sum != 0) {
            snprintf(r.error, sizeof r.error, "%s:%u: bad length or checksum", path, lineNo);
            goto done;
        }
        uint32_t offset = ((uint32_t)rec[1] << 8) | rec[2];
        const uint8_t* data = rec + 4;
        switch (rec[3]) {
        case 0x00:
            for (unsigned i = 0; i < rec[0]; i++) {
                uint32_t a = base + offset + i;
                if (a >= size) {
                    snprintf(r.error, sizeof r.error, "%s:%u: address 0x%X beyond memory", path,
                             lineNo, (unsigned)a);
                    goto done;
                }
                memory[a] = data[i];
                /* The first byte sets both bounds, because lowest starts at 0 and no address could
                   be below it. */
                if (r.bytes == 0 || a < r.lowest)
                    r.lowest = a;
                if (r.bytes == 0 || a > r.highest)
                    r.highest = a;
                r.bytes++;
            }
            break;
        case 0x01:
            r.ok = 1;
            goto done;
        case 0x02:
            base = (((uint32_t)data[0] << 8) | data[1]) << 4;
            break;
        /* A value of 0x0001 here gives base 0x10000; type 02 reaches the same base with 0x1000. */
        case 0x04:
            base = (((uint32_t)data[0] << 8) | data[1]) << 16;
            break;
        case 0x03:
        case 0x05:
            break;
        default:
            snprintf(r.error, sizeof r.error, "%s:%u: record type %02X", path, lineNo, rec[3]);
            goto done;
        }
    }
    snprintf(r.error, sizeof r.error, "%s: no end-of-file record", path);
done:
    fclose(f);
    return r;
}
