// The text operations of CCharacters, a table per operation: results, codes,
// result names, when the string changes, and that copies keep the old text.
#include "utility/Characters.h"
#include "utility/Error.h"

#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CError;

namespace {

// The text as units up to the first zero, or a marker for no text.
std::u16string Text(const CCharacters& s)
{
    return s.GetString() ? std::u16string(s.GetString()) : std::u16string(u"<none>");
}

std::u16string Name(const CError& e)
{
    return Text(e.GetFunction());
}

std::string Show(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out += c < 128 ? char(c) : '?';
    return out;
}

// A string holding exactly these units, zero units included.
CCharacters Exactly(const std::u16string& units)
{
    return CCharacters::Adopt(SysAllocStringByteLen(reinterpret_cast<const char*>(units.data()),
                                                    UINT(units.size() * sizeof(char16_t))));
}

} // namespace

TEST(CharactersText, IntegerAndHex)
{
    struct Row {
        const char16_t* text; // null: no text
        bool hex;
        LONG value;
        LONG code;
    } const rows[] = {
        {u"", false, 0, 1},
        {u" 42", false, 42, 1},
        {u"\t\n+42", false, 42, 1},
        {u"42 ", false, 42, -3},
        {u"abc", false, 0, -3},
        {u"-17", false, -17, 1},
        {u"2147483647", false, 2147483647, 1},
        {u"-2147483648", false, -2147483647 - 1, 1},
        {u"2147483648", false, 2147483647, -3},
        {u"-2147483649", false, -2147483647 - 1, -3},
        {u"99999999999999999999999", false, 2147483647, -3},
        {u"12\u0661", false, 12, -3}, // an Arabic-Indic digit is not one of wcstol's
        {u"1A", true, 26, 1},
        {u"0x1A", true, 26, 1},
        {u"0X1a", true, 26, 1},
        {u"-1A", true, -26, 1},
        {u"FFFFFFFF", true, 2147483647, -3},
        {u"7FFFFFFF", true, 2147483647, 1},
        {u"-80000000", true, -2147483647 - 1, 1},
        {u"80000000", true, 2147483647, -3},
        {u"0x", true, 0, -3},
        {u"1G", true, 1, -3},
        {nullptr, false, 0, 1},
        {nullptr, true, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text ? Show(row.text) : "<none>");
        const CCharacters s = row.text ? CCharacters(row.text) : CCharacters();
        LONG value = 12345;
        errno = 4242;
        const CError e = row.hex ? s.Hex(value) : s.Integer(value);
        EXPECT_EQ(errno, 4242) << "errno as the caller left it";
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(e.GetCode(), row.code);
        EXPECT_EQ(Name(e), row.hex ? u"CCharacters::Hex" : u"CCharacters::Integer");
    }
    // The text stops at its first zero unit.
    LONG value = 0;
    EXPECT_EQ(Exactly(std::u16string(u"12\0ab", 5)).Integer(value).GetCode(), 1);
    EXPECT_EQ(value, 12);
}

TEST(CharactersText, Real)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char16_t* text;
        double value;
        LONG code;
    } const rows[] = {
        {u"1.5", 1.5, 1},
        {u"  -2.5e3", -2500.0, 1},
        {u"1.5x", 1.5, -3},
        {u"", 0.0, 1},
        {u"x", 0.0, -3},
        {u"0x1p4", 16.0, 1},
        {u"inf", inf, 1},
        {u"-Infinity", -inf, 1},
        {u"1e400", inf, -7},
        {u"-1e400", -inf, -7},
        {u"1e-400", 0.0, -7},
        {u"1.7976931348623157e308", 1.7976931348623157e308, 1},
        {u"2.2250738585072014e-308", 2.2250738585072014e-308, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Show(row.text));
        double value = 99;
        errno = 77;
        const CError e = CCharacters(row.text).Real(value);
        EXPECT_EQ(errno, 77);
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(e.GetCode(), row.code);
        EXPECT_EQ(Name(e), u"CCharacters::Real");
    }
    double value = 1;
    EXPECT_EQ(CCharacters(u"nan").Real(value).GetCode(), 1);
    EXPECT_TRUE(std::isnan(value));
    // An underflow to a subnormal is a range error with another value: -7.
    EXPECT_EQ(CCharacters(u"4e-320").Real(value).GetCode(), -7);
    EXPECT_GT(value, 0.0);
}

TEST(CharactersText, ReplaceNeverLengthens)
{
    struct Row {
        const char16_t* text;
        const char16_t* searched;
        const char16_t* replacement;
        const char16_t* expected;
        bool stored; // a new record, also when nothing matched
    } const rows[] = {
        {u"aaa", u"a", u"b", u"bbb", true},
        {u"aaaa", u"aa", u"b", u"bb", true},
        {u"aaa", u"a", u"bb", u"aaa", false},
        {u"abc", u"x", u"y", u"abc", true},
        {u"abcab", u"ab", u"", u"c", true},
        {u"xxabcab", u"abc", u"AB", u"xxABab", true},
        {u"aab", u"ab", u"c", u"ac", true},
        {u"ab", u"abc", u"x", u"ab", true}, // a partial match at the end does not count
        {u"abc", u"", u"", u"abc", false},
        {u"", u"a", u"b", u"", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Show(row.text) + " / " + Show(row.searched) + " -> " + Show(row.replacement));
        CCharacters s(row.text);
        const CCharacters copy(s);
        const LPCWSTR before = s.GetString();
        const CError e = s.Replace(row.searched, row.replacement);
        EXPECT_EQ(e.GetCode(), 1);
        EXPECT_EQ(Name(e), u"CCharacters::Replace");
        EXPECT_EQ(Text(s), row.expected);
        EXPECT_EQ(s.GetString() != before, row.stored);
        EXPECT_EQ(Text(copy), row.text) << "a copy keeps the old text";
        EXPECT_EQ(copy.GetString(), before) << "and the old pointer";

        CCharacters same(row.text);
        EXPECT_EQ(same.Replace(CCharacters(row.searched), CCharacters(row.replacement)).GetCode(), 1);
        EXPECT_EQ(Text(same), row.expected) << "the CCharacters overload";
    }
    CCharacters none;
    EXPECT_EQ(none.Replace(u"a", u"b").GetCode(), 1);
    EXPECT_EQ(none.GetString(), nullptr);
    CCharacters s(u"abc");
    const LPCWSTR before = s.GetString();
    EXPECT_EQ(s.Replace(nullptr, u"b").GetCode(), 1);
    EXPECT_EQ(s.Replace(CCharacters(u"a"), CCharacters()).GetCode(), 1);
    EXPECT_EQ(s.GetString(), before) << "a missing argument changes nothing";
    // A zero unit inside: the text ends there, nothing behind it is read.
    CCharacters zero = Exactly(std::u16string(u"ab\0ab", 5));
    EXPECT_EQ(zero.Replace(u"ab", u"x").GetCode(), 1);
    EXPECT_EQ(Text(zero), u"x");
    CCharacters zero2 = Exactly(std::u16string(u"a,b\0,c", 6));
    EXPECT_EQ(zero2.Replace2(CCharacters(u","), CCharacters(u";;")).GetCode(), 1);
    EXPECT_EQ(Text(zero2), u"a;;b");
    EXPECT_EQ(Exactly(std::u16string(u"a,b\0,c", 6)).Split(CCharacters(u",")).size(), 2u);
    // Arguments that share the string's own record.
    CCharacters self(u"abab");
    EXPECT_EQ(self.Replace(self, CCharacters(u"x")).GetCode(), 1);
    EXPECT_EQ(Text(self), u"x");
}

TEST(CharactersText, Replace2MayGrow)
{
    struct Row {
        const char16_t* text;
        const char16_t* searched;
        const char16_t* replacement;
        const char16_t* expected;
        LONG code;
        bool stored;
    } const rows[] = {
        {u"a-b-c", u"-", u"--", u"a--b--c", 1, true},
        {u"ab", u"abc", u"x", u"ab", -3, false},
        {u"abc", u"x", u"yy", u"abc", 1, false},
        {u"aaa", u"aa", u"x", u"xa", 1, true},
        {u"aaaa", u"aa", u"xyz", u"xyzxyz", 1, true},
        {u"abab", u"ab", u"", u"", 1, true},
        {u"ab", u"ab", u"abab", u"abab", 1, true},
        {u"abc", u"", u"x", u"abc", 1, false},
        {u"", u"", u"x", u"", 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Show(row.text) + " / " + Show(row.searched) + " -> " + Show(row.replacement));
        CCharacters s(row.text);
        const CCharacters copy(s);
        const LPCWSTR before = s.GetString();
        const CError e = s.Replace2(CCharacters(row.searched), CCharacters(row.replacement));
        EXPECT_EQ(e.GetCode(), row.code);
        EXPECT_EQ(Name(e), u"CCharacters::Replace2");
        EXPECT_EQ(Text(s), row.expected);
        EXPECT_EQ(s.GetString() != before, row.stored);
        EXPECT_EQ(Text(copy), row.text);
    }
    // Many matches, one at the very end, growing by several units each.
    std::u16string text;
    for (int i = 0; i < 1000; ++i)
        text += u"ab,";
    CCharacters many(text.c_str());
    EXPECT_EQ(many.Replace2(CCharacters(u","), CCharacters(u";;;;")).GetCode(), 1);
    std::u16string expected;
    for (int i = 0; i < 1000; ++i)
        expected += u"ab;;;;";
    EXPECT_EQ(Text(many), expected);
    // Replacement and searched text sharing the string's record.
    CCharacters self(u"xy");
    EXPECT_EQ(self.Replace2(self, self).GetCode(), 1);
    EXPECT_EQ(Text(self), u"xy");
}

TEST(CharactersText, CutNumber)
{
    struct Row {
        const char16_t* text;
        WCHAR separator;
        LONG result;
        const char16_t* after;
    } const rows[] = {
        {u"Part #12", u'#', 12, u"Part"},
        {u"Part  #12", u'#', 12, u"Part "},
        {u"#12", u'#', -1, u"#12"},
        {u"Part#", u'#', -1, u"Part#"},
        {u"Part#1a", u'#', -1, u"Part#1a"},
        {u"Part# 1", u'#', -1, u"Part# 1"},
        {u"Part#-1", u'#', -1, u"Part#-1"},
        {u"Part#99999999999", u'#', -1, u"Part#99999999999"},
        {u"Part#2147483647", u'#', 2147483647, u"Part"},
        {u"A_1_2", u'_', 2, u"A_1"},
        {u"Part12", u'#', -1, u"Part12"},
        {u"x#007", u'#', 7, u"x"},
        {u"abc", 0, -1, u"abc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Show(row.text));
        CCharacters s(row.text);
        const CCharacters copy(s);
        const LPCWSTR before = s.GetString();
        EXPECT_EQ(s.CutNumber(row.separator), row.result);
        EXPECT_EQ(Text(s), row.after);
        if (row.result < 0) {
            EXPECT_EQ(s.GetString(), before) << "unchanged on failure";
        }
        EXPECT_EQ(Text(copy), row.text);
    }
    CCharacters none;
    EXPECT_EQ(none.CutNumber(u'#'), -1);
    EXPECT_EQ(none.GetString(), nullptr);
}

TEST(CharactersText, Split)
{
    struct Row {
        const char16_t* text; // null: no text
        const char16_t* delimiter;
        std::vector<std::u16string> pieces;
    } const rows[] = {
        {u"a,,b,", u",", {u"a", u"b"}},
        {u",a", u",", {u"a"}},
        {u"abc", u",", {u"abc"}},
        {u"a,b", u",,", {}},
        {u"a,b", u"", {}},
        {u"", u",", {}},
        {nullptr, u",", {}},
        {u",,,", u",", {}},
        {u"one two  three", u" ", {u"one", u"two", u"three"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text ? Show(row.text) : "<none>");
        const CCharacters s = row.text ? CCharacters(row.text) : CCharacters();
        const std::vector<CCharacters> pieces = s.Split(CCharacters(row.delimiter));
        std::vector<std::u16string> texts;
        for (const CCharacters& piece : pieces) {
            texts.push_back(Text(piece));
            EXPECT_NE(piece.GetString(), s.GetString()) << "a record of its own";
        }
        EXPECT_EQ(texts, row.pieces);
        EXPECT_EQ(Text(s), row.text ? row.text : u"<none>") << "the string is unchanged";
    }
    EXPECT_TRUE(CCharacters(u"a,b").Split(CCharacters()).empty()) << "a delimiter without text";
}

TEST(CharactersText, LeftRightAndIsDigits)
{
    struct Row {
        const char16_t* text; // null: no text
        bool left;
        int count;
        const char16_t* expected;
    } const rows[] = {
        {u"abcd", true, 0, u""},     {u"abcd", true, 2, u"ab"},       {u"abcd", true, 4, u"abcd"},
        {u"abcd", true, 10, u"abcd"}, {u"abcd", true, -1, u"abcd"},    {nullptr, true, 0, u"<none>"},
        {u"abcd", false, 2, u"cd"},  {u"abcd", false, 10, u"abcd"},   {u"abcd", false, -1, u"abcd"},
        {u"abcd", false, 0, u"<none>"}, {u"abcd", false, 4, u"abcd"}, {u"abcd", false, 3, u"bcd"},
        {u"", false, 0, u"<none>"},  {nullptr, false, 1, u"<none>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.left ? "Left " : "Right ") + std::to_string(row.count));
        CCharacters s = row.text ? CCharacters(row.text) : CCharacters();
        const CCharacters copy(s);
        CCharacters& returned = row.left ? s.Left(row.count) : s.Right(row.count);
        EXPECT_EQ(&returned, &s);
        EXPECT_EQ(Text(s), row.expected);
        EXPECT_EQ(Text(copy), row.text ? row.text : u"<none>");
    }
    struct Digits {
        const char16_t* text;
        bool digits;
    } const digits[] = {{u"", false}, {u"0123", true}, {u"12a", false}, {u"-1", false}, {u" 1", false},
                        {u"\u0661", false}};
    for (const Digits& row : digits)
        EXPECT_EQ(CCharacters(row.text).IsDigits(), row.digits) << Show(row.text);
    EXPECT_FALSE(CCharacters().IsDigits());
    EXPECT_TRUE(Exactly(std::u16string(u"12\0a", 4)).IsDigits()) << "up to the first zero unit";
}
