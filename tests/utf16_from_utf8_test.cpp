// Utf16FromUtf8, which turns what the program writes to a Windows console
// into characters: written here on every system.
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "utf16_from_utf8.h"

namespace contlapse {
namespace {

constexpr char16_t kBad = 0xFFFD;

// Converts the pieces one after the other, as separate writes, with output
// blocks of `room` units, and ends the text. Checks that every call moves on
// and writes nothing past its room.
std::u16string convert(const std::vector<std::string_view>& pieces, std::size_t room = 64)
{
    constexpr char16_t kUntouched = 0x5A5A;
    Utf16FromUtf8 converter;
    std::u16string out;
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            std::vector<char16_t> block(room + 4, kUntouched);
            const Utf16FromUtf8::Step step = converter.convert(piece, block.data(), room);
            EXPECT_LE(step.bytes, piece.size());
            EXPECT_LE(step.units, room);
            EXPECT_GT(step.bytes, 0u) << "no progress";
            for (std::size_t i = room; i < block.size(); ++i) EXPECT_EQ(block[i], kUntouched) << "written past the room";
            if (step.bytes == 0) return out;
            out.append(block.data(), step.units);
            piece.remove_prefix(step.bytes);
        }
    }
    char16_t last = kUntouched;
    if (converter.finish(&last) != 0) out += last;
    return out;
}

std::u16string convert(std::string_view text)
{
    return convert(std::vector<std::string_view>{text});
}

// Test-side encoders, written from the definitions of UTF-8 and UTF-16.
void append_utf8(std::string& out, char32_t c)
{
    auto put = [&out](unsigned value) { out += static_cast<char>(value); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

void append_utf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        out += static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 | ((c - 0x10000) & 0x3FF));
    }
}

TEST(Utf16FromUtf8, Characters)
{
    EXPECT_EQ(convert(""), u"");
    EXPECT_EQ(convert("CONT a\r\n"), u"CONT a\r\n");
    EXPECT_EQ(convert(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
    EXPECT_EQ(convert("\xC3\xA9tat \xC3\xBC"), u"\u00E9tat \u00FC");
    EXPECT_EQ(convert("\xD0\xB6\xE2\x82\xAC\xF0\x9F\x98\x80"), u"\u0436\u20AC\U0001F600");
    // The ends of each length's range.
    EXPECT_EQ(convert("\x7F"), u"\u007F");
    EXPECT_EQ(convert("\xC2\x80"), u"\u0080");
    EXPECT_EQ(convert("\xDF\xBF"), u"\u07FF");
    EXPECT_EQ(convert("\xE0\xA0\x80"), u"\u0800");
    EXPECT_EQ(convert("\xED\x9F\xBF"), u"\uD7FF");
    EXPECT_EQ(convert("\xEE\x80\x80"), u"\uE000");
    EXPECT_EQ(convert("\xEF\xBF\xBF"), u"\uFFFF");
    EXPECT_EQ(convert("\xF0\x90\x80\x80"), u"\U00010000");
    EXPECT_EQ(convert("\xF4\x8F\xBF\xBF"), u"\U0010FFFF");
}

TEST(Utf16FromUtf8, RandomCharactersAsTheEncodersHaveThem)
{
    std::mt19937 random(20121113);
    // Each length as often as the others, surrogates left out.
    std::uniform_int_distribution<unsigned> kind(0, 3);
    const char32_t ranges[][2] = {{0, 0x7F}, {0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}};
    for (int round = 0; round < 200; ++round) {
        std::string utf8;
        std::u16string utf16;
        for (int i = 0; i < 50; ++i) {
            const auto& range = ranges[kind(random)];
            char32_t c;
            do {
                c = std::uniform_int_distribution<std::uint32_t>(range[0], range[1])(random);
            } while (c >= 0xD800 && c <= 0xDFFF);
            append_utf8(utf8, c);
            append_utf16(utf16, c);
        }
        ASSERT_EQ(convert(utf8), utf16) << "round " << round;
    }
}

TEST(Utf16FromUtf8, BadBytesEachLongestRunOneReplacement)
{
    const std::u16string bad(1, kBad);
    EXPECT_EQ(convert("\x80"), bad);
    EXPECT_EQ(convert("a\xBF" "b"), u"a" + bad + u"b");
    // Longer forms of shorter characters.
    EXPECT_EQ(convert("\xC0\xAF"), bad + bad);
    EXPECT_EQ(convert("\xC1\xBF"), bad + bad);
    EXPECT_EQ(convert("\xE0\x80\xAF"), bad + bad + bad);
    EXPECT_EQ(convert("\xE0\x9F\xBF"), bad + bad + bad);
    EXPECT_EQ(convert("\xF0\x8F\xBF\xBF"), bad + bad + bad + bad);
    // Surrogates, and past U+10FFFF.
    EXPECT_EQ(convert("\xED\xA0\x80"), bad + bad + bad);
    EXPECT_EQ(convert("\xED\xBF\xBF"), bad + bad + bad);
    EXPECT_EQ(convert("\xF4\x90\x80\x80"), bad + bad + bad + bad);
    EXPECT_EQ(convert("\xF5\x80\x80\x80"), bad + bad + bad + bad);
    EXPECT_EQ(convert("\xF8\xFE\xFF"), bad + bad + bad);
    // Cut short: the whole beginning is one, and what stopped it counts anew.
    EXPECT_EQ(convert("\xE2\x82" "a"), bad + u"a");
    EXPECT_EQ(convert("\xF0\x9F\x98\r\n"), bad + u"\r\n");
    EXPECT_EQ(convert("\xC3\xC3\xA9"), bad + u"\u00E9");
    EXPECT_EQ(convert("\xF0\x9F\xE2\x82\xAC"), bad + u"\u20AC");
    // A continuation byte lies in 80..BF: the bytes just outside, in each
    // place of a character, cut it short as well. 7F is a character of its
    // own, and C0 is never one.
    EXPECT_EQ(convert("\xC3\x7F"), bad + u"\u007F");
    EXPECT_EQ(convert("\xE2\x7F"), bad + u"\u007F");
    EXPECT_EQ(convert("\xE2\x82\x7F"), bad + u"\u007F");
    EXPECT_EQ(convert("\xF0\x9F\x98\x7F"), bad + u"\u007F");
    EXPECT_EQ(convert("\xC3\xC0"), bad + bad);
    EXPECT_EQ(convert("\xE2\xC0"), bad + bad);
    EXPECT_EQ(convert("\xE2\x82\xC0"), bad + bad);
    EXPECT_EQ(convert("\xF0\x9F\x98\xC0"), bad + bad);
    // Unicode's own example of the practice (table 3-8 of the standard).
    EXPECT_EQ(convert("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"),
              u"a" + bad + bad + bad + u"b" + bad + u"c" + bad + bad + u"d");
    // Cut short at the very end of the text.
    EXPECT_EQ(convert("x\xF0\x9F\x98"), u"x" + bad);
    EXPECT_EQ(convert("x\xC3"), u"x" + bad);
}

TEST(Utf16FromUtf8, KeepsACutCharacterUntilTheRestComes)
{
    Utf16FromUtf8 converter;
    char16_t out[8] = {};
    Utf16FromUtf8::Step step = converter.convert("\xF0\x9F", out, 8);
    EXPECT_EQ(step.bytes, 2u);
    EXPECT_EQ(step.units, 0u);
    EXPECT_TRUE(converter.pending());
    step = converter.convert("\x98", out, 8);
    EXPECT_EQ(step.bytes, 1u);
    EXPECT_EQ(step.units, 0u);
    step = converter.convert("\x80!", out, 8);
    EXPECT_EQ(step.bytes, 2u);
    ASSERT_EQ(step.units, 3u);
    EXPECT_EQ(std::u16string(out, 3), u"\U0001F600!");
    EXPECT_FALSE(converter.pending());
    EXPECT_EQ(converter.finish(out), 0u);
}

// Good and bad text of every kind, each cut at every place: the pieces give
// what the whole does.
const std::string kMixed =
    "t \xC3\xA9tat \xE2\x82\xAC\xF0\x9F\x98\x80 \xED\x9F\xBF\xF4\x8F\xBF\xBF"
    "\xE2\x82!\xF0\x9F\x98\xC3\xBC\x80\xC0\xAF\xE0\x80\xAF\xED\xA0\x80\xF4\x90\x80\x80\xFF\r\n"
    "\xD0\xB6\xF0\x9F";

TEST(Utf16FromUtf8, CutAnywhereInOnePlace)
{
    const std::u16string whole = convert(kMixed);
    ASSERT_EQ(whole.substr(0, 14), u"t \u00E9tat \u20AC\U0001F600 \uD7FF\U0010FFFF");
    const std::string_view text = kMixed;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        EXPECT_EQ(convert({text.substr(0, i), text.substr(i)}), whole) << "cut after byte " << i;
    }
}

TEST(Utf16FromUtf8, CutAnywhereInTwoPlaces)
{
    const std::u16string whole = convert(kMixed);
    const std::string_view text = kMixed;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        for (std::size_t j = i; j <= text.size(); ++j) {
            ASSERT_EQ(convert({text.substr(0, i), text.substr(i, j - i), text.substr(j)}), whole)
                << "cut after bytes " << i << " and " << j;
        }
    }
}

TEST(Utf16FromUtf8, OneByteAtATime)
{
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < kMixed.size(); ++i) bytes.push_back(std::string_view(kMixed).substr(i, 1));
    EXPECT_EQ(convert(bytes), convert(kMixed));
}

TEST(Utf16FromUtf8, StopsWhereTheRoomEnds)
{
    // The least room, and a little more, so that blocks end at every place.
    const std::u16string whole = convert(kMixed);
    for (std::size_t room = Utf16FromUtf8::kMinRoom; room < 8; ++room) {
        EXPECT_EQ(convert({kMixed}, room), whole) << "room " << room;
    }
}

}  // namespace
}  // namespace contlapse
