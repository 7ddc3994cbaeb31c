/* Faults put on the line on purpose, for the tests: one data byte of a
   chosen page is damaged on its way to the unit, the first K times the page
   is sent, so that the boot loader asks for it again. */
#ifndef QD_HARNESS_FAULTS_H
#define QD_HARNESS_FAULTS_H

#include <stdint.h>

/* The data byte that is damaged, counted from the page's first. */
enum { FAULT_DATA_BYTE = 17 };

/* page < 0: no fault. */
void FaultsInit(long page, int times);
/* The core was reset: the host's stream starts over with a query. */
void FaultsReset(void);
/* Every host byte as its frame starts; returns the byte the unit gets. */
uint8_t FaultsOnHostByte(uint8_t b);
/* Bytes damaged so far. */
uint64_t FaultsInjected(void);

#endif
