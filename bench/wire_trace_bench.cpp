// What the wire trace costs the thread of a transfer: the events of one
// whole 255-page update (a poll byte every 500 ms for a few seconds, the
// identification, each page frame with its answer and its pauses) recorded
// into a WireTrace while the writer thread writes the file every 100 ms.
// Prints the time each record call took (mean, 99th percentile, most) and
// the sum for one update, against the update's measured 21 s.
//   wire_trace_bench [FILE]   (default: a file in the temporary folder)
#include "core/wire_trace.h"
#include "platform/wire_trace_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

int main(int argc, char** argv)
{
    const std::string path =
        argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "wire_trace_bench.trace").string();
    constexpr int UPDATES = 20;
    constexpr int PAGES = 255;
    constexpr double UPDATE_MS = 20999; // the full image's whole run (docs/qd-update-development.md)

    std::vector<double> ns;
    qd::WireTrace trace(qd::WIRE_TRACE_DEFAULT_CAP * 4);
    qd::WireTraceFile file(trace, path, 100);
    file.Start();
    auto timed = [&ns](auto&& record) {
        const auto t0 = Clock::now();
        record();
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    };
    const std::string port = "/dev/ttyUSB0";
    std::vector<uint8_t> frame(2 + 256 + 1);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 31);
    const uint8_t poll = 0x1b, ready = 0xd0, ok = 0x21;
    // record: into the trace; otherwise the same lines are only formatted,
    // which shows what the loaded machine's scheduling adds on its own.
    size_t formatted = 0;
    auto run = [&](bool record) {
        auto bytes = [&](qd::TraceKind kind, const uint8_t* data, size_t n) {
            timed([&] {
                if (record) {
                    trace.RecordBytes(trace.NowUs(), port, kind, data, n);
                } else {
                    qd::TraceEvent e{trace.NowUs(), port, kind, std::vector<uint8_t>(data, data + n), {}};
                    formatted += qd::FormatTraceEvent(e).size();
                }
            });
        };
        auto fields = [&](qd::TraceKind kind, const char* asked, const char* taken) {
            timed([&] {
                if (record) {
                    trace.RecordFields(trace.NowUs(), port, kind, {{"asked_ms", asked}, {"taken_us", taken}});
                } else {
                    qd::TraceEvent e{trace.NowUs(), port, kind, {}, {{"asked_ms", asked}, {"taken_us", taken}}};
                    formatted += qd::FormatTraceEvent(e).size();
                }
            });
        };
        for (int u = 0; u < UPDATES; ++u) {
            for (int p = 0; p < 10; ++p) {
                bytes(qd::TraceKind::Tx, &poll, 1);
                fields(qd::TraceKind::Wait, "500", "500081");
            }
            bytes(qd::TraceKind::Rx, &ready, 1);
            for (int page = 0; page < PAGES; ++page) {
                bytes(qd::TraceKind::Tx, frame.data(), frame.size());
                for (int k = 0; k < 3; ++k)
                    fields(qd::TraceKind::Pause, "5", "5061");
                bytes(qd::TraceKind::Rx, &ok, 1);
            }
        }
    };
    run(true);
    const qd::SafeWriteResult written = file.Finish();
    std::filesystem::remove(path);
    if (!written.Ok()) {
        std::fprintf(stderr, "wire_trace_bench: the trace file was not written: %s\n", written.Reason().c_str());
        return 1;
    }
    const size_t calls = ns.size();
    std::vector<double> recorded;
    recorded.swap(ns);
    run(false);
    const std::vector<double> formatOnly = ns;

    auto show = [](const char* what, std::vector<double> v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        std::sort(v.begin(), v.end());
        std::printf("%s: mean %.0f ns, median %.0f ns, 99th percentile %.0f ns, most %.0f ns\n", what, sum / v.size(),
                    v[v.size() / 2], v[v.size() * 99 / 100], v.back());
        return sum;
    };
    std::printf("events recorded: %zu (%d updates of %d pages)\n", calls, UPDATES, PAGES);
    const double sum = show("per record call", recorded);
    show("per format only", formatOnly);
    const double perUpdateUs = sum / UPDATES / 1000;
    std::printf("per update: %.0f us on the transfer's thread, %.4f %% of a %.0f ms update\n", perUpdateUs,
                perUpdateUs / 10 / UPDATE_MS, UPDATE_MS);
    return 0;
}
