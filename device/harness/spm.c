/* Flash self-programming with the chip's timing (spm.h). */
#include "spm.h"

#include <stddef.h>

#include "avr_flash.h"
#include "sim_avr.h"
#include "sim_cycle_timers.h"
#include "sim_io.h"
#include "sim_regbit.h"

#include "chip.h"
#include "faults.h"

enum {
    /* simavr drops SPMEN this many cycles after an SPMCSR write with no SPM:
       the busy flag is put back just after */
    SIMAVR_SPMEN_TIMEOUT = 4,
    MS_PER_SECOND = 1000,
};

static struct {
    avr_flash_t* flash;
    avr_io_write_t spmcsrWrite;
    void* spmcsrParam;
    int (*flashIoctl)(struct avr_io_t*, uint32_t, void*);
    uint32_t spmCycles; /* one erase or write */

    int spmBusy;   /* an erase or write runs */
    int rwwBusy;   /* the RWW section is not re-enabled yet */
    int rwwWarned; /* reported once per operation */
    SpmStats stats;
} g_Spm;

/* simavr drops SPMEN 4 cycles after an SPMCSR write that no SPM follows
   (and after an SPM the model ignored): while the flash is busy, put it back. */
static avr_cycle_count_t KeepSpmBusy(avr_t* avr, avr_cycle_count_t when, void* param)
{
    (void)when;
    (void)param;
    if (g_Spm.spmBusy)
        avr_regbit_set(avr, g_Spm.flash->selfprgen);
    return 0;
}

/* SPMEN and RWWSB are read-only to the program: keep them as the model says. */
static void SpmcsrWrite(avr_t* avr, avr_io_addr_t addr, uint8_t v, void* param)
{
    (void)param;
    g_Spm.spmcsrWrite(avr, addr, v, g_Spm.spmcsrParam);
    if (g_Spm.rwwBusy)
        avr_regbit_set(avr, g_Spm.flash->rwwsb);
    else
        avr_regbit_clear(avr, g_Spm.flash->rwwsb);
    if (g_Spm.spmBusy) {
        avr_regbit_set(avr, g_Spm.flash->selfprgen);
        avr_cycle_timer_register(avr, SIMAVR_SPMEN_TIMEOUT + 1, KeepSpmBusy, NULL);
    }
}

static avr_cycle_count_t SpmDone(avr_t* avr, avr_cycle_count_t when, void* param)
{
    (void)when;
    (void)param;
    g_Spm.spmBusy = 0;
    avr_regbit_clear(avr, g_Spm.flash->selfprgen);
    avr_regbit_clear(avr, g_Spm.flash->pgers);
    avr_regbit_clear(avr, g_Spm.flash->pgwrt);
    return 0;
}

static int FlashIoctl(struct avr_io_t* io, uint32_t ctl, void* param)
{
    if (ctl != AVR_IOCTL_FLASH_SPM)
        return g_Spm.flashIoctl(io, ctl, param);
    avr_t* avr = ChipAvr();
    avr_flash_t* f = g_Spm.flash;
    uint32_t z = avr->data[R_ZL] | ((uint32_t)avr->data[R_ZH] << 8);
    if (avr->rampz)
        z |= (uint32_t)avr->data[avr->rampz] << 16;
    if (g_Spm.spmBusy) {
        /* The chip ignores SPM until the running operation ends. */
        g_Spm.stats.spmIgnored++;
        ChipEvent(0, "SPM at 0x%05X ignored: flash still busy (SPMCSR 0x%02X)", z, avr->data[f->r_spm]);
        avr_regbit_set(avr, f->selfprgen);
        return 0;
    }
    int enabled = avr_regbit_get(avr, f->selfprgen);
    int erase = enabled && avr_regbit_get(avr, f->pgers);
    int write = enabled && !erase && avr_regbit_get(avr, f->pgwrt);
    int rwwEnable = enabled && !erase && !write && avr_regbit_get(avr, f->rwwsre);
    int result;
    if (erase) {
        /* The chip erases the page Z falls in; simavr erases a page's worth
           of bytes from Z itself. Hand it the page's first address. */
        uint8_t zl = avr->data[R_ZL], zh = avr->data[R_ZH];
        uint16_t aligned = (uint16_t)(z & ~(uint32_t)(f->spm_pagesize - 1));
        avr->data[R_ZL] = (uint8_t)aligned;
        avr->data[R_ZH] = (uint8_t)(aligned >> 8);
        result = g_Spm.flashIoctl(io, ctl, param);
        avr->data[R_ZL] = zl;
        avr->data[R_ZH] = zh;
    } else {
        result = g_Spm.flashIoctl(io, ctl, param);
    }
    if (erase || write) {
        unsigned page = (unsigned)(z / f->spm_pagesize);
        if (erase)
            g_Spm.stats.pageErases++;
        else
            g_Spm.stats.pageWrites++;
        ChipEvent(1, "flash page %u %s", page, erase ? "erased" : "written");
        g_Spm.rwwBusy = 1;
        g_Spm.rwwWarned = 0;
        avr_regbit_set(avr, f->rwwsb);
        if (write)
            FaultsOnPageWrite(page, g_Spm.spmCycles);
        if (g_Spm.spmCycles) {
            g_Spm.spmBusy = 1;
            avr_regbit_set(avr, f->selfprgen);
            avr_cycle_timer_register(avr, g_Spm.spmCycles, SpmDone, NULL);
        }
    } else if (rwwEnable) {
        g_Spm.rwwBusy = 0;
        avr_regbit_clear(avr, f->rwwsb);
    }
    return result;
}

void SpmAttach(double spmMs)
{
    avr_t* avr = ChipAvr();
    avr_flash_t* flash = (avr_flash_t*)ChipFindIo("flash", 0);
    if (!flash)
        ChipFail("simavr's atmega2560 lacks the flash controller");
    g_Spm.flash = flash;
    int spmcsr = AVR_DATA_TO_IO(flash->r_spm);
    g_Spm.spmcsrWrite = avr->io[spmcsr].w.c;
    g_Spm.spmcsrParam = avr->io[spmcsr].w.param;
    if (!g_Spm.spmcsrWrite)
        ChipFail("unexpected simavr: no SPMCSR handler");
    avr->io[spmcsr].w.c = SpmcsrWrite;
    g_Spm.flashIoctl = flash->io.ioctl;
    flash->io.ioctl = FlashIoctl;
    g_Spm.spmCycles = (uint32_t)(spmMs * ChipFrequency() / MS_PER_SECOND);
}

void SpmReset(void)
{
    g_Spm.spmBusy = g_Spm.rwwBusy = 0;
}

void SpmCheckExecution(int inBoot)
{
    if (inBoot || !g_Spm.rwwBusy || g_Spm.rwwWarned)
        return;
    g_Spm.rwwWarned = 1;
    g_Spm.stats.rwwViolations++;
    ChipEvent(0, "code at 0x%05X runs from the RWW section before it was re-enabled: the chip would read garbage",
              ChipPc());
}

void SpmCutWrite(unsigned page, unsigned kept)
{
    avr_t* avr = ChipAvr();
    uint32_t size = g_Spm.flash->spm_pagesize;
    uint32_t start = page * size;
    if (start + size > (uint32_t)avr->flashend + 1 || kept >= size)
        return;
    for (uint32_t i = start + kept; i < start + size; i++)
        avr->flash[i] = 0xFF;
}

const SpmStats* SpmGetStats(void)
{
    return &g_Spm.stats;
}
