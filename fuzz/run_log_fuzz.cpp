// libFuzzer target for the run log's reader: bytes as a log. Checks that
// every line is a record, damaged, or the torn last line, each once; that a
// record written again reads back the same; and that the records written
// again form a log that reads with no problem at all.
#include "core/run_log.h"
#include "fuzz_check.h"

#include <algorithm>
#include <string_view>

namespace {

void Check(bool ok, const char* what)
{
    if (!ok)
        qdfuzz::Broken("run_log_fuzz", what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qd::RunLogContent log = qd::ParseRunLog(text);

    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) +
                         (!text.empty() && text.back() != '\n' ? 1 : 0);
    Check(log.m_Records.size() + log.m_Damaged.size() + (log.m_TornLastLine ? 1 : 0) == lines,
          "a line is counted twice or not at all");
    if (log.m_TornLastLine)
        Check(log.m_TornLastLine->m_Line == lines, "a torn line that is not the last");
    for (size_t i = 0; i < log.m_Damaged.size(); ++i) {
        Check(log.m_Damaged[i].m_Line >= 1 && log.m_Damaged[i].m_Line <= lines, "a damaged line beyond the log");
        Check(i == 0 || log.m_Damaged[i - 1].m_Line < log.m_Damaged[i].m_Line, "damaged lines out of order");
        Check(!log.m_Damaged[i].m_Reason.empty(), "a damaged line without a reason");
    }

    std::string again;
    for (const qd::RunRecord& r : log.m_Records) {
        const std::string line = qd::FormatRunRecord(r);
        Check(line.find('\n') == line.size() - 1, "a record is not one line");
        const auto back = qd::ParseRunRecord(std::string_view(line).substr(0, line.size() - 1));
        Check(back.has_value() && *back == r, "a record does not read back the same");
        again += line;
    }
    const qd::RunLogContent reread = qd::ParseRunLog(again);
    Check(reread.m_Damaged.empty() && !reread.m_TornLastLine, "records written again are not a clean log");
    Check(reread.m_Records == log.m_Records, "records written again read differently");
    return 0;
}
