/*
 * Test program for the harness itself, not for the unit: it breaks on
 * purpose the rules that simavr alone would let pass, so that the tests can
 * see the harness catch them.
 *   - it gives a second page erase while the first is still running (the
 *     chip ignores it: spm_ignored),
 *   - it reads the UART slowly (one byte every 2 ms, 11 byte times), so a
 *     burst from the host overruns the receiver (overruns), echoing what it
 *     did get.
 * Linked at the boot section like the boot loader (SPM works only there).
 */
#include <avr/boot.h>
#include <avr/io.h>
#include <util/delay.h>

/* Between two reads of the UART: 11 byte times at 57600 baud, so that a
   burst overruns the receiver. */
#define READ_INTERVAL_MS 2

int main(void)
{
    boot_page_erase(100UL * SPM_PAGESIZE);
    boot_page_erase(101UL * SPM_PAGESIZE); /* too early: the chip ignores it */
    boot_spm_busy_wait();
    boot_rww_enable();

    UCSR0A = _BV(U2X0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
    UBRR0H = 0;
    UBRR0L = 34;
    for (;;) {
        if (UCSR0A & _BV(RXC0)) {
            uint8_t b = UDR0;
            while (!(UCSR0A & _BV(UDRE0)))
                ;
            UDR0 = b;
        }
        _delay_ms(READ_INTERVAL_MS);
    }
}
