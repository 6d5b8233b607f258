// Finding, in a run of whole lines, the lines that may be records: a usual
// record, found where it lies, or a line that the whole grammar is to
// judge. Every record is among them; most other lines are passed over
// without being looked at byte by byte. What is done with them (the
// judgement, the output line) is the record filter's (record_filter.cpp),
// which takes them from either finder here: the vector steps' search for
// CONT, or lines one at a time where there are none.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "byte_search.h"
#include "padded_lines.h"
#include "record_scan.h"
#include "usual_record.h"
#include "word_search.h"

namespace contlapse {

// A line from its first byte to its line feed (at the latest the first byte
// after the lines): a usual record, or a line to judge in full.
struct CandidateLine {
    const char* start;
    const char* lf;
    bool usual;
};

// usual_start(), in one 32-byte test where the steps are AVX2's.
template <class Steps>
UsualStart usual_start_for(const char* p) noexcept
{
#if defined(CONTLAPSE_AVX2)
    static_assert(kUsualStartRead32 <= kReadablePast);
    if constexpr (std::is_same_v<Steps, Avx2Steps>) return usual_start_avx2(p);
#endif
    return usual_start(p);
}

// How far past a CONT in a message the lines with the usual stamp and
// another word are taken one at a time (see find_candidates): some 64 lines
// of a usual length. A bound on bytes, which the loop over such lines tests
// with the same compare as the lines' end, costs less than a count.
inline constexpr std::uintptr_t kBytesOneByOne = 4096;

// Hands each candidate line of `lines`, in order, to `take`, found with the
// vector steps, and stops when `take` returns false; true when every line
// was looked at. One loop that calls `take` where it finds a line, so that
// its own values stay in registers between the lines.
//
// The loop stands at the start of a line, whose first bytes
// usual_start_for() has classed, and takes one of four steps from there,
// tried in this order, each a branch named by the comment that opens it.
// Each settles the line, and maybe lines after it, and gives the line feed
// of the last; the loop hands over a usual record and goes on at the next
// line. (The steps as lambdas, each called in one place, cost ARM64 5% more
// on lines of CONT alone: the branches stay.)
//
// - usual_record: the line is a usual record, handed over as one. After a
//   record the next line's start is known, so records in a row cost no
//   search.
// - stamped_lines: the line opens with the usual stamp and another word,
//   not far past a CONT in a message, which says that CONT is common in
//   these lines: the lines are taken one at a time, as long as each opens
//   so, up to kBytesOneByOne past that CONT. The stamp and the word after
//   it settle such a line at less cost than the places of CONT in it.
// - unstamped_line: the line opens with an ASCII byte no stamp has, and is
//   no record whatever CONT it holds: it is passed to its line feed.
// - search: any other line. The places of CONT are looked at in order from
//   there, a place passed over when the bytes before it rule out a stamp,
//   as a record's first CONT is its word; the line of the first place that
//   may be a record's word is a usual record, or is handed over whole to be
//   judged: whatever else it holds is decided with it.
template <class Steps, class Take>
bool find_candidates(PaddedLines lines, Take take)
{
    // The usual-form test reads kUsualRecordLength bytes from the start of
    // any line, also the last.
    static_assert(kUsualRecordLength <= kReadablePast);
    static_assert(kUsualRecordLength == kUsualWordAt + kRecordWord.size());
    const char* const begin = lines.text.data();
    const char* const end = begin + lines.text.size();
    if (begin == end) return true;
    RecordWordFinder<Steps> words(begin, end);
    const char* const last = end - 1;  // a line feed here or past it ends the lines
    // Where the lines one at a time stop: kBytesOneByOne past the last CONT
    // in a message. An address as a number: the bound may lie past the
    // lines.
    std::uintptr_t one_by_one_until = 0;
    UsualStart kind = usual_start_for<Steps>(begin);
    for (const char* line_start = begin;;) {
        const char* start = line_start;  // of the line a record is in
        const char* lf;
        if (kind == UsualStart::record) {
            // usual_record: its line feed lies past its word.
            lf = end_of_line<Steps>(line_start + kUsualRecordLength);
        } else if (kind == UsualStart::other_word &&
                   reinterpret_cast<std::uintptr_t>(line_start) < one_by_one_until) {
            // stamped_lines: a loop of its own, whose few values stay in
            // registers, while lines open with the usual stamp and another
            // word; one test of its bound also stops it at the lines' end.
            const std::uintptr_t stop = std::min(one_by_one_until, reinterpret_cast<std::uintptr_t>(last));
            for (;;) {
                // Its line feed lies past the stamp and the word's first byte.
                lf = end_of_line<Steps>(line_start + kUsualWordAt + 1);
                if (reinterpret_cast<std::uintptr_t>(lf) >= stop) break;
                line_start = lf + 1;
                kind = usual_start_for<Steps>(line_start);
                // A record, or a line of neither kind, is judged anew.
                if (kind != UsualStart::other_word) break;
            }
            if (kind != UsualStart::other_word) continue;
        } else if (static_cast<signed char>(line_start[0]) > ':') {
            // unstamped_line: a record's first byte is one of its stamp's, at or below ':'
            // (see may_follow_stamp), or the first of a byte order mark
            // before its stamp, which the filter passes over (0xEF). A line
            // that opens with an ASCII byte above ':' (the compare is
            // signed: bytes from 0x80 up are below zero) is no record,
            // whatever CONT it holds, and is passed to its line feed, which
            // costs less than the places of CONT in it where they are many.
            // A line that opens with a byte from 0x80 up, rare in logs, is
            // searched as one that opens with a stamp's byte: the mark
            // costs no test here.
            kind = UsualStart::neither;
            lf = end_of_long_line<Steps>(line_start);
        } else {
            // search: the next place of CONT that may be a record's word,
            // from this line on; the lines before it hold no CONT.
            kind = UsualStart::neither;
            // The bytes before a record's word belong to its line.
            words.go_to(line_start + kShortestStamp);
            const char* word = words.next();
            if (word == end) return true;
            lf = end_of_line<Steps>(word + kRecordWord.size());
            // A usual record begins kUsualWordAt bytes before its word, at
            // the start of a line; the colon before its second settles
            // most other places at once. The word lies at least
            // kShortestStamp bytes past line_start, so word[-4] is in the
            // lines; `start` is formed only once the word is known to lie
            // kUsualWordAt bytes in. Any other place that may follow a stamp
            // has its line judged whole, also where a byte order mark opens
            // the line: a record's word lies kShortestStamp bytes past the
            // mark, and the eight bytes before it are its stamp's.
            if (word[-4] == ':' && word - line_start >= kUsualWordAt &&
                (word - kUsualWordAt == line_start || word[-kUsualWordAt - 1] == '\n') &&
                is_usual_record(word - kUsualWordAt)) {
                start = word - kUsualWordAt;
                kind = UsualStart::record;
            } else if (!may_follow_stamp(word)) {
                // Not a record's word, and no CONT before it in its line was
                // one: the line is no record, and CONT is common here. The
                // eight bytes it reads lie in the lines, past line_start;
                // where some of them belong to the line before (the word
                // lies fewer than eight bytes into a later line), the word
                // lies fewer than kShortestStamp bytes into its line and is
                // no record's word, which either answer leads to: false
                // says so at once, true through the full grammar.
                one_by_one_until = reinterpret_cast<std::uintptr_t>(word) + kBytesOneByOne;
            } else if (!take(CandidateLine{start_of_line<Steps>(line_start, word), lf, false})) {
                return false;
            }
        }
        if (kind == UsualStart::record && !take(CandidateLine{start, lf, true})) return false;
        if (lf >= last) return true;
        line_start = lf + 1;
        kind = usual_start_for<Steps>(line_start);
    }
}

// The same a line at a time, for machines without vector steps. There a
// search for CONT looks at the text a byte or a few at a time, and text
// made of the word's own letters (lines of N, of C) makes it stop at nearly
// every byte, where the C library's memchr, written for each machine with
// the widest instructions it has, finds a line feed many bytes a step. So
// each line is taken in turn: its stamp settles most lines (a usual record,
// or the usual stamp and another word, which is no record), its first byte
// settles most others, the full grammar the rest, and memchr finds where it
// ends. No line costs more than the straightforward reading spends on
// finding the same line feed and copying the line.
template <class Take>
bool find_each_candidate(PaddedLines lines, Take take)
{
    static_assert(kUsualRecordLength <= kReadablePast);
    const char* const begin = lines.text.data();
    const char* const end = begin + lines.text.size();
    if (begin == end) return true;
    // The first line feed from `at` on: one lies at the latest at `end`.
    const auto line_feed = [end](const char* at) {
        return static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at) + 1));
    };
    for (const char* line_start = begin;;) {
        const char* lf;
        switch (usual_start(line_start)) {
        case UsualStart::record:
            lf = line_feed(line_start + kUsualRecordLength);
            if (!take(CandidateLine{line_start, lf, true})) return false;
            break;
        case UsualStart::other_word:
            // Its line feed lies past the stamp and the word's first byte.
            lf = line_feed(line_start + kUsualWordAt + 1);
            break;
        case UsualStart::neither:
            lf = line_feed(line_start);
            // A record's first byte is one of its stamp's, at or below ':'
            // (see may_follow_stamp), or the first of a byte order mark
            // before its stamp (0xEF), which the filter passes over: a line
            // that opens with a letter is settled by it, and so is an empty
            // one. The compare is signed, so that a line that opens with a
            // byte from 0x80 up, rare in logs, is judged in full: the mark
            // costs no test here.
            if (lf != line_start && static_cast<signed char>(line_start[0]) <= ':' &&
                !take(CandidateLine{line_start, lf, false})) {
                return false;
            }
            break;
        }
        if (end - lf <= 1) return true;
        line_start = lf + 1;
    }
}

}  // namespace contlapse
