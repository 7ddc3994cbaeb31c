/*
 * Turns a run's record into one JSON line and back, and reads a log of such lines piece by piece.
 * ParseRunLog wraps a text in a RunLogReader, whose Next gets bytes through Fill, cuts them at
 * line feeds and hands the lines to ParseRunRecord. Writing and parsing must agree on the names,
 * on which members may be absent and on which go together, or a written record is refused when it
 * is read. The label check and the two describing functions stand apart and only make texts for
 * people.
 */
#include "core/run_log.h"

#include "core/json.h"
#include "core/utf8.h"
#include "core/utc_time.h"

#include <algorithm>

namespace qd {

namespace {

// Index i here and in AdapterField must mean the same field, and the loops that write and read the
// adapter count to 6. A new field needs all four places changed together.
constexpr const char* ADAPTER_FIELDS[] = {"name", "hardware_id", "by_id", "vendor_id", "product_id", "serial"};

std::string* AdapterField(AdapterIdentity& a, int i)
{
    std::string* fields[] = {&a.m_Name, &a.m_HardwareId, &a.m_ById, &a.m_VendorId, &a.m_ProductId, &a.m_Serial};
    return fields[i];
}

// Upper-case digits are refused too, so equal hashes are equal as plain strings.
bool IsSha256Hex(const std::string& s)
{
    if (s.size() != 64)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

std::string FormatRunRecord(const RunRecord& r)
{
    std::string s = "{\"start\":" + JsonQuote(FormatUtcMs(r.m_StartMs)) + ",\"end\":" + JsonQuote(FormatUtcMs(r.m_EndMs));
    auto text = [&s](const char* name, const std::string& value) {
        s += ",\"";
        s += name;
        s += "\":" + JsonQuote(value);
    };
    auto number = [&s](const char* name, int64_t value) {
        s += ",\"";
        s += name;
        s += "\":" + std::to_string(value);
    };
    text("host", r.m_Host);
    text("program", r.m_Program);
    text("program_version", r.m_ProgramVersion);
    text("port", r.m_Port);
    number("unit", r.m_Unit);
    s += r.m_Ok ? ",\"ok\":true" : ",\"ok\":false";
    number("exit_code", r.m_ExitCode);
    text("message", r.m_Message);
    number("page", r.m_Page);
    number("pages", r.m_Pages);
    number("pages_sent", r.m_PagesSent);
    // An absent count differs from a count of 0: it is left out here and comes back as an empty
    // optional. The empty texts below are left out in the same way.
    if (r.m_Resends)
        number("resends", *r.m_Resends);
    number("elapsed_ms", r.m_ElapsedMs);
    if (!r.m_LoaderVersion.empty())
        text("version", r.m_LoaderVersion);
    if (!r.m_Label.empty())
        text("label", r.m_Label);
    if (!r.m_Trace.empty())
        text("trace", r.m_Trace);
    // The expected text decides for the group. An empty reply is still written beside it, because
    // ParseRunRecord refuses "expected" without "reply".
    if (!r.m_Expected.empty()) {
        text("reply", r.m_Reply);
        text("expected", r.m_Expected);
        if (r.m_ReplyCut)
            s += ",\"reply_cut\":true";
    }
    if (r.m_Byte)
        number("byte", *r.m_Byte);
    if (!r.m_Adapter.Empty()) {
        s += ",\"adapter\":{";
        bool first = true;
        // AdapterField hands out pointers that can be written through, so it needs a copy of the
        // const record's adapter. The by-id path has no member in the line and is empty after
        // reading back.
        AdapterIdentity a = r.m_Adapter;
        for (int i = 0; i < 6; ++i) {
            if (AdapterField(a, i)->empty())
                continue;
            s += first ? "\"" : ",\"";
            s += ADAPTER_FIELDS[i];
            s += "\":" + JsonQuote(*AdapterField(a, i));
            first = false;
        }
        s += "}";
    }
    if (!r.m_FirmwareVersion.empty())
        text("firmware_version", r.m_FirmwareVersion);
    if (!r.m_FirmwareFile.empty())
        text("firmware_file", r.m_FirmwareFile);
    if (!r.m_HexSha256.empty())
        text("hex_sha256", r.m_HexSha256);
    if (!r.m_ImageSha256.empty())
        text("image_sha256", r.m_ImageSha256);
    s += "}\n";
    return s;
}

// Fills the record first and judges it afterwards: the lambdas remember the first member that is
// absent or of the wrong type, and one check reports it. The adapter, the times and the rules
// between members follow, so their messages appear only once the basic members are right. Members
// with other names are ignored.
std::optional<RunRecord> ParseRunRecord(std::string_view line, std::string* error)
{
    std::string why;
    auto fail = [&](const std::string& reason) -> std::optional<RunRecord> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const auto v = ParseJson(line, &why);
    if (!v)
        return fail("not JSON: " + why);
    if (!v->IsObject())
        return fail("not a JSON object");

    RunRecord r;
    std::string missing;
    // An optional text may be absent, which leaves the field empty, but one that is present with
    // another type counts as a problem.
    auto text = [&](const char* name, std::string* out, bool required) {
        if (auto s = v->String(name))
            *out = *s;
        else if (required || v->Member(name))
            missing = missing.empty() ? name : missing;
    };
    // Absent, fractional and negative values all fail here. Optional numbers are therefore asked
    // for only after Member has found them.
    auto number = [&](const char* name, int64_t* out) {
        const auto n = v->Integer(name);
        if (n && *n >= 0)
            *out = *n;
        else if (missing.empty())
            missing = name;
    };
    std::string start, end;
    text("start", &start, true);
    text("end", &end, true);
    text("host", &r.m_Host, true);
    text("program", &r.m_Program, true);
    text("program_version", &r.m_ProgramVersion, true);
    text("port", &r.m_Port, true);
    number("unit", &r.m_Unit);
    if (const auto ok = v->Bool("ok"))
        r.m_Ok = *ok;
    else if (missing.empty())
        missing = "ok";
    number("exit_code", &r.m_ExitCode);
    text("message", &r.m_Message, true);
    number("page", &r.m_Page);
    number("pages", &r.m_Pages);
    number("pages_sent", &r.m_PagesSent);
    if (v->Member("resends")) {
        int64_t n = 0;
        number("resends", &n);
        r.m_Resends = n;
    }
    number("elapsed_ms", &r.m_ElapsedMs);
    text("version", &r.m_LoaderVersion, false);
    text("label", &r.m_Label, false);
    text("trace", &r.m_Trace, false);
    text("reply", &r.m_Reply, false);
    text("expected", &r.m_Expected, false);
    if (v->Member("reply_cut")) {
        if (const auto b = v->Bool("reply_cut"))
            r.m_ReplyCut = *b;
        else if (missing.empty())
            missing = "reply_cut";
    }
    if (v->Member("byte")) {
        int64_t n = 0;
        number("byte", &n);
        r.m_Byte = n;
    }
    text("firmware_version", &r.m_FirmwareVersion, false);
    text("firmware_file", &r.m_FirmwareFile, false);
    text("hex_sha256", &r.m_HexSha256, false);
    text("image_sha256", &r.m_ImageSha256, false);
    if (!missing.empty())
        return fail("no \"" + missing + "\" of the right type");

    if (const JsonValue* a = v->Member("adapter")) {
        if (!a->IsObject())
            return fail("\"adapter\" is not an object");
        for (int i = 0; i < 6; ++i) {
            if (const auto s = a->String(ADAPTER_FIELDS[i]))
                *AdapterField(r.m_Adapter, i) = *s;
            else if (a->Member(ADAPTER_FIELDS[i]))
                return fail(std::string("\"adapter\".\"") + ADAPTER_FIELDS[i] + "\" is not a string");
        }
    }
    const auto startMs = ParseUtcMs(start);
    const auto endMs = ParseUtcMs(end);
    if (!startMs || !endMs)
        return fail("\"start\" and \"end\" need the form 2026-12-14T10:28:07.221Z");
    r.m_StartMs = *startMs;
    r.m_EndMs = *endMs;
    // For example, "ok":true with "exit_code":3 is refused, and so is "ok":false with 0.
    if (r.m_Ok != (r.m_ExitCode == 0))
        return fail("\"ok\" and \"exit_code\" disagree");
    // A reply is carried with what was expected, or not at all.
    if ((v->Member("reply") != nullptr) != !r.m_Expected.empty() || (r.m_ReplyCut && r.m_Expected.empty()))
        return fail("\"reply\" and \"expected\" go together");
    if ((!r.m_HexSha256.empty() && !IsSha256Hex(r.m_HexSha256)) ||
        (!r.m_ImageSha256.empty() && !IsSha256Hex(r.m_ImageSha256)))
        return fail("a SHA-256 needs 64 lower-case hex digits");
    return r;
}

RunLogContent ParseRunLog(std::string_view text)
{
    RunLogContent c;
    size_t at = 0;
    // Once the text is used up, n is 0, which the reader takes as the end of the log.
    RunLogReader reader([&text, &at](char* buffer, size_t capacity) -> long long {
        const size_t n = std::min(capacity, text.size() - at);
        std::copy_n(text.data() + at, n, buffer);
        at += n;
        return static_cast<long long>(n);
    });
    RunLogReader::Entry e;
    while (reader.Next(&e)) {
        // Next sets only the part of the entry that its kind names. Moving that part out is fine,
        // as it is assigned afresh before it is used again.
        switch (e.m_Kind) {
        case RunLogReader::Entry::Kind::Record: c.m_Records.push_back(std::move(e.m_Record)); break;
        case RunLogReader::Entry::Kind::Damaged: c.m_Damaged.push_back(std::move(e.m_Problem)); break;
        case RunLogReader::Entry::Kind::Torn: c.m_TornLastLine = std::move(e.m_Problem); break;
        }
    }
    return c;
}

RunLogReader::RunLogReader(ReadFn read) : m_Read(std::move(read)) {}

void RunLogReader::Fill()
{
    // What was taken goes first, so the buffer holds one piece and one line.
    m_Buffer.erase(0, m_Pos);
    m_Pos = 0;
    constexpr size_t PIECE = 64 * 1024;
    const size_t old = m_Buffer.size();
    // The buffer grows by a full piece for the read and is then cut back to what arrived, so a
    // short read leaves no stray zero bytes behind the text.
    m_Buffer.resize(old + PIECE);
    const long long n = m_Read(m_Buffer.data() + old, PIECE);
    m_Buffer.resize(old + static_cast<size_t>(n > 0 ? n : 0));
    if (n <= 0) {
        // A failed read also counts as the end, so Next does not try to read again.
        m_End = true;
        m_Failed = n < 0;
    }
}

// Loops until one entry is settled. The order of the checks matters: refill first, then failure,
// then a pending line that was not JSON, then the plain end, and only then the search for the next
// line.
bool RunLogReader::Next(Entry* e)
{
    using Kind = Entry::Kind;
    for (;;) {
        // Refilling before the pending line is looked at is what lets the code below tell whether
        // anything follows it.
        if (m_Pos >= m_Buffer.size() && !m_End) {
            Fill();
            continue;
        }
        // After a failed read neither a pending line nor an unfinished one is reported, since
        // nobody can tell what would have followed.
        if (m_Failed)
            return false;
        // A line that is not JSON is a write cut short only when it is the last.
        if (m_NotJson) {
            // A single further byte is enough to make the pending line damaged. It is torn only
            // when the log ends right after its line feed.
            e->m_Kind = m_Pos < m_Buffer.size() ? Kind::Damaged : Kind::Torn;
            e->m_Problem = std::move(*m_NotJson);
            m_NotJson.reset();
            return true;
        }
        // While an overlong line is being skipped the buffer may be empty at the end; that line
        // still has to be reported as torn below.
        if (m_Pos >= m_Buffer.size() && !m_Skipping)
            return false;
        const size_t lf = m_Buffer.find('\n', m_Pos);
        if (lf == std::string::npos) {
            // Without a line feed the last line is torn even if its text would parse as a full
            // record.
            if (m_End) {
                e->m_Kind = Kind::Torn;
                e->m_Problem = RunLogProblem{++m_Line, "it has no line feed at its end"};
                m_Buffer.clear();
                m_Pos = 0;
                m_Skipping = false;
                return true;
            }
            // Drops what is held of an overlong line, and each further piece until a line feed
            // turns up. This keeps the memory bounded, while m_Line still counts the line once.
            if (m_Skipping || m_Buffer.size() - m_Pos > MAX_RUN_LOG_LINE) {
                m_Skipping = true;
                m_Buffer.clear();
                m_Pos = 0;
            }
            Fill();
            continue;
        }
        const std::string_view line(m_Buffer.data() + m_Pos, lf - m_Pos);
        m_Pos = lf + 1;
        ++m_Line;
        // After skipping, `line` is only the tail of the long line and may be short, so its size
        // alone would not show that it is damaged.
        if (m_Skipping || line.size() > MAX_RUN_LOG_LINE) {
            m_Skipping = false;
            e->m_Kind = Kind::Damaged;
            e->m_Problem = RunLogProblem{m_Line, "it is longer than " + std::to_string(MAX_RUN_LOG_LINE) + " bytes"};
            return true;
        }
        std::string why;
        if (auto record = ParseRunRecord(line, &why)) {
            e->m_Kind = Kind::Record;
            e->m_Record = std::move(*record);
            return true;
        }
        // ParseRunRecord says "not JSON" first of all for a line that is none.
        if (why.rfind("not JSON", 0) == 0) {
            // The verdict waits for the next turn of the loop, which finds out whether more bytes
            // follow.
            m_NotJson = RunLogProblem{m_Line, why};
            continue;
        }
        // JSON that is not a record is damaged even on the last line, as a write cut short would
        // not leave complete JSON with its line feed.
        e->m_Kind = Kind::Damaged;
        e->m_Problem = RunLogProblem{m_Line, why};
        return true;
    }
}

// The reasons have no subject, so the caller puts one before them. They are checked in order and
// the first that applies is returned.
std::string LabelProblem(std::string_view label)
{
    if (label.empty())
        return "needs a text: the unit's label";
    // The limit counts bytes, not characters: 33 letters of two bytes each make 66 and are
    // refused.
    if (label.size() > MAX_LABEL_LENGTH)
        return "is longer than " + std::to_string(MAX_LABEL_LENGTH) + " bytes";
    for (size_t i = 0; i < label.size();) {
        const unsigned char c = static_cast<unsigned char>(label[i]);
        if (c < 0x20 || c == 0x7F)
            return "holds a control character";
        if (c < 0x80) {
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const size_t n = Utf8Length(label, i, &cp);
        if (n == 0)
            return "is not UTF-8 text";
        // In UTF-8 these control characters take two bytes, the first being 0xC2, so the test of
        // single bytes above does not see them.
        if (cp >= 0x80 && cp <= 0x9F)
            return "holds a control character";
        i += n;
    }
    return std::string();
}

std::string DescribeTornLine(const std::string& logName, const RunLogProblem& p)
{
    return "warning: " + logName + ": the last line (" + std::to_string(p.m_Line) + ") was cut short and is skipped: " +
           p.m_Reason;
}

std::string DescribeDamagedLine(const std::string& logName, const RunLogProblem& p)
{
    return logName + ": line " + std::to_string(p.m_Line) + " is not a record and is skipped: " + p.m_Reason;
}

} // namespace qd
