// What qd-update --report costs in memory and time on large logs. Each case
// writes its log, then reads it with the report in a child process of its
// own, so that the child's peak resident memory is the report's alone.
// Prints, per case: the log's size, the report's wall time and its peak
// resident memory, and the memory as a share of the log.
//   run_report_bench [FOLDER]   (default: the temporary folder)
//
// Cases:
//   junk-40MB      a 40 MB log of short lines that are no records (each one
//                  is a damaged line: named for the first ten, then counted)
//   versions-80k   80,000 records, each with a firmware version of its own
//                  (the firmware table has 80,000 rows)
//   records-200k   200,000 records of five versions, as a long year's log
//   csv-200k       the same log as CSV
//   failed-200k    the same log, --failed (one in ten failed)
#include "cli/report_command.h"
#include "core/run_log.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

qd::RunRecord Record(int64_t i, const std::string& version)
{
    qd::RunRecord r;
    r.m_Port = "/dev/ttyUSB" + std::to_string(i % 16);
    r.m_Unit = 1 + i / 16;
    r.m_Ok = i % 10 != 3;
    r.m_ExitCode = r.m_Ok ? 0 : 11;
    r.m_Message = r.m_Ok ? "Corvane Qd Interface firmware successfully updated"
                         : "Invalid version response from the Corvane Qd Interface. (expected \"VE4/8-2.11-2560\", got "
                           "\"VE4/8-2.10-2560\")\n\nFirmware update terminated.\n\nIf some of the hex file was "
                           "transferred, the firmware in the Corvane Qd Interface may be corrupt.";
    r.m_Pages = r.m_PagesSent = 255;
    r.m_ElapsedMs = 21000;
    r.m_LoaderVersion = "VE4/8-2.11-2560";
    r.m_Label = "SN-" + std::to_string(100000 + i);
    r.m_FirmwareVersion = version;
    r.m_FirmwareFile = "Qd_Interface.hex";
    r.m_Host = "bench-2";
    r.m_Program = "qd-update";
    r.m_ProgramVersion = "2.0.0.41";
    r.m_EndMs = 1797206400000 + i * 30000;
    r.m_StartMs = r.m_EndMs - 21000;
    return r;
}

void WriteLog(const std::string& path, int64_t records, bool distinctVersions, size_t junkBytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    for (size_t written = 0; written < junkBytes; written += 4)
        std::fputs("xyz\n", f);
    for (int64_t i = 0; i < records; ++i) {
        const std::string version = distinctVersions ? "5." + std::to_string(i) : "5.0" + std::to_string(i % 5);
        std::fputs(qd::FormatRunRecord(Record(i, version)).c_str(), f);
    }
    std::fclose(f);
}

struct Figures {
    double seconds = 0;
    long peakKiB = 0;
    int code = -1;
};

// The report in a child, its output to /dev/null; the child's own peak memory.
Figures ReportInChild(const std::string& log, bool csv, bool failed)
{
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* null = std::fopen("/dev/null", "w");
        qd::cli::ReportRequest request;
        request.m_Logs = {log};
        request.m_Csv = csv;
        request.m_Failed = failed;
        request.m_Filter.m_FailedOnly = failed;
        _exit(qd::cli::RunReport(request, null, null));
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.peakKiB = usage.ru_maxrss;
    f.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    struct Case {
        const char* name;
        int64_t records;
        bool distinct;
        size_t junk;
        bool csv;
        bool failed;
    };
    const Case CASES[] = {
        {"junk-40MB", 0, false, 40u << 20, false, false},
        {"versions-80k", 80000, true, 0, false, false},
        {"records-200k", 200000, false, 0, false, false},
        {"csv-200k", 200000, false, 0, true, false},
        {"failed-200k", 200000, false, 0, false, true},
    };
    std::printf("%-14s %10s %9s %10s %8s %5s\n", "CASE", "LOG MB", "TIME s", "PEAK MB", "PEAK/LOG", "EXIT");
    std::string lastLog;
    for (const Case& c : CASES) {
        const std::string log = (folder / (std::string("run_report_bench-") + c.name + ".log")).string();
        const bool reuse = c.records == 200000 && !lastLog.empty();
        const std::string path = reuse ? lastLog : log;
        if (!reuse)
            WriteLog(path, c.records, c.distinct, c.junk);
        if (c.records == 200000)
            lastLog = path;
        const double mb = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
        const Figures f = ReportInChild(path, c.csv, c.failed);
        std::printf("%-14s %10.1f %9.2f %10.1f %8.2f %5d\n", c.name, mb, f.seconds, f.peakKiB / 1024.0,
                    f.peakKiB / 1024.0 / mb, f.code);
        if (!reuse && c.records != 200000)
            std::filesystem::remove(path);
    }
    if (!lastLog.empty())
        std::filesystem::remove(lastLog);
    return 0;
}
