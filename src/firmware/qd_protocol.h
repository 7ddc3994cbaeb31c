/*
 * The values of the line protocol between the updater and the unit's boot
 * loader, in one place: the bytes, texts, sizes and times both ends use.
 * docs/protocol.md describes the exchange they belong to.
 *
 * Plain C macros, so that every reader takes them from here: the boot loader
 * (avr-gcc), the emulated unit's harness (C), the updater (C++, through
 * firmware/protocol.h) and the Python host driver in device/tools, which
 * parses this file (qd_protocol.py). Keep each value a decimal or hex integer,
 * a character or a string literal without escapes: the parser reads nothing
 * else, and its test compares what it reads with what a C compiler sees.
 */
#ifndef QD_PROTOCOL_H
#define QD_PROTOCOL_H

/* Ready poll: the updater writes the poll byte every QD_POLL_INTERVAL_MS
   while it waits; the boot loader answers the ready byte after a reset. */
#define QD_POLL_BYTE 0xC0
#define QD_READY_BYTE 0xD0
#define QD_POLL_INTERVAL_MS 500

/* Identification: the query, then the boot loader's reply and its end. */
#define QD_ID_QUERY "$%#Ve4/8-2.11-2560"
#define QD_ID_REPLY "VE4/8-2.11-2560"
#define QD_REPLY_END 0x0D

/* Answers of the boot loader: ready or page accepted; send the page again.
   Our boot loader refuses a page in its own section with QD_REFUSE_BYTE,
   which the updater, like any other byte, takes as an invalid answer. */
#define QD_ACK_BYTE 0x21
#define QD_RESEND_BYTE 0x40
#define QD_REFUSE_BYTE 0x3F

/* A page frame: number (high, low), QD_PAGE_SIZE data bytes, 8-bit sum.
   The end command is QD_END_BYTE twice where the next page number would
   stand. */
#define QD_PAGE_SIZE 256
#define QD_END_BYTE 0xFF
/* The transfer sends at most this many pages (page numbers 0 to 254). */
#define QD_MAX_SENDABLE_PAGES 255
/* Sends of one page, the first included, before the updater gives up. */
#define QD_MAX_SEND_ATTEMPTS 5

/* The updater's time limits and pauses (milliseconds, minimums for the
   pauses). */
#define QD_PORT_SETTLE_MS 200
#define QD_PURGE_SETTLE_MS 100
#define QD_PAUSE_AFTER_QUERY_MS 20
#define QD_ID_REPLY_TIMEOUT_MS 3000
#define QD_READY_TIMEOUT_MS 2000
#define QD_PAUSE_AFTER_PAGE_NUMBER_MS 20
#define QD_PAUSE_AFTER_PAGE_DATA_MS 10
#define QD_PAUSE_AFTER_CHECKSUM_MS 20
#define QD_PAGE_ACK_TIMEOUT_MS 3000
#define QD_PAUSE_AFTER_END_MS 20

/* Line settings of an update run: 57600 baud, 8N1. */
#define QD_LINE_BAUD 57600
#define QD_LINE_DATA_BITS 8
#define QD_LINE_PARITY 'N'
#define QD_LINE_STOP_BITS 1

#endif
