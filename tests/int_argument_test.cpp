/*
 * Runs parse_int_argument over a table of texts, compares each result with the expected one, and
 * has sscanf read the accepted texts again as a cross-check.
 */
#include "int_argument.h"

#include <climits>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>

namespace contlapse {
namespace {

TEST(IntArgument, ReadsLeadingDecimalInteger)
{
    struct Case {
        const char* text;
        // Empty where no digit follows the optional white space and single sign, or the number
        // does not fit an int; "0x1A" gives 0, as reading stops at the x.
        std::optional<int> value;
    };
    const Case cases[] = {
        {"2012", 2012},
        {"2012abc", 2012},
        {"  \t\n+7", 7},
        {"-13", -13},
        {"0012", 12},
        {"11.5", 11},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"0000000000000000000000042", 42},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"- 1", std::nullopt},
        {"0x1A", 0},
        {"\xEF\xBC\x91", std::nullopt},  // a full-width digit is no digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_int_argument(c.text), c.value);
        // Whenever it is accepted, sscanf's "%d" reads the same number.
        if (c.value) {
            // Rows without a value stay out of this, since converting a number beyond int, such as
            // 2147483648, with "%d" is undefined behaviour.
            int v = 0;
            ASSERT_EQ(std::sscanf(c.text, "%d", &v), 1);
            EXPECT_EQ(v, *c.value);
        }
    }
}

}  // namespace
}  // namespace contlapse
