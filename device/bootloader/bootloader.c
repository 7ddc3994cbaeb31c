/*
 * Page-mode boot loader of the Corvane Ve4 and Zu8 Interface (ATmega2560 at
 * 16 MHz), written for the emulated unit: it speaks the unit's side of the
 * line exactly as docs/protocol.md and docs/emulated-unit.md describe it.
 *
 * Linked at byte address QD_BOOT_START (0x3E000, the 8 KiB boot section,
 * BOOTSZ = 00; device/CMakeLists.txt gives it). It uses no interrupt: every
 * wait polls the UART and Timer1, so the vector table of the start-up code is
 * never used and IVSEL stays 0 for the application.
 *
 * Line: UART0, 57600 baud 8N1 (U2X, UBRR 34: 57143 baud, -0.8 %). The bytes,
 * texts and sizes of the line are those of qd_protocol.h.
 *
 *   wait     after reset, up to STARTUP_WAIT_MS for the poll byte, answered
 *            once with the ready byte. No poll: the application runs if
 *            page 0 holds code, else the wait goes on for ever. Further
 *            poll bytes before the query are dropped; one is answered again
 *            only after REPOLL_MS without a query, in case the first ready
 *            byte was lost.
 *   query    the identification query -> the reply, its end byte, then the
 *            acknowledge byte.
 *   pages    number (high, low), a page of data, 8-bit sum. Good sum: erase,
 *            fill, write, verify, acknowledge. Bad sum or failed verify:
 *            resend. Page at or above the boot section: the refuse byte
 *            after the whole frame. A gap of FRAME_GAP_MS inside a frame
 *            drops it: resend.
 *   end      the end byte twice in place of a page number: start the
 *            application.
 */
#include <avr/boot.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/wdt.h>
#include <stdint.h>

#include "qd_protocol.h"

#ifndef QD_BOOT_START
#error "QD_BOOT_START (the boot section's byte address) must be given"
#endif
#define FIRST_BOOT_PAGE ((uint16_t)(QD_BOOT_START / SPM_PAGESIZE)) /* 992 */

_Static_assert(SPM_PAGESIZE == QD_PAGE_SIZE, "a frame carries one flash page");

/* UBRR for the line's rate with U2X (8 clocks a bit), rounded: 34 at 16 MHz. */
#define UBRR_U2X ((F_CPU + 4UL * QD_LINE_BAUD) / (8UL * QD_LINE_BAUD) - 1UL)
_Static_assert(QD_LINE_DATA_BITS == 8 && QD_LINE_PARITY == 'N' && QD_LINE_STOP_BITS == 1,
               "UartInit sets 8N1");
_Static_assert(UBRR_U2X <= 0xFF, "UartInit writes UBRR0L only");

/* Timer1 at clk/1024: one tick is 64 us (16 MHz / 1024 = 125 / 8 ticks a
   millisecond), the counter spans 4.19 s. */
#define MS_TO_TICKS(ms) ((uint16_t)((ms) * 125UL / 8UL))
#define STARTUP_WAIT_MS 4000UL
#define REPOLL_MS 1500UL
/* Longer than any pause the host makes inside a frame, shorter than the time
   it waits for the answer: a frame that lost a byte is asked again. */
#define FRAME_GAP_MS 2000UL
_Static_assert(FRAME_GAP_MS > QD_PAUSE_AFTER_PAGE_NUMBER_MS && FRAME_GAP_MS > QD_PAUSE_AFTER_PAGE_DATA_MS &&
                   FRAME_GAP_MS < QD_PAGE_ACK_TIMEOUT_MS,
               "the frame gap lies between the host's pauses and its answer time");
_Static_assert(STARTUP_WAIT_MS * 125UL / 8UL <= 0xFFFFUL, "the start-up wait fits Timer1");
#define STARTUP_WAIT_TICKS MS_TO_TICKS(STARTUP_WAIT_MS)
#define REPOLL_TICKS MS_TO_TICKS(REPOLL_MS)
#define FRAME_GAP_TICKS MS_TO_TICKS(FRAME_GAP_MS)

/* In RAM, not PROGMEM: the boot section lies above 64 KiB, where LPM does
   not reach, and the start-up code copies .data with ELPM for us. */
static const char QUERY[] = QD_ID_QUERY;
static const char IDENT[] = QD_ID_REPLY;
#define QUERY_LEN (sizeof(QUERY) - 1)

static uint8_t g_Page[SPM_PAGESIZE];

static void UartInit(void)
{
    /* U2X and the frame format first: the emulator works out the bit rate
       only when UBRR0L is written, from the bits it sees at that moment. */
    UCSR0A = _BV(U2X0);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
    UBRR0H = 0;
    UBRR0L = UBRR_U2X;
}

static void PutByte(uint8_t b)
{
    while (!(UCSR0A & _BV(UDRE0)))
        ;
    UDR0 = b;
}

static void PutText(const char* text)
{
    while (*text)
        PutByte((uint8_t)*text++);
}

static void TimerRestart(void)
{
    TCNT1 = 0;
}

static uint16_t TimerTicks(void)
{
    return TCNT1;
}

static uint8_t ByteWaiting(void)
{
    return (UCSR0A & _BV(RXC0)) != 0;
}

/* One byte, or -1 when none came within the given ticks of the call. */
static int16_t GetByte(uint16_t ticks)
{
    TimerRestart();
    while (!ByteWaiting())
        if (TimerTicks() >= ticks)
            return -1;
    return UDR0;
}

static uint8_t ApplicationPresent(void)
{
    return pgm_read_word_far(0UL) != 0xFFFF;
}

static void StartApplication(void) __attribute__((noreturn));
static void StartApplication(void)
{
    /* Let the last byte leave, then hand the chip over as reset left it. */
    while (!(UCSR0A & _BV(UDRE0)))
        ;
    boot_spm_busy_wait();
    boot_rww_enable();
    UCSR0B = 0;
    UCSR0A = 0;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UBRR0H = 0;
    UBRR0L = 0;
    TCCR1B = 0;
    TCNT1 = 0;
    RAMPZ = 0;
    __asm__ __volatile__("jmp 0" ::: "memory");
    __builtin_unreachable();
}

/*
 * Waits for the identification query. A partly received query starts over
 * on a wrong character. Returns once all of its characters have come.
 * pollAnswered: a ready byte has already gone out for this run; matched: query
 * characters already taken.
 */
static void AwaitQuery(uint8_t pollAnswered, uint8_t matched)
{
    TimerRestart();
    for (;;) {
        if (!ByteWaiting()) {
            if (TimerTicks() >= STARTUP_WAIT_TICKS) {
                if (!pollAnswered && matched == 0 && ApplicationPresent())
                    StartApplication();
                TCNT1 = STARTUP_WAIT_TICKS; /* hold the count: it must not wrap */
            }
            continue;
        }
        uint8_t b = UDR0;
        if (b == (uint8_t)QUERY[matched]) {
            if (++matched == QUERY_LEN)
                return;
            continue;
        }
        matched = (b == (uint8_t)QUERY[0]) ? 1 : 0;
        if (b == QD_POLL_BYTE && (!pollAnswered || TimerTicks() >= REPOLL_TICKS)) {
            PutByte(QD_READY_BYTE);
            pollAnswered = 1;
            TimerRestart();
        }
    }
}

static void Identify(void)
{
    PutText(IDENT);
    PutByte(QD_REPLY_END);
    PutByte(QD_ACK_BYTE);
}

static uint8_t ProgramPage(uint16_t page)
{
    uint32_t address = (uint32_t)page * SPM_PAGESIZE;
    uint16_t i;

    boot_spm_busy_wait();
    boot_page_erase(address);
    boot_spm_busy_wait();
    for (i = 0; i < SPM_PAGESIZE; i += 2)
        boot_page_fill(address + i, g_Page[i] | ((uint16_t)g_Page[i + 1] << 8));
    boot_page_write(address);
    boot_spm_busy_wait();
    boot_rww_enable();

    for (i = 0; i < SPM_PAGESIZE; i++)
        if (pgm_read_byte_far(address + i) != g_Page[i])
            return QD_RESEND_BYTE;
    return QD_ACK_BYTE;
}

/* What ended the page phase: a new run's poll byte or query, never the end. */
enum { RESTART_POLL, RESTART_QUERY };

/*
 * Takes page frames until the end command (does not return then) or until a
 * byte that cannot begin a frame announces a new run (returns how).
 */
static uint8_t ReceivePages(void)
{
    for (;;) {
        while (!ByteWaiting())
            ;
        uint8_t high = UDR0;
        if (high == QD_POLL_BYTE)
            return RESTART_POLL;
        if (high == (uint8_t)QUERY[0])
            return RESTART_QUERY;

        int16_t low = GetByte(FRAME_GAP_TICKS);
        if (low < 0) {
            PutByte(QD_RESEND_BYTE);
            continue;
        }
        if (high == QD_END_BYTE && low == QD_END_BYTE)
            StartApplication();

        uint8_t sum = 0;
        uint16_t i;
        int16_t b = 0;
        for (i = 0; i < SPM_PAGESIZE; i++) {
            b = GetByte(FRAME_GAP_TICKS);
            if (b < 0)
                break;
            g_Page[i] = (uint8_t)b;
            sum += (uint8_t)b;
        }
        if (b >= 0)
            b = GetByte(FRAME_GAP_TICKS);
        if (b < 0) {
            PutByte(QD_RESEND_BYTE);
            continue;
        }

        uint16_t page = ((uint16_t)high << 8) | (uint8_t)low;
        if (page >= FIRST_BOOT_PAGE)
            PutByte(QD_REFUSE_BYTE);
        else if ((uint8_t)b != sum)
            PutByte(QD_RESEND_BYTE);
        else
            PutByte(ProgramPage(page));
    }
}

int main(void) __attribute__((OS_main));
int main(void)
{
    /* A watchdog reset leaves the watchdog running: stop it before it bites. */
    MCUSR = 0;
    wdt_disable();

    UartInit();
    TCCR1A = 0;
    TCCR1B = _BV(CS12) | _BV(CS10);

    uint8_t pollAnswered = 0;
    uint8_t matched = 0;
    for (;;) {
        AwaitQuery(pollAnswered, matched);
        Identify();
        pollAnswered = 1;
        if (ReceivePages() == RESTART_POLL) {
            PutByte(QD_READY_BYTE);
            matched = 0;
        } else {
            matched = 1; /* the '$' is taken: the rest of the query follows */
        }
    }
}
