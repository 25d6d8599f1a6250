// The text operations of CCharacters, a table per operation: results, codes,
// result names, when the string changes, and that copies keep the old text.
#include "utility/Characters.h"
#include "tests/support/WideString.h"
#include "tests/support/AllocationHook.h"
#include "utility/Error.h"

#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CError;
using DravoPlatform::Utility::CHResultException;

namespace {

// The text as units up to the first zero, or a marker for no text.
WString Text(const CCharacters& s)
{
    return s.GetString() ? WString(s.GetString()) : WString(TEXT("<none>"));
}

WString Name(const CError& e)
{
    return Text(e.GetFunction());
}

std::string Show(const WString& text)
{
    std::string out;
    for (WCHAR c : text)
        out += c < 128 ? char(c) : '?';
    return out;
}

// A string holding exactly these units, zero units included.
CCharacters Exactly(const WString& units)
{
    // The length is in bytes, hence the multiplication. Taking data() and size() instead of a
    // plain pointer carries the zero units across.
    return CCharacters::Adopt(SysAllocStringByteLen(reinterpret_cast<const char*>(units.data()),
                                                    UINT(units.size() * sizeof(WCHAR))));
}

} // namespace

TEST(CharactersText, IntegerAndHex)
{
    struct Row {
        const WCHAR* text; // null: no text
        bool hex;
        // Out of range gives the nearest bound: hex "80000000" is 2147483648, one too many, and
        // gives 2147483647 instead of wrapping to a negative number. The lowest value is written
        // as a subtraction because 2147483648 does not fit a LONG before the minus is applied.
        LONG value;
        // 1 when the text was read to its end, -3 when something is left over, no number is found
        // or the value is out of range. The value is still set: "42 " gives 42 with -3. An empty
        // or missing text counts as 0 with code 1.
        LONG code;
    } const rows[] = {
        {TEXT(""), false, 0, 1},
        {TEXT(" 42"), false, 42, 1},
        {TEXT("\t\n+42"), false, 42, 1},
        {TEXT("42 "), false, 42, -3},
        {TEXT("abc"), false, 0, -3},
        {TEXT("-17"), false, -17, 1},
        {TEXT("2147483647"), false, 2147483647, 1},
        {TEXT("-2147483648"), false, -2147483647 - 1, 1},
        {TEXT("2147483648"), false, 2147483647, -3},
        {TEXT("-2147483649"), false, -2147483647 - 1, -3},
        {TEXT("99999999999999999999999"), false, 2147483647, -3},
        // Windows' wcstol reads the decimal digits of other scripts too.
        {TEXT("12\u0661"), false, 121, 1},
        {TEXT("\uFF11\uFF12"), false, 12, 1},
        {TEXT("\u30001"), false, 1, 1}, // and skips their spaces
        {TEXT("0x"), true, 0, -3},
        {TEXT("1A"), true, 26, 1},
        {TEXT("0x1A"), true, 26, 1},
        {TEXT("0X1a"), true, 26, 1},
        {TEXT("-1A"), true, -26, 1},
        {TEXT("FFFFFFFF"), true, 2147483647, -3},
        {TEXT("7FFFFFFF"), true, 2147483647, 1},
        {TEXT("-80000000"), true, -2147483647 - 1, 1},
        {TEXT("80000000"), true, 2147483647, -3},
        {TEXT("0x"), true, 0, -3},
        {TEXT("1G"), true, 1, -3},
        {nullptr, false, 0, 1},
        {nullptr, true, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text ? Show(row.text) : "<none>");
        const CCharacters s = row.text ? CCharacters(row.text) : CCharacters();
        // No row expects 12345, so a method that leaves the value unwritten is found out, also in
        // the rows that fail or have no text.
        LONG value = 12345;
        // The C conversion functions report a range error through errno, so a method built on them
        // has to put the caller's value back.
        errno = 4242;
        const CError e = row.hex ? s.Hex(value) : s.Integer(value);
        EXPECT_EQ(errno, 4242) << "errno as the caller left it";
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(e.GetCode(), row.code);
        EXPECT_EQ(Name(e), row.hex ? TEXT("CCharacters::Hex") : TEXT("CCharacters::Integer"));
    }
    // The text stops at its first zero unit.
    LONG value = 0;
    // The "ab" behind the zero unit must not count as unread rest, which would give -3.
    EXPECT_EQ(Exactly(WString(TEXT("12\0ab"), 5)).Integer(value).GetCode(), 1);
    EXPECT_EQ(value, 12);
}

TEST(CharactersText, Real)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const WCHAR* text;
        double value;
        // -3 marks unread rest or no number, -7 a range error. Overflow then gives infinity with
        // the sign of the text, underflow gives 0. 1.7976931348623158e308 is still a success
        // because it rounds to the largest finite double.
        LONG code;
    } const rows[] = {
        {TEXT("1.5"), 1.5, 1},
        {TEXT("  -2.5e3"), -2500.0, 1},
        {TEXT("1.5x"), 1.5, -3},
        {TEXT(""), 0.0, 1},
        {TEXT("x"), 0.0, -3},
        // As the Windows C runtime reads them: no hex, infinity or nan
        // forms, a d exponent, the Unicode spaces skipped.
        {TEXT("0x1p4"), 0.0, -3},
        {TEXT("inf"), 0.0, -3},
        {TEXT("-Infinity"), 0.0, -3},
        {TEXT("nan"), 0.0, -3},
        {TEXT("1d5"), 100000.0, 1},
        {TEXT("\u30001.5"), 1.5, 1},
        {TEXT("\u00a0-2"), -2.0, 1},
        {TEXT("1.7976931348623158e308"), 1.7976931348623157e308, 1},
        {TEXT("4.9e-324"), 4.9406564584124654e-324, 1}, // a subnormal: no range error
        {TEXT("1e400"), inf, -7},
        {TEXT("-1e400"), -inf, -7},
        {TEXT("1e-400"), 0.0, -7},
        {TEXT("1.7976931348623157e308"), 1.7976931348623157e308, 1},
        {TEXT("2.2250738585072014e-308"), 2.2250738585072014e-308, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Show(row.text));
        double value = 99;
        errno = 77;
        const CError e = CCharacters(row.text).Real(value);
        EXPECT_EQ(errno, 77);
        // Compared exactly, not within a tolerance: the conversion has to give the nearest double.
        // Infinities compare equal this way as well.
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(e.GetCode(), row.code);
        EXPECT_EQ(Name(e), TEXT("CCharacters::Real"));
    }
}

TEST(CharactersText, ReplaceNeverLengthens)
{
    struct Row {
        const WCHAR* text;
        const WCHAR* searched;
        const WCHAR* replacement;
        // Matches are taken from left to right and do not overlap: "aaaa" holds "aa" twice and
        // gives "bb". In "aab" the failed start at the first unit must not swallow the second,
        // where "ab" does match, so the result is "ac".
        const WCHAR* expected;
        // False for a replacement longer than the searched text and for an empty searched text:
        // both leave the record in place and still report 1.
        bool stored; // a new record, also when nothing matched
    } const rows[] = {
        {TEXT("aaa"), TEXT("a"), TEXT("b"), TEXT("bbb"), true},
        {TEXT("aaaa"), TEXT("aa"), TEXT("b"), TEXT("bb"), true},
        {TEXT("aaa"), TEXT("a"), TEXT("bb"), TEXT("aaa"), false},
        {TEXT("abc"), TEXT("x"), TEXT("y"), TEXT("abc"), true},
        {TEXT("abcab"), TEXT("ab"), TEXT(""), TEXT("c"), true},
        {TEXT("xxabcab"), TEXT("abc"), TEXT("AB"), TEXT("xxABab"), true},
        {TEXT("aab"), TEXT("ab"), TEXT("c"), TEXT("ac"), true},
        {TEXT("ab"), TEXT("abc"), TEXT("x"), TEXT("ab"), true}, // a partial match at the end does not count
        {TEXT("abc"), TEXT(""), TEXT(""), TEXT("abc"), false},
        {TEXT(""), TEXT("a"), TEXT("b"), TEXT(""), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Show(row.text) + " / " + Show(row.searched) + " -> " + Show(row.replacement));
        CCharacters s(row.text);
        // Besides checking the sharing, this copy keeps the old record alive, so its address
        // cannot come back for the result and the comparison with the old pointer holds.
        const CCharacters copy(s);
        const LPCWSTR before = s.GetString();
        const CError e = s.Replace(row.searched, row.replacement);
        EXPECT_EQ(e.GetCode(), 1);
        EXPECT_EQ(Name(e), TEXT("CCharacters::Replace"));
        EXPECT_EQ(Text(s), row.expected);
        EXPECT_EQ(s.GetString() != before, row.stored);
        EXPECT_EQ(Text(copy), row.text) << "a copy keeps the old text";
        EXPECT_EQ(copy.GetString(), before) << "and the old pointer";

        // A fresh string, because s has already been changed by the pointer overload.
        CCharacters same(row.text);
        EXPECT_EQ(same.Replace(CCharacters(row.searched), CCharacters(row.replacement)).GetCode(), 1);
        EXPECT_EQ(Text(same), row.expected) << "the CCharacters overload";
    }
    // Without text there is nothing to search: the call succeeds and must not turn the string into
    // an empty text.
    CCharacters none;
    EXPECT_EQ(none.Replace(TEXT("a"), TEXT("b")).GetCode(), 1);
    EXPECT_EQ(none.GetString(), nullptr);
    CCharacters s(TEXT("abc"));
    const LPCWSTR before = s.GetString();
    // The first call lacks the searched text as a null pointer, the second lacks the replacement
    // as a string without a record.
    EXPECT_EQ(s.Replace(nullptr, TEXT("b")).GetCode(), 1);
    EXPECT_EQ(s.Replace(CCharacters(TEXT("a")), CCharacters()).GetCode(), 1);
    EXPECT_EQ(s.GetString(), before) << "a missing argument changes nothing";
    // A zero unit inside: the text ends there, nothing behind it is read.
    CCharacters zero = Exactly(WString(TEXT("ab\0ab"), 5));
    EXPECT_EQ(zero.Replace(TEXT("ab"), TEXT("x")).GetCode(), 1);
    EXPECT_EQ(Text(zero), TEXT("x"));
    CCharacters zero2 = Exactly(WString(TEXT("a,b\0,c"), 6));
    // One comma lies before the zero unit and one behind it. Searching by the counted length would
    // find both, while the text up to the zero gives "a;;b" and, split, two pieces.
    EXPECT_EQ(zero2.Replace2(CCharacters(TEXT(",")), CCharacters(TEXT(";;"))).GetCode(), 1);
    EXPECT_EQ(Text(zero2), TEXT("a;;b"));
    EXPECT_EQ(Exactly(WString(TEXT("a,b\0,c"), 6)).Split(CCharacters(TEXT(","))).size(), 2u);
    // Arguments that share the string's own record.
    CCharacters self(TEXT("abab"));
    // The searched text is the string being changed, so it has to stay readable until the result
    // is complete. It matches once as a whole, which leaves "x".
    EXPECT_EQ(self.Replace(self, CCharacters(TEXT("x"))).GetCode(), 1);
    EXPECT_EQ(Text(self), TEXT("x"));
}

TEST(CharactersText, Replace2MayGrow)
{
    struct Row {
        const WCHAR* text;
        const WCHAR* searched;
        const WCHAR* replacement;
        // Replaced text is not searched again: "ab" replaced by "abab" gives "abab" and ends
        // there, although the result contains the searched text twice.
        const WCHAR* expected;
        // -3 when the text is shorter than the searched text; a longer text without a match gives
        // 1.
        LONG code;
        // Unlike Replace, a call that finds no match keeps the old record.
        bool stored;
    } const rows[] = {
        {TEXT("a-b-c"), TEXT("-"), TEXT("--"), TEXT("a--b--c"), 1, true},
        {TEXT("ab"), TEXT("abc"), TEXT("x"), TEXT("ab"), -3, false},
        {TEXT("abc"), TEXT("x"), TEXT("yy"), TEXT("abc"), 1, false},
        {TEXT("aaa"), TEXT("aa"), TEXT("x"), TEXT("xa"), 1, true},
        {TEXT("aaaa"), TEXT("aa"), TEXT("xyz"), TEXT("xyzxyz"), 1, true},
        {TEXT("abab"), TEXT("ab"), TEXT(""), TEXT(""), 1, true},
        {TEXT("ab"), TEXT("ab"), TEXT("abab"), TEXT("abab"), 1, true},
        {TEXT("abc"), TEXT(""), TEXT("x"), TEXT("abc"), 1, false},
        {TEXT(""), TEXT(""), TEXT("x"), TEXT(""), 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Show(row.text) + " / " + Show(row.searched) + " -> " + Show(row.replacement));
        CCharacters s(row.text);
        const CCharacters copy(s);
        const LPCWSTR before = s.GetString();
        const CError e = s.Replace2(CCharacters(row.searched), CCharacters(row.replacement));
        EXPECT_EQ(e.GetCode(), row.code);
        EXPECT_EQ(Name(e), TEXT("CCharacters::Replace2"));
        EXPECT_EQ(Text(s), row.expected);
        EXPECT_EQ(s.GetString() != before, row.stored);
        EXPECT_EQ(Text(copy), row.text);
    }
    // Many matches, one at the very end, growing by several units each.
    WString text;
    // 3000 units in, 6000 out: each comma becomes four units. The last unit of the text is a
    // comma, so the final match has nothing behind it to copy.
    for (int i = 0; i < 1000; ++i)
        text += TEXT("ab,");
    CCharacters many(text.c_str());
    EXPECT_EQ(many.Replace2(CCharacters(TEXT(",")), CCharacters(TEXT(";;;;"))).GetCode(), 1);
    WString expected;
    for (int i = 0; i < 1000; ++i)
        expected += TEXT("ab;;;;");
    EXPECT_EQ(Text(many), expected);
    // Replacement and searched text sharing the string's record.
    CCharacters self(TEXT("xy"));
    // Text, searched text and replacement are one record here; the result equals the old text.
    EXPECT_EQ(self.Replace2(self, self).GetCode(), 1);
    EXPECT_EQ(Text(self), TEXT("xy"));
}

TEST(CharactersText, Replace2RefusesAResultTooLongForACountedString)
{
    // A million matches, each growing by 1,099 units: more units than a
    // 32-bit byte count holds. Refused before anything is allocated (work
    // blocks of a gigabyte and more are refused here, so a build that tried
    // would not fill the machine), and the text stays.
    const TestSupport::FailingArrayAllocations noHugeBlocks(size_t(1) << 30);
    CCharacters s(WString(1000000, TEXT('a')).c_str());
    const CCharacters copy(s);
    const LPCWSTR before = s.GetString();
    try {
        // 1,000,000 matches of 1,100 units make 1,100,000,000 units, or 2,200,000,000 bytes at two
        // bytes each. The length has to be worked out in a type wide enough not to wrap.
        s.Replace2(CCharacters(TEXT("a")), CCharacters(WString(1100, TEXT('b')).c_str()));
        FAIL() << "no exception";
    } catch (const CHResultException& e) {
        EXPECT_EQ(e.GetHResult(), E_OUTOFMEMORY);
    }
    EXPECT_EQ(s.GetString(), before) << "the old text is kept";
    EXPECT_EQ(s.GetLength(), 1000000);
    // The HRESULT alone could also come from a refused allocation; a count of zero shows that the
    // length was checked first.
    EXPECT_EQ(noHugeBlocks.Refused(), 0) << "nothing was asked for";
}

TEST(CharactersText, CutNumber)
{
    struct Row {
        const WCHAR* text;
        WCHAR separator;
        // -1 stands for no number. It cannot be mistaken for a result, since a sign after the
        // separator is refused. A number too large is refused too, not cut to the bound as Integer
        // does.
        LONG result;
        // The last separator counts: "A_1_2" gives 2 and leaves "A_1". One space before the
        // separator goes with it, so of two spaces one stays. With nothing before the separator,
        // as in "#12", the call fails.
        const WCHAR* after;
    } const rows[] = {
        {TEXT("Part #12"), TEXT('#'), 12, TEXT("Part")},
        {TEXT("Part  #12"), TEXT('#'), 12, TEXT("Part ")},
        {TEXT("#12"), TEXT('#'), -1, TEXT("#12")},
        {TEXT("Part#"), TEXT('#'), -1, TEXT("Part#")},
        {TEXT("Part#1a"), TEXT('#'), -1, TEXT("Part#1a")},
        {TEXT("Part# 1"), TEXT('#'), -1, TEXT("Part# 1")},
        {TEXT("Part#-1"), TEXT('#'), -1, TEXT("Part#-1")},
        {TEXT("Part#99999999999"), TEXT('#'), -1, TEXT("Part#99999999999")},
        {TEXT("Part#2147483647"), TEXT('#'), 2147483647, TEXT("Part")},
        {TEXT("A_1_2"), TEXT('_'), 2, TEXT("A_1")},
        {TEXT("Part12"), TEXT('#'), -1, TEXT("Part12")},
        {TEXT("x#007"), TEXT('#'), 7, TEXT("x")},
        {TEXT("abc"), 0, -1, TEXT("abc")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Show(row.text));
        CCharacters s(row.text);
        const CCharacters copy(s);
        const LPCWSTR before = s.GetString();
        EXPECT_EQ(s.CutNumber(row.separator), row.result);
        EXPECT_EQ(Text(s), row.after);
        // Checked on failure alone, since a success has to leave a shorter text.
        if (row.result < 0) {
            EXPECT_EQ(s.GetString(), before) << "unchanged on failure";
        }
        EXPECT_EQ(Text(copy), row.text);
    }
    CCharacters none;
    EXPECT_EQ(none.CutNumber(TEXT('#')), -1);
    EXPECT_EQ(none.GetString(), nullptr);
}

TEST(CharactersText, Split)
{
    struct Row {
        const WCHAR* text; // null: no text
        const WCHAR* delimiter;
        // Empty pieces are dropped, so "a,,b," gives two. A text without the delimiter comes back
        // whole as one piece, but an empty delimiter gives none.
        std::vector<WString> pieces;
    } const rows[] = {
        {TEXT("a,,b,"), TEXT(","), {TEXT("a"), TEXT("b")}},
        {TEXT(",a"), TEXT(","), {TEXT("a")}},
        {TEXT("abc"), TEXT(","), {TEXT("abc")}},
        {TEXT("a,b"), TEXT(",,"), {}},
        {TEXT("a,b"), TEXT(""), {}},
        {TEXT(""), TEXT(","), {}},
        {nullptr, TEXT(","), {}},
        {TEXT(",,,"), TEXT(","), {}},
        {TEXT("one two  three"), TEXT(" "), {TEXT("one"), TEXT("two"), TEXT("three")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text ? Show(row.text) : "<none>");
        const CCharacters s = row.text ? CCharacters(row.text) : CCharacters();
        const std::vector<CCharacters> pieces = s.Split(CCharacters(row.delimiter));
        std::vector<WString> texts;
        for (const CCharacters& piece : pieces) {
            texts.push_back(Text(piece));
            // Holds even for "abc", where the single piece equals the whole text and sharing the
            // record would have been possible.
            EXPECT_NE(piece.GetString(), s.GetString()) << "a record of its own";
        }
        EXPECT_EQ(texts, row.pieces);
        EXPECT_EQ(Text(s), row.text ? row.text : TEXT("<none>")) << "the string is unchanged";
    }
    EXPECT_TRUE(CCharacters(TEXT("a,b")).Split(CCharacters()).empty()) << "a delimiter without text";
}

TEST(CharactersText, LeftRightAndIsDigits)
{
    struct Row {
        const WCHAR* text; // null: no text
        bool left;
        // A negative count or one beyond the length leaves the whole text, for Left and Right
        // alike.
        int count;
        // The two differ at zero: Left(0) gives an empty text, Right(0) gives no text. Right also
        // turns an empty text into none.
        const WCHAR* expected;
    } const rows[] = {
        {TEXT("abcd"), true, 0, TEXT("")},     {TEXT("abcd"), true, 2, TEXT("ab")},       {TEXT("abcd"), true, 4, TEXT("abcd")},
        {TEXT("abcd"), true, 10, TEXT("abcd")}, {TEXT("abcd"), true, -1, TEXT("abcd")},    {nullptr, true, 0, TEXT("<none>")},
        {TEXT("abcd"), false, 2, TEXT("cd")},  {TEXT("abcd"), false, 10, TEXT("abcd")},   {TEXT("abcd"), false, -1, TEXT("abcd")},
        {TEXT("abcd"), false, 0, TEXT("<none>")}, {TEXT("abcd"), false, 4, TEXT("abcd")}, {TEXT("abcd"), false, 3, TEXT("bcd")},
        {TEXT(""), false, 0, TEXT("<none>")},  {nullptr, false, 1, TEXT("<none>")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.left ? "Left " : "Right ") + std::to_string(row.count));
        CCharacters s = row.text ? CCharacters(row.text) : CCharacters();
        const CCharacters copy(s);
        // Both change the string itself and return it, so calls can be chained; a copy made
        // earlier has to keep its text.
        CCharacters& returned = row.left ? s.Left(row.count) : s.Right(row.count);
        EXPECT_EQ(&returned, &s);
        EXPECT_EQ(Text(s), row.expected);
        EXPECT_EQ(Text(copy), row.text ? row.text : TEXT("<none>"));
    }
    struct Digits {
        // An empty text is not digits, although no unit in it is wrong. "-1" and " 1" fail here
        // while Integer accepts a sign and leading spaces.
        const WCHAR* text;
        bool digits;
    } const digits[] = {{TEXT(""), false}, {TEXT("0123"), true}, {TEXT("12a"), false}, {TEXT("-1"), false}, {TEXT(" 1"), false},
                        {TEXT("\u0661"), false}}; // IsDigits reads ASCII digits only
    for (const Digits& row : digits)
        EXPECT_EQ(CCharacters(row.text).IsDigits(), row.digits) << Show(row.text);
    EXPECT_FALSE(CCharacters().IsDigits());
    // Four units with a letter behind the zero: going by the counted length would give false.
    EXPECT_TRUE(Exactly(WString(TEXT("12\0a"), 4)).IsDigits()) << "up to the first zero unit";
}
