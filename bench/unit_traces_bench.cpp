// What a station's trace kept unit by unit costs: 120 whole 255-page
// updates (about twice what the 16 MiB budget holds) recorded into their
// units' sections while the writer thread rebuilds and writes the whole file
// every 100 ms, dropping the oldest units. Prints the time each record call
// took (mean, 99th percentile, most), the writer's passes (how many, mean
// and most, each the text rebuilt and written through the safe writer), the
// file's size and the units dropped.
//   unit_traces_bench [FILE]   (default: a file in the temporary folder)
#include "core/unit_traces.h"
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
        argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "unit_traces_bench.trace").string();
    constexpr int UNITS = 120;
    constexpr int PAGES = 255;
    qd::UnitTraces traces;
    qd::WireTraceFile file(traces, path, 100);
    file.Start();
    std::vector<double> ns;
    std::vector<uint8_t> frame(2 + 256 + 1);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 31);
    const uint8_t ready = 0xd0, ok = 0x21;
    const std::string port = "/dev/ttyUSB0";
    const auto start = Clock::now();
    for (int unit = 1; unit <= UNITS; ++unit) {
        auto section = traces.Begin(port, unit);
        qd::WireTrace& t = qd::UnitTraces::Trace(*section);
        auto timed = [&ns](auto&& record) {
            const auto t0 = Clock::now();
            record();
            ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
        };
        timed([&] { t.RecordBytes(t.NowUs(), port, qd::TraceKind::Rx, &ready, 1); });
        for (int page = 0; page < PAGES; ++page) {
            timed([&] { t.RecordBytes(t.NowUs(), port, qd::TraceKind::Tx, frame.data(), frame.size()); });
            for (int k = 0; k < 3; ++k)
                timed([&] { t.RecordFields(t.NowUs(), port, qd::TraceKind::Pause, {{"asked_ms", "5"}, {"taken_us", "5061"}}); });
            timed([&] { t.RecordBytes(t.NowUs(), port, qd::TraceKind::Rx, &ok, 1); });
        }
        traces.End(*section, "updated");
    }
    const double recordMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const auto f0 = Clock::now();
    const bool written = file.Finish().Ok();
    const double finishMs = std::chrono::duration<double, std::milli>(Clock::now() - f0).count();
    std::sort(ns.begin(), ns.end());
    double sum = 0;
    for (double v : ns)
        sum += v;
    std::printf("record calls: %zu, mean %.0f ns, p99 %.0f ns, most %.0f ns\n", ns.size(), sum / ns.size(),
                ns[ns.size() * 99 / 100], ns.back());
    std::printf("recording %d units took %.0f ms; the last whole write (Finish) %.1f ms; written: %s\n", UNITS,
                recordMs, finishMs, written ? "yes" : "no");
    std::printf("file %ju bytes, units dropped %ju of %d\n",
                static_cast<uintmax_t>(std::filesystem::file_size(path)),
                static_cast<uintmax_t>(traces.DroppedUnits()), UNITS);
    std::filesystem::remove(path);
    return written ? 0 : 1;
}
