// What passes on the line between the updater and the unit's boot loader.
// docs/protocol.md describes the exchange in full. The values come from
// qd_protocol.h, which the boot loader, the emulated unit and the host driver
// read too; here they get their C++ types.
#pragma once

#include "qd_protocol.h"

#include <cstddef>
#include <cstdint>

namespace qd::proto {

// Ready poll: the updater writes the poll byte every POLL_INTERVAL_MS while it
// waits; the boot loader answers the ready byte after a reset.
inline constexpr uint8_t LOADER_POLL_BYTE = QD_POLL_BYTE;
inline constexpr uint8_t LOADER_READY_BYTE = QD_READY_BYTE;
inline constexpr uint32_t POLL_INTERVAL_MS = QD_POLL_INTERVAL_MS;

// Identification.
inline constexpr const char* ID_QUERY = QD_ID_QUERY;
inline constexpr const char* ID_REPLY = QD_ID_REPLY;
inline constexpr int ID_REPLY_LENGTH = sizeof(QD_ID_REPLY) - 1;
inline constexpr uint8_t REPLY_END = QD_REPLY_END;

// Answers of the boot loader.
inline constexpr uint8_t ACK = QD_ACK_BYTE;       // ready, or page accepted
inline constexpr uint8_t RESEND = QD_RESEND_BYTE; // send the page again

// The end command stands where the next page number would.
inline constexpr uint8_t END_BYTE = QD_END_BYTE;

// Bytes of one page: the frame's data, and the unit of the page image.
inline constexpr size_t PAGE_SIZE = QD_PAGE_SIZE;
inline constexpr int MAX_SEND_ATTEMPTS = QD_MAX_SEND_ATTEMPTS;

// Time limits and pauses (milliseconds, minimums for the pauses).
inline constexpr uint32_t PORT_SETTLE_MS = QD_PORT_SETTLE_MS; // after opening the port, before the first poll
inline constexpr uint32_t PURGE_SETTLE_MS = QD_PURGE_SETTLE_MS;
inline constexpr uint32_t PAUSE_AFTER_QUERY_MS = QD_PAUSE_AFTER_QUERY_MS;
inline constexpr uint32_t ID_REPLY_TIMEOUT_MS = QD_ID_REPLY_TIMEOUT_MS;
inline constexpr uint32_t READY_TIMEOUT_MS = QD_READY_TIMEOUT_MS;
inline constexpr uint32_t PAUSE_AFTER_PAGE_NUMBER_MS = QD_PAUSE_AFTER_PAGE_NUMBER_MS;
inline constexpr uint32_t PAUSE_AFTER_PAGE_DATA_MS = QD_PAUSE_AFTER_PAGE_DATA_MS;
inline constexpr uint32_t PAUSE_AFTER_CHECKSUM_MS = QD_PAUSE_AFTER_CHECKSUM_MS;
inline constexpr uint32_t PAGE_ACK_TIMEOUT_MS = QD_PAGE_ACK_TIMEOUT_MS;
inline constexpr uint32_t PAUSE_AFTER_END_MS = QD_PAUSE_AFTER_END_MS;

// Line settings of an update run.
inline constexpr int LINE_BAUD = QD_LINE_BAUD;
inline constexpr char LINE_PARITY = QD_LINE_PARITY;
inline constexpr int LINE_DATA_BITS = QD_LINE_DATA_BITS;
inline constexpr int LINE_STOP_BITS = QD_LINE_STOP_BITS;

} // namespace qd::proto
