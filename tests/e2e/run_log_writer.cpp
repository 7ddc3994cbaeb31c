// Appends records to a run log the way a program does, for the end-to-end
// tests: run_log_writer LOG WRITER COUNT. Record n of writer w has port
// "writer-w" and unit n; every third fails; the fields vary (an adapter or
// none, resends or none, text with quotes, line breaks and UTF-8).
#include "core/run_log.h"
#include "core/sha256.h"
#include "platform/run_log_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: run_log_writer LOG WRITER COUNT\n");
        return 2;
    }
    const std::string log = argv[1];
    const int writer = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    for (int n = 1; n <= count; ++n) {
        qd::RunRecord r;
        r.m_Port = "writer-" + std::to_string(writer);
        r.m_Unit = n;
        r.m_Ok = n % 3 != 0;
        r.m_ExitCode = r.m_Ok ? 0 : (n % 2 ? 10 : 14);
        r.m_Message = r.m_Ok ? "The Corvane Qd Interface was successfully updated."
                             : "No \"response\" from the unit.\nCheck the cable \xE2\x80\x94 then retry.";
        r.m_Pages = 255;
        r.m_PagesSent = r.m_Ok ? 255 : n % 255;
        r.m_Page = r.m_Ok ? 255 : r.m_PagesSent + 1;
        if (n % 2)
            r.m_Resends = n % 4;
        r.m_ElapsedMs = 20000 + n;
        if (n % 5)
            r.m_LoaderVersion = "QD-BL 1." + std::to_string(n % 3);
        if (n % 4 == 0) {
            r.m_Adapter.m_Name = "FT232R USB UART";
            r.m_Adapter.m_VendorId = "0403";
            r.m_Adapter.m_ProductId = "6001";
            r.m_Adapter.m_Serial = "A" + std::to_string(n);
        }
        r.m_FirmwareVersion = n % 7 ? "5.01" : "5.02";
        r.m_FirmwareFile = "Qd_Interface.hex";
        r.m_HexSha256 = qd::Sha256Hex(r.m_FirmwareVersion);
        r.m_ImageSha256 = qd::Sha256Hex("image " + r.m_FirmwareVersion);
        r.m_Host = "bench";
        r.m_Program = "run_log_writer";
        r.m_ProgramVersion = "1";
        r.m_StartMs = 1797244087221LL + n * 60000LL;
        r.m_EndMs = r.m_StartMs + r.m_ElapsedMs;
        const qd::RunLogWriteResult w = qd::AppendRunLogLine(log, qd::FormatRunRecord(r));
        if (!w.Ok()) {
            std::fprintf(stderr, "run_log_writer: record %d not written: %s\n", n, w.Reason().c_str());
            return 1;
        }
    }
    return 0;
}
