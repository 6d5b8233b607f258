// The hot pieces of the filter against the C library calls they replace.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "julian_date.h"
#include "offset_format.h"
#include "record_scan.h"
#include "word_search.h"

namespace {

// Times the scan of a line, the formatting of an offset, the Julian date and the word search, each
// in its own loop. The scan and sscanf run over the same five lines, and format_offset and
// snprintf over the same series of values, so each pair's rates compare directly. The date and the
// word search run without a C library counterpart. Rates count lines, calls or, for the word
// search, bytes.
std::vector<std::string> sample_lines()
{
    return {"12-11-13 22:24:21 CONT start of run", "12-11-13 22:24:22 STAT temp=21.4",
            "12-11-13 22:24:25 CONTROL valve 3 open", "12-1-5 3:04:05 CONT short fields",
            "not a record at all"};
}

void BM_ScanRecord(benchmark::State& state)
{
    const auto lines = sample_lines();
    contlapse::RecordFields f;
    for (auto _ : state) {
        for (const auto& line : lines) benchmark::DoNotOptimize(contlapse::scan_record(line, f));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(lines.size()));
}
BENCHMARK(BM_ScanRecord);

void BM_Sscanf(benchmark::State& state)
{
    const auto lines = sample_lines();
    // %9s stores up to nine characters and a NUL, hence ten bytes; word is compared only when all
    // seven fields were read, so it is never read unset.
    int v[6];
    char word[10];
    for (auto _ : state) {
        for (const auto& line : lines) {
            const int n = std::sscanf(line.c_str(), "%2d-%2d-%2d %2d:%2d:%2d %9s", &v[0], &v[1],
                                      &v[2], &v[3], &v[4], &v[5], word);
            benchmark::DoNotOptimize(n == 7 && std::strncmp(word, "CONT", 4) == 0);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(lines.size()));
}
BENCHMARK(BM_Sscanf);

void BM_FormatOffset(benchmark::State& state)
{
    char buf[contlapse::kOffsetBufferSize];
    double v = -312.872164;
    for (auto _ : state) {
        benchmark::DoNotOptimize(contlapse::format_offset(v, buf));
        // One second in days, so that successive calls format different values.
        v += 1.0 / 86400.0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatOffset);

void BM_Snprintf(benchmark::State& state)
{
    char buf[contlapse::kOffsetBufferSize];
    double v = -312.872164;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%f", v));
        v += 1.0 / 86400.0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Snprintf);

void BM_Tod(benchmark::State& state)
{
    int s = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(contlapse::TOD(2012, 11, 13, 22, 24, s));
        // The second runs from 0 to 59 and wraps, so the arguments change from call to call and
        // stay a valid time.
        s = (s + 1) % 60;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Tod);

#if defined(CONTLAPSE_SSE2) || defined(CONTLAPSE_NEON)
// Every "CONT" in 64 KiB of log text, found 64 bytes a step with the
// build's vector steps (SSE2 on x86-64, NEON on ARM64).
template <class Steps>
void BM_FindWord(benchmark::State& state)
{
    const auto lines = sample_lines();
    std::string text;
    for (std::size_t i = 0; text.size() < (1u << 16); ++i) text += lines[i % lines.size()] + "\n";
    // The last line appended may overshoot; the cut leaves exactly 65,536 bytes, the figure
    // reported per iteration.
    text.resize(1u << 16);
    // The search reads past its end, so that much must be readable; blanks cannot complete a word
    // cut off there.
    text.append(contlapse::kReadablePast, ' ');
    const char* end = text.data() + (1u << 16);
    for (auto _ : state) {
        // Together these make the compiler assume the text may have changed, so the search is not
        // hoisted out of the loop.
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
        std::uint64_t count = 0;
        contlapse::RecordWordFinder<Steps> words(text.data(), end);
        for (const char* p = words.next(); p != end; p = words.next()) ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * (1 << 16));
}
BENCHMARK(BM_FindWord<contlapse::SearchSteps>)->Name("BM_FindWord");
#endif

}  // namespace

BENCHMARK_MAIN();
