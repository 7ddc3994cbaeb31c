// In-memory conversion throughput (Google Benchmark). Figures only.
#include "firmware/page_image.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

// 16-byte data records from 0 up to (not including) end, with segment
// records at every 64 KiB when the data goes above it.
std::string MakeHex(uint32_t end, unsigned perRecord, const char* eol)
{
    // A fixed seed gives the same data bytes on every run, so figures from different builds
    // compare like with like.
    std::mt19937 random(2560);
    std::string text;
    // The segment record sets the size: 15 characters and the terminating zero fill all 16 bytes.
    char buf[16];
    for (uint32_t address = 0; address < end; address += perRecord) {
        if (address % 0x10000 == 0 && end > 0x10000) {
            const unsigned seg = address >> 4;
            // The 2 + 2 are the byte count and the record type. At address 0x10000 seg is 0x1000,
            // the sum 0x14 and the checksum 0xEC, which gives ":020000021000EC".
            const unsigned sum = 2 + 2 + (seg >> 8) + (seg & 0xFF);
            std::snprintf(buf, sizeof buf, ":02000002%04X%02X", seg, (256 - (sum & 0xFF)) & 0xFF);
            text += buf;
            text += eol;
        }
        const unsigned offset = address & 0xFFFF;
        unsigned sum = perRecord + (offset >> 8) + (offset & 0xFF);
        std::snprintf(buf, sizeof buf, ":%02X%04X00", perRecord, offset);
        text += buf;
        for (unsigned i = 0; i < perRecord; ++i) {
            const unsigned b = random() & 0xFF;
            sum += b;
            std::snprintf(buf, sizeof buf, "%02X", b);
            text += buf;
        }
        // Two's complement of the sum. The outer mask matters when the low byte of the sum is 0:
        // 256 then becomes 00 instead of a three-digit 100.
        std::snprintf(buf, sizeof buf, "%02X", (256 - (sum & 0xFF)) & 0xFF);
        text += buf;
        text += eol;
    }
    return text + ":00000001FF" + eol;
}

void Convert(benchmark::State& state, uint32_t end, unsigned perRecord, const char* eol)
{
    // Built before the timed loop, so that generating the text does not count.
    const std::string hex = MakeHex(end, perRecord, eol);
    for (auto _ : state) {
        qd::HexConversion r = qd::ConvertHexToPages(hex);
        if (!r.Ok())
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(r.m_Image.data());
    }
    // Throughput counts characters of hex text, not bytes of the image: a 16-byte record with "\n"
    // counts as 44.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(hex.size()));
    state.counters["hex_bytes"] = static_cast<double>(hex.size());
}

// 0xFF00 bytes are 255 pages of 256 and stay below 64 KiB, so the text holds no segment record.
void BM_Full255Pages16(benchmark::State& s) { Convert(s, 0xFF00, 16, "\n"); }
void BM_Full255Pages16CrLf(benchmark::State& s) { Convert(s, 0xFF00, 16, "\r\n"); }
void BM_Full255Pages32(benchmark::State& s) { Convert(s, 0xFF00, 32, "\n"); }
// Sixteen segment records, the last with segment 0xF000. A larger end would need five hex digits
// for the segment, which neither the record nor buf has room for.
void BM_OneMiBSegments16(benchmark::State& s) { Convert(s, 0x100000, 16, "\n"); }

void BM_PageChecksum(benchmark::State& state)
{
    std::vector<uint8_t> page(qd::PAGE_SIZE, 0xA5);
    for (auto _ : state)
        benchmark::DoNotOptimize(qd::PageChecksum(page.data()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(qd::PAGE_SIZE));
}

} // namespace

BENCHMARK(BM_Full255Pages16);
BENCHMARK(BM_Full255Pages16CrLf);
BENCHMARK(BM_Full255Pages32);
BENCHMARK(BM_OneMiBSegments16);
BENCHMARK(BM_PageChecksum);
BENCHMARK_MAIN();
