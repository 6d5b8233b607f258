#include "candidate_lines.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "byte_order_mark.h"
#include "record_scan.h"
#include "usual_record.h"

namespace contlapse {
namespace {

// The yardstick: every line handed over, to be judged in full.
template <class Take>
bool every_line(PaddedLines lines, Take&& take)
{
    const char* p = lines.text.data();
    const char* const end = p + lines.text.size();
    while (p != end) {
        const char* lf = p;
        while (lf != end && *lf != '\n') ++lf;
        if (!take(CandidateLine{p, lf, false})) return false;
        if (lf == end) break;
        p = lf + 1;
    }
    return true;
}

// Lines as logs have them, and as built to stop a search: usual records and
// the usual stamp with other words, CONT inside messages and in the first
// bytes of a line, stamps with one-digit fields, tabs and CRs, lines that
// open with a letter, runs of the word's own letters, empty lines, the
// usual stamp with a word of one byte (its line feed the first byte the
// lines one at a time may look at), and lines that open with a byte order
// mark.
std::string random_log(std::mt19937& rng)
{
    static const char* const kLines[] = {
        "12-11-13 06:00:00 CONT run", "12-11-13 06:00:00 CONTROL valve", "12-11-13 06:00:00 INFO CONTEXT saved",
        "12-11-13 06:00:00 WARN Contact lost", "12-11-13 06:00:00  CONT two blanks", "  12-11-13 06:00:00 CONT",
        "1-1-1 1:1:1CONT", "12-11-13\t06:00:00\tCONT", "12-11-13 06:00:00 CONT\r", "CONT", "COCTCOCTCONT",
        "    at plant.CONTROL.Loop(Loop.java:1)", "", "\r", "x CONT", "99-12-31 23:59:59 CONTINUE",
        "12-11-13 06:00:00 cont", "12-11-13 06:00:0 CONT", "--- 12-11-13 06:00:00 CONT ---", "12:00:00 CONT",
        "12-11-13 06:00:00 CON", "12-11-13 06:00:00 CONTCONTCONT", "12-11-13 06:00:00 X",
        "\xEF\xBB\xBF" "12-11-13 06:00:00 CONT", "\xEF\xBB\xBF" "1-1-1 1:1:1CONT", "\xEF\xBB\xBF" "  12-11-13 06:00:00 CONT",
        "\xEF\xBB\xBF" "12-11-13 06:00:00 INFO CONT", "\xEF\xBB\xBF\xEF\xBB\xBF" "12-11-13 06:00:00 CONT",
        "\xEF\xBB\xBF",
    };
    std::string log;
    const std::size_t count = rng() % 300;
    for (std::size_t i = 0; i < count; ++i) {
        log += kLines[rng() % std::size(kLines)];
        // Now and then a long message, so that the search runs over many
        // windows and past the bound of the lines one at a time.
        if (rng() % 20 == 0) log += std::string(rng() % 5000, "xC "[rng() % 3]);
        log += '\n';
    }
    if (rng() % 2 == 0) log += kLines[rng() % std::size(kLines)];  // a last line with no line feed
    return log;
}

// Hands over the candidates of `log` through `find`, and checks each: in
// order, a whole line of the log, a usual record only where it is one.
// Returns the starts of the lines handed over.
template <class Find>
std::vector<const char*> candidates(const std::string& padded, std::size_t size, Find find)
{
    std::vector<const char*> starts;
    const char* const begin = padded.data();
    const char* const end = begin + size;
    find(PaddedLines{std::string_view(begin, size)}, [&](CandidateLine c) {
        EXPECT_TRUE(c.start == begin || c.start[-1] == '\n') << "not the start of a line";
        EXPECT_TRUE(starts.empty() || c.start > starts.back()) << "out of order";
        EXPECT_TRUE(c.lf == end || (c.lf < end && *c.lf == '\n')) << "not a line's end";
        EXPECT_EQ(static_cast<const char*>(std::memchr(c.start, '\n', static_cast<std::size_t>(end - c.start) + 1)),
                  c.lf);
        if (c.usual) {
            EXPECT_TRUE(is_usual_record(c.start));
        }
        starts.push_back(c.start);
        return true;
    });
    return starts;
}

// Every record is among the lines each finder hands over, which the finder
// that hands over every line shows; a record the search passes over fails.
TEST(CandidateLines, EveryRecordIsHandedOver)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 400; ++round) {
        const std::string log = random_log(rng);
        std::string padded = log + '\n' + std::string(kReadablePast, '\0');
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<const char*> records;
        for (const char* start : candidates(padded, log.size(), [](PaddedLines l, auto take) {
                 return every_line(l, take);
             })) {
            const char* lf = static_cast<const char*>(std::memchr(start, '\n', padded.size()));
            std::string_view line(start, static_cast<std::size_t>(lf - start));
            if (!line.empty() && line.back() == '\r' && lf != padded.data() + log.size()) line.remove_suffix(1);
            RecordFields fields;
            if (scan_record(past_byte_order_mark(line), fields)) records.push_back(start);
        }
        const auto check = [&](const std::vector<const char*>& got, const char* name) {
            for (const char* record : records) {
                ASSERT_TRUE(std::find(got.begin(), got.end(), record) != got.end())
                    << name << " passes over the record at " << (record - padded.data());
            }
        };
        check(candidates(padded, log.size(), [](PaddedLines l, auto take) { return find_each_candidate(l, take); }),
              "lines one at a time");
#if defined(CONTLAPSE_SSE2) || defined(CONTLAPSE_NEON)
        check(candidates(padded, log.size(),
                         [](PaddedLines l, auto take) { return find_candidates<SearchSteps>(l, take); }),
              "the vector search");
#endif
#if defined(CONTLAPSE_AVX2)
        if (has_avx2()) {
            check(candidates(padded, log.size(),
                             [](PaddedLines l, auto take) { return find_candidates<Avx2Steps>(l, take); }),
                  "the AVX2 search");
        }
#endif
    }
}

}  // namespace
}  // namespace contlapse
