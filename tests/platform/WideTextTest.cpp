// The wide-text functions on this platform's WCHAR text: the conversions
// against the C library's narrow ones, end positions in units, errno.
#include "platform/Win32.h"
#include "tests/support/WideString.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

WString Wide(const std::string& text)
{
    return WString(text.begin(), text.end());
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
        const WString wide = Wide(input);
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
            // Windows reads nothing from a "0x" without a hex digit behind it;
            // glibc reads its "0". Pinned below.
            if (base != 10 && std::string(input).find_first_of("xX") != std::string::npos &&
                narrowEnd - input == long(std::string(input).find_first_of("xX")))
                continue;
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
    const WString other = TEXT("\U0001F600 1");
    EXPECT_EQ(wcstol(other.c_str(), &end, 10), 0);
    EXPECT_EQ(end, other.c_str());
    const WString longNumber = TEXT("  ") + WString(200, TEXT('0')) + TEXT("17x");
    EXPECT_EQ(wcstol(longNumber.c_str(), &end, 10), 17);
    EXPECT_EQ(*end, TEXT('x'));
}

// What the Windows C library's wcstol reads beyond glibc's (observed with
// Wine's msvcrt): the digits and spaces of other scripts, and no number at
// all from a bare "0x". wcstod reads ASCII only there.
TEST(WideText, ConversionsAnswerAsWindows)
{
    struct Row {
        const WCHAR* text;
        int base;
        LONG value;
        long end;
    } const rows[] = {
        {TEXT("0x"), 16, 0, 0},
        {TEXT(" -0xg"), 0, 0, 0},
        {TEXT("0x1"), 0, 1, 3},
        {TEXT("\u0661\u0662"), 10, 12, 2},
        {TEXT("\u0661\u0662"), 16, 18, 2},
        {TEXT("\u0e59\u1049\uff19"), 10, 999, 3},
        {TEXT("\u3000\u00a0\u20031"), 10, 1, 4},
        {TEXT("\uff21"), 16, 0, 0},
        {TEXT("0\uff58" "1"), 16, 0, 1},
        {TEXT("\ufeff" "1"), 10, 0, 0},
    };
    for (const Row& row : rows) {
        WCHAR* end = nullptr;
        EXPECT_EQ(wcstol(row.text, &end, row.base), row.value) << row.end;
        EXPECT_EQ(end - row.text, row.end) << row.value;
    }
    WCHAR* end = nullptr;
    errno = 0;
    EXPECT_EQ(wcstol(TEXT("-2147483649"), &end, 16), -2147483647 - 1);
    EXPECT_EQ(errno, ERANGE);
    const WCHAR spaced[] = TEXT("\u20035");
    EXPECT_EQ(wcstod(spaced, &end), 0.0);
    EXPECT_EQ(end, spaced) << "wcstod skips ASCII white space only";
    const WCHAR arabic[] = TEXT("1\u0661");
    EXPECT_EQ(wcstod(arabic, &end), 1.0);
    EXPECT_EQ(end, arabic + 1);
}

TEST(WideText, Searches)
{
    const WCHAR text[] = TEXT("abcabc");
    EXPECT_EQ(wcslen(text), 6u);
    EXPECT_EQ(wcschr(text, TEXT('c')), text + 2);
    EXPECT_EQ(wcschr(text, 0), text + 6) << "the terminator is found";
    EXPECT_EQ(wcschr(text, TEXT('x')), nullptr);
    EXPECT_EQ(wcsrchr(text, TEXT('a')), text + 3);
    EXPECT_EQ(wcsrchr(text, TEXT('x')), nullptr);
    EXPECT_EQ(wcsstr(text, TEXT("ca")), text + 2);
    EXPECT_EQ(wcsstr(text, TEXT("bcx")), nullptr);
    EXPECT_EQ(wcsstr(text, TEXT("abcabcd")), nullptr) << "a partial match at the end";
    EXPECT_EQ(wcsstr(text, TEXT("")), text);
    // wmemchr goes by the count, zero units included, and never past it.
    const WCHAR units[] = {'a', 0, 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'b', 'x'};
    EXPECT_EQ(wmemchr(units, WCHAR(0), 13), units + 1);
    EXPECT_EQ(wmemchr(units, TEXT('j'), 13), units + 10);
    EXPECT_EQ(wmemchr(units, TEXT('x'), 12), nullptr);
    EXPECT_EQ(wmemchr(units + 3, TEXT('b'), 10), units + 11);
    EXPECT_EQ(wmemchr(units, TEXT('a'), 0), nullptr);
    EXPECT_EQ(wcsspn(text, TEXT("ab")), 2u);
    EXPECT_EQ(wcsspn(text, TEXT("")), 0u);
    EXPECT_EQ(wcsncmp(TEXT("abc"), TEXT("abd"), 2), 0);
    EXPECT_LT(wcsncmp(TEXT("abc"), TEXT("abd"), 3), 0);
    EXPECT_EQ(wcsncmp(TEXT("ab"), TEXT("ab"), 10), 0) << "stops at the end";
    EXPECT_GT(wcsncmp(TEXT("\xFFFF"), TEXT("a"), 1), 0) << "units compare unsigned";
}
