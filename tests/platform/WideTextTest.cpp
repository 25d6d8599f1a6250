// The wide-text functions on this platform's WCHAR text: the conversions
// against the C library's narrow ones, end positions in units, errno.
#include "platform/Win32.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

} // namespace

TEST(WideText, ConversionsAgreeWithTheCLibrary)
{
    const char* inputs[] = {"", "0", "  +12abc", "-0x1f", "0x", "0X7fffffff", "2147483647", "2147483648",
                            "-2147483649", "\t\n\v\f\r 9", "1e5", "  -", "+", "00000000000000000000012",
                            "9223372036854775808", "0x1P-3", "inf", "nanq", "nan(123)", "1.5e-400", ".5",
                            "1e309", "-0", "0x1.8p1"};
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        const std::u16string wide = Wide(input);
        for (int base : {10, 16, 0}) {
            char* narrowEnd = nullptr;
            errno = 0;
            long expected = std::strtol(input, &narrowEnd, base);
            bool range = errno == ERANGE;
            if (expected > INT_MAX) {
                expected = INT_MAX;
                range = true;
            } else if (expected < INT_MIN) {
                expected = INT_MIN;
                range = true;
            }
            WCHAR* end = nullptr;
            errno = 0;
            const LONG value = wcstol(wide.c_str(), &end, base);
            EXPECT_EQ(value, LONG(expected)) << "base " << base;
            EXPECT_EQ(errno == ERANGE, range) << "base " << base;
            EXPECT_EQ(end - wide.c_str(), narrowEnd - input) << "base " << base;
        }
        char* narrowEnd = nullptr;
        errno = 0;
        const double expected = std::strtod(input, &narrowEnd);
        const bool range = errno == ERANGE;
        WCHAR* end = nullptr;
        errno = 0;
        const double value = wcstod(wide.c_str(), &end);
        if (expected == expected)
            EXPECT_EQ(value, expected);
        else
            EXPECT_NE(value, value) << "nan";
        EXPECT_EQ(errno == ERANGE, range);
        EXPECT_EQ(end - wide.c_str(), narrowEnd - input);
    }
    // Past the BMP and beyond Latin: not digits, not white space.
    WCHAR* end = nullptr;
    const std::u16string other = u"\U0001F600 1";
    EXPECT_EQ(wcstol(other.c_str(), &end, 10), 0);
    EXPECT_EQ(end, other.c_str());
    const std::u16string longNumber = u"  " + std::u16string(200, u'0') + u"17x";
    EXPECT_EQ(wcstol(longNumber.c_str(), &end, 10), 17);
    EXPECT_EQ(*end, u'x');
}

TEST(WideText, Searches)
{
    const WCHAR text[] = u"abcabc";
    EXPECT_EQ(wcslen(text), 6u);
    EXPECT_EQ(wcschr(text, u'c'), text + 2);
    EXPECT_EQ(wcschr(text, 0), text + 6) << "the terminator is found";
    EXPECT_EQ(wcschr(text, u'x'), nullptr);
    EXPECT_EQ(wcsrchr(text, u'a'), text + 3);
    EXPECT_EQ(wcsrchr(text, u'x'), nullptr);
    EXPECT_EQ(wcsstr(text, u"ca"), text + 2);
    EXPECT_EQ(wcsstr(text, u"bcx"), nullptr);
    EXPECT_EQ(wcsstr(text, u"abcabcd"), nullptr) << "a partial match at the end";
    EXPECT_EQ(wcsstr(text, u""), text);
    EXPECT_EQ(wcsspn(text, u"ab"), 2u);
    EXPECT_EQ(wcsspn(text, u""), 0u);
    EXPECT_EQ(wcsncmp(u"abc", u"abd", 2), 0);
    EXPECT_LT(wcsncmp(u"abc", u"abd", 3), 0);
    EXPECT_EQ(wcsncmp(u"ab", u"ab", 10), 0) << "stops at the end";
    EXPECT_GT(wcsncmp(u"\xFFFF", u"a", 1), 0) << "units compare unsigned";
}
