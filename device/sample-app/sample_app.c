/*
 * Sample firmware of the Corvane Qd Interface for the demo and the emulated
 * unit's tests: once started, it says who it is on UART0 (57600 8N1) and
 * says it again every second, so that a program that opens the line late
 * still hears it.
 */
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <util/delay.h>

#ifndef QD_SAMPLE_VERSION
#define QD_SAMPLE_VERSION "1.2.0"
#endif

/* The banner again after this long, for a host that opened the line late. */
#define BANNER_INTERVAL_MS 1000

static const char BANNER[] PROGMEM = "Qd sample firmware " QD_SAMPLE_VERSION "\r\n";

static void UartInit(void)
{
    /* Rate bits before UBRR0: the emulator takes the rate at the UBRR0L write. */
    UCSR0A = _BV(U2X0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(TXEN0);
    UBRR0H = 0;
    UBRR0L = 34;
}

static void PutText(const char* text)
{
    char c;
    while ((c = pgm_read_byte(text++)) != 0) {
        while (!(UCSR0A & _BV(UDRE0)))
            ;
        UDR0 = (uint8_t)c;
    }
}

int main(void)
{
    UartInit();
    for (;;) {
        PutText(BANNER);
        _delay_ms(BANNER_INTERVAL_MS);
    }
}
