// The run log: one JSON line per unit's result, appended and never rewritten,
// so that which firmware went into which unit, when, on which bench and why
// a unit failed can be answered later. docs/qd-update-log.schema.json is the
// line's schema; docs/qd-update.md explains the fields. This file turns a
// record into its line and a log's text back into records; the appending
// itself is the platform's (platform/run_log_file.h).
#pragma once

#include "core/adapter_identity.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

struct RunRecord {
    // The --json result's fields.
    std::string m_Port;               // as given
    int64_t m_Unit = 1;               // 1, 2, ... per port
    bool m_Ok = false;
    int64_t m_ExitCode = 0;           // 0 exactly when m_Ok
    std::string m_Message;            // what a user saw, lines apart by '\n'
    int64_t m_Page = 0;               // the page being sent when the run ended; 0 before the pages
    int64_t m_Pages = 0;              // pages of the image
    int64_t m_PagesSent = 0;          // pages the unit accepted
    std::optional<int64_t> m_Resends; // pages sent again, where the run counted them
    int64_t m_ElapsedMs = 0;          // opening the port to the end
    std::string m_LoaderVersion;      // the boot loader's answer ("version"); empty when it never answered
    std::string m_Label;              // the unit's label (a lone run's --label); empty: none
    // The wire trace that holds the unit's exchange (the file as named; in a
    // station's trace, the section of its port and unit); empty: none.
    std::string m_Trace;
    // A wrong identification: what the unit answered ("reply") and what was
    // expected ("expected", empty when no reply is carried); "reply_cut":
    // the unit said more than the reply holds.
    std::string m_Reply;
    std::string m_Expected;
    bool m_ReplyCut = false;
    std::optional<int64_t> m_Byte;    // the unit's unexpected byte that ended the run ("byte")
    // What the system knows of the adapter, each field only when known (the
    // `adapter` object of qd-update --json; the by-id link by its name).
    AdapterIdentity m_Adapter;
    // What went in, where and by what.
    std::string m_FirmwareVersion; // the description's version line; empty when unknown
    std::string m_FirmwareFile;    // the HEX file as named
    std::string m_HexSha256;       // 64 hex digits; empty when the file could not be read
    std::string m_ImageSha256;     // of the page image; empty when none was built
    std::string m_Host;
    std::string m_Program;         // "qd-update", "station"
    std::string m_ProgramVersion;
    int64_t m_StartMs = 0; // UTC, milliseconds since the Unix epoch
    int64_t m_EndMs = 0;

    bool operator==(const RunRecord&) const = default;
};

// The record as one JSON line, line feed included.
std::string FormatRunRecord(const RunRecord& record);

// One line's record; none (and why in `error`) when the line is not JSON or
// not a record.
std::optional<RunRecord> ParseRunRecord(std::string_view line, std::string* error = nullptr);

struct RunLogProblem {
    size_t m_Line = 0;    // from 1
    std::string m_Reason; // "not JSON: ... at byte 12", "no \"exit_code\""
};

struct RunLogContent {
    std::vector<RunRecord> m_Records;      // in the order of the log
    std::vector<RunLogProblem> m_Damaged;  // lines before the last that are not records
    // The last line, when it has no line feed or is not JSON: a write cut
    // short (a power cut); skipped with a warning rather than an error.
    std::optional<RunLogProblem> m_TornLastLine;
};

RunLogContent ParseRunLog(std::string_view text);

// A line longer than this is no record: it is skipped as damaged without
// being held whole.
inline constexpr size_t MAX_RUN_LOG_LINE = 1 << 20;

// A log read piece by piece, one line at a time: what it holds in memory is
// a piece of the file and one line, however long the log is. The same rules
// as ParseRunLog: a last line without its line feed, or a last line that is
// not JSON, is torn; any other line that is not a record is damaged.
class RunLogReader {
public:
    // `read` fills at most `capacity` bytes and returns how many; 0 at the
    // end of the log, -1 when it cannot be read.
    using ReadFn = std::function<long long(char* buffer, size_t capacity)>;
    explicit RunLogReader(ReadFn read);

    struct Entry {
        enum class Kind { Record, Damaged, Torn };
        Kind m_Kind = Kind::Record;
        RunRecord m_Record;      // a record
        RunLogProblem m_Problem; // a damaged or torn line
    };
    // The next line's entry; false at the end of the log (or when reading failed).
    bool Next(Entry* entry);
    // Reading failed before the end; Next gave false.
    bool Failed() const { return m_Failed; }

private:
    void Fill();

    ReadFn m_Read;
    std::string m_Buffer;
    size_t m_Pos = 0;
    size_t m_Line = 0;
    bool m_End = false;
    bool m_Failed = false;
    bool m_Skipping = false;                  // inside a line too long to hold
    std::optional<RunLogProblem> m_NotJson;   // damaged if another line follows, else torn
};

// A unit's label as a person or a scanner types it: empty when it will do,
// else why not ("is longer than 64 characters", "holds a control
// character"). At most MAX_LABEL_LENGTH bytes of valid UTF-8 with no control
// characters (C0, DEL, C1), not empty.
inline constexpr size_t MAX_LABEL_LENGTH = 64;
std::string LabelProblem(std::string_view label);

// One line for a person about a torn last line or a damaged line.
std::string DescribeTornLine(const std::string& logName, const RunLogProblem& problem);
std::string DescribeDamagedLine(const std::string& logName, const RunLogProblem& problem);

} // namespace qd
