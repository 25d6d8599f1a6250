// The wide-text functions on this platform's WCHAR text: the conversions
// against the C library's narrow ones, end positions in units, errno.
#include "platform/Win32.h"
#include "tests/support/WideString.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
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
}

// wcstod as the Windows C runtime answers (msvcrt under Wine; the Windows
// build calls it, with MinGW's C99 replacement switched off by the build):
// no infinity, nan or hex forms, a d exponent, no range error for a
// subnormal result, the Unicode spaces skipped, ASCII digits only.
TEST(WideText, WcstodAnswersAsTheWindowsRuntime)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const WCHAR* text;
        double value;
        long end;
        bool range;
    } const rows[] = {
        {TEXT("inf"), 0.0, 0, false},
        {TEXT("-infinity"), 0.0, 0, false},
        {TEXT("nan"), 0.0, 0, false},
        {TEXT("0x1p3"), 0.0, 1, false},
        {TEXT("1d5"), 100000.0, 3, false},
        {TEXT("1D5"), 100000.0, 3, false},
        {TEXT("1.5d-2"), 0.015, 6, false},
        {TEXT("1e5"), 100000.0, 3, false},
        {TEXT("1d"), 1.0, 1, false},
        {TEXT("1e+"), 1.0, 1, false},
        {TEXT("4.9e-324"), 4.9406564584124654e-324, 8, false},
        {TEXT("4e-320"), 4e-320, 6, false},
        {TEXT("2.2250738585072011e-308"), 2.2250738585072009e-308, 23, false},
        {TEXT("2.2250738585072014e-308"), 2.2250738585072014e-308, 23, false},
        {TEXT("2e-324"), 0.0, 6, true},
        {TEXT("1e-400"), 0.0, 6, true},
        {TEXT("1.7976931348623157e308"), 1.7976931348623157e308, 22, false},
        {TEXT("1.7976931348623158e308"), 1.7976931348623157e308, 22, false},
        {TEXT("1.7976931348623159e308"), inf, 22, true},
        {TEXT("1e309"), inf, 5, true},
        {TEXT("-1e309"), -inf, 6, true},
        {TEXT(".5"), 0.5, 2, false},
        {TEXT("5."), 5.0, 2, false},
        {TEXT("+.5"), 0.5, 3, false},
        {TEXT("."), 0.0, 0, false},
        {TEXT("-"), 0.0, 0, false},
        {TEXT(""), 0.0, 0, false},
        {TEXT("  1.5"), 1.5, 5, false},
        {TEXT("1.5x"), 1.5, 3, false},
        {TEXT("1,5"), 1.0, 1, false},
        {TEXT("1.2.3"), 1.2, 3, false},
        {TEXT("0.1"), 0.1, 3, false},
        {TEXT("123456789012345678901234567890"), 1.2345678901234568e29, 30, false},
        {TEXT("00012.50"), 12.5, 8, false},
        {TEXT("\u30001.5"), 1.5, 4, false},
        {TEXT("\u00a0\u20032"), 2.0, 3, false},
        {TEXT("\ufeff" "1"), 0.0, 0, false},
        {TEXT("1\u0661"), 1.0, 1, false},
        {TEXT("\uff11"), 0.0, 0, false},
    };
    for (const Row& row : rows) {
        std::string shown;
        for (const WCHAR* c = row.text; *c; ++c)
            shown += *c < 128 ? char(*c) : '?';
        SCOPED_TRACE(shown);
        WCHAR* end = nullptr;
        errno = 0;
        const double value = wcstod(const_cast<WCHAR*>(row.text), &end);
        const bool range = errno == ERANGE;
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(end - row.text, row.end);
        EXPECT_EQ(range, row.range);
    }
    // A conversion without a range error leaves errno alone.
    errno = 4321;
    WCHAR* end = nullptr;
    EXPECT_EQ(wcstod(const_cast<WCHAR*>(TEXT("4e-320")), &end), 4e-320);
    EXPECT_EQ(errno, 4321);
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
