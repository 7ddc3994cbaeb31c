// What passes on the line between the updater and the unit's boot loader.
// docs/protocol.md describes the exchange in full.
#pragma once

#include <cstdint>

namespace qd::proto {

// Ready poll: the updater writes the poll byte every POLL_INTERVAL_MS while it
// waits; the boot loader answers the ready byte after a reset.
inline constexpr uint8_t LOADER_POLL_BYTE = 0xC0;
inline constexpr uint8_t LOADER_READY_BYTE = 0xD0;
inline constexpr uint32_t POLL_INTERVAL_MS = 500;

// Identification.
inline constexpr const char* ID_QUERY = "$%#Ve4/8-2.11-2560";
inline constexpr const char* ID_REPLY = "VE4/8-2.11-2560";
inline constexpr int ID_REPLY_LENGTH = 15;
inline constexpr uint8_t REPLY_END = 0x0D;

// Answers of the boot loader.
inline constexpr uint8_t ACK = 0x21;    // ready, or page accepted
inline constexpr uint8_t RESEND = 0x40; // send the page again

// The end command stands where the next page number would.
inline constexpr uint8_t END_BYTE = 0xFF;

inline constexpr int PAGE_BYTES = 256;
inline constexpr int MAX_SEND_ATTEMPTS = 5;

// Time limits and pauses (milliseconds, minimums for the pauses).
inline constexpr uint32_t PURGE_SETTLE_MS = 100;
inline constexpr uint32_t PAUSE_AFTER_QUERY_MS = 20;
inline constexpr uint32_t ID_REPLY_TIMEOUT_MS = 3000;
inline constexpr uint32_t READY_TIMEOUT_MS = 2000;
inline constexpr uint32_t PAUSE_AFTER_PAGE_NUMBER_MS = 20;
inline constexpr uint32_t PAUSE_AFTER_PAGE_DATA_MS = 10;
inline constexpr uint32_t PAUSE_AFTER_CHECKSUM_MS = 20;
inline constexpr uint32_t PAGE_ACK_TIMEOUT_MS = 3000;
inline constexpr uint32_t PAUSE_AFTER_END_MS = 20;

// Line settings of an update run.
inline constexpr int LINE_BAUD = 57600;
inline constexpr char LINE_PARITY = 'N';
inline constexpr int LINE_DATA_BITS = 8;
inline constexpr int LINE_STOP_BITS = 1;

} // namespace qd::proto
