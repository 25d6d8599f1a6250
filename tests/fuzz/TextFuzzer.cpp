// Random texts and arguments for the text operations of CCharacters, each
// checked against a plain reference written from the algorithms with
// std::u16string (and, for the parsers, the C library's narrow strtol and
// strtod on ASCII texts, read as the Windows runtime reads them).
#include "utility/Characters.h"
#include "utility/Error.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using DravoPlatform::Utility::CCharacters;

namespace {

using Text = std::u16string;

// A small alphabet, so that matches, separators and numbers are frequent.
const char16_t kAlphabet[] = {u'a', u'b', u'a', u',', u'#', u' ', u'0', u'1', u'7', u'9',
                              u'-', u'x', u'_', 0,    0xFF10, 0x0661, u'+', u'.', u'e', u'A'};

// Hands out the fuzzer's bytes in order. Once they run out it goes on with zeros, so a short input
// still gives complete arguments: present but empty texts, not absent ones.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    // A text of up to 24 units, or "none" (a string without text).
    bool Piece(Text& out)
    {
        const uint8_t head = Byte();
        // 0xFF is kept for "no text", which the operations must tell apart from an empty text. Any
        // other head gives its remainder by 25 as the length, so 26 means one unit.
        if (head == 0xFF)
            return false;
        out.clear();
        const size_t length = head % 25;
        for (size_t i = 0; i < length; ++i)
            out += kAlphabet[Byte() % (sizeof kAlphabet / sizeof kAlphabet[0])];
        return true;
    }
};

// The length goes over in bytes, so units after an embedded zero are copied too: three units are
// passed as 6.
CCharacters Make(bool present, const Text& units)
{
    if (!present)
        return CCharacters();
    return CCharacters::Adopt(SysAllocStringByteLen(reinterpret_cast<const char*>(units.data()),
                                                    UINT(units.size() * sizeof(char16_t))));
}

// The text as the operations see it: up to its first zero unit.
Text Visible(const Text& units)
{
    // Without a zero, find gives npos and substr keeps the whole text.
    return units.substr(0, units.find(u'\0'));
}

Text Of(const CCharacters& s)
{
    // The alphabet has no '<', so the marker for a missing text can't equal a generated one, and a
    // missing text never compares equal to an empty one.
    return s.GetString() ? Text(s.GetString()) : Text(u"<none>");
}

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Goes from left to right without overlap and doesn't search the replacement again: "aaa" with
// "aa" replaced by "b" gives "ba". The searched text must not be empty, or from would never
// advance and the loop would not end; both callers check this.
Text ReplaceAll(const Text& text, const Text& searched, const Text& replacement)
{
    Text out;
    size_t from = 0;
    for (size_t at = text.find(searched); at != Text::npos; at = text.find(searched, from)) {
        out += text.substr(from, at - from) + replacement;
        from = at + searched.size();
    }
    return out + text.substr(from);
}

bool Ascii(const Text& text)
{
    for (char16_t c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// Keeps one byte per unit, so it is right only for texts that passed Ascii.
std::string Narrow(const Text& text)
{
    return std::string(text.begin(), text.end());
}

} // namespace

// Each input picks one operation, its arguments and a subject. The expected result is worked out
// with plain strings, and a difference in text, code or value traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    const int operation = in.Byte() % 10;
    // The remainder keeps the sign, so counts run from -29 to 29 and go past the longest text of
    // 24 units; byte 0xFF gives -1.
    const int count = int(int8_t(in.Byte())) % 30;
    Text units, searched, replacement;
    const bool hasText = in.Piece(units);
    const bool hasSearched = in.Piece(searched);
    const bool hasReplacement = in.Piece(replacement);
    const Text text = Visible(units);
    const Text s = Visible(searched), r = Visible(replacement);
    // The subject gets all units, even those behind a zero, while the reference works on the
    // visible part only.
    CCharacters subject = Make(hasText, units);
    const Text before = Of(subject);

    switch (operation) {
    case 0:
    case 1: { // Replace, through both overloads
        Text expected = before;
        // A replacement longer than the searched text changes nothing here, yet the code is still
        // 1.
        if (hasText && hasSearched && hasReplacement && !s.empty() && s.size() >= r.size())
            expected = ReplaceAll(text, s, r);
        // The temporaries live until the end of the whole expression, so the raw pointers stay
        // valid during the call.
        const LONG code = operation == 0
                              ? subject.Replace(hasSearched ? Make(true, searched).GetString() : nullptr,
                                                hasReplacement ? Make(true, replacement).GetString() : nullptr)
                                    .GetCode()
                              : subject.Replace(Make(hasSearched, searched), Make(hasReplacement, replacement)).GetCode();
        Check(code == 1);
        Check(Of(subject) == expected);
        break;
    }
    case 2: { // Replace2
        Text expected = before;
        LONG expectedCode = 1;
        if (hasText && hasSearched && hasReplacement) {
            // Only a searched text longer than the subject's gives -3. An empty or unmatched one
            // leaves the text alone with code 1, and the replacement may be longer here.
            if (s.size() > text.size())
                expectedCode = -3;
            else if (!s.empty() && text.find(s) != Text::npos)
                expected = ReplaceAll(text, s, r);
        }
        const LONG code = subject.Replace2(Make(hasSearched, searched), Make(hasReplacement, replacement)).GetCode();
        Check(code == expectedCode);
        Check(Of(subject) == expected);
        break;
    }
    case 3: { // Split
        std::vector<Text> expected;
        // The separator must be exactly one unit, and empty pieces are dropped: ",a,,b" gives "a"
        // and "b".
        if (hasSearched && s.size() == 1 && !text.empty()) {
            size_t from = 0;
            while (from < text.size()) {
                size_t at = text.find(s[0], from);
                if (at == Text::npos)
                    at = text.size();
                if (at > from)
                    expected.push_back(text.substr(from, at - from));
                from = at + 1;
            }
        }
        const std::vector<CCharacters> pieces = subject.Split(Make(hasSearched, searched));
        Check(pieces.size() == expected.size());
        for (size_t i = 0; i < pieces.size(); ++i)
            Check(Of(pieces[i]) == expected[i]);
        Check(Of(subject) == before);
        break;
    }
    case 4: { // CutNumber
        const char16_t separator = s.empty() ? 0 : s[0];
        LONG expected = -1;
        Text after = before;
        const size_t at = separator ? text.rfind(separator) : Text::npos;
        // A separator at the very start doesn't count, so something must stand before the number.
        // "ab #17" with '#' gives 17 and leaves "ab", with one space dropped.
        if (hasText && separator && at != Text::npos && at > 0) {
            const Text digits = text.substr(at + 1);
            bool all = !digits.empty();
            long long value = 0;
            for (char16_t c : digits) {
                all = all && c >= u'0' && c <= u'9';
                // Stops growing once past INT_MAX, so 24 digits can't overflow the long long; the
                // value stays too large and is refused below.
                if (all && value <= INT_MAX)
                    value = value * 10 + (c - u'0');
            }
            if (all && value <= INT_MAX) {
                expected = LONG(value);
                after = text.substr(0, at);
                if (!after.empty() && after.back() == u' ')
                    after.pop_back();
            }
        }
        Check(subject.CutNumber(separator) == expected);
        Check(Of(subject) == after);
        break;
    }
    case 5: { // Left
        Text expected = before;
        // A negative count or one beyond the length changes nothing, while 0 leaves an empty text
        // that is still present.
        if (hasText && count >= 0 && size_t(count) <= text.size())
            expected = text.substr(0, size_t(count));
        subject.Left(count);
        Check(Of(subject) == expected);
        break;
    }
    case 6: { // Right
        Text expected = before;
        // Unlike Left, a count of 0 leaves no text at all.
        if (count == 0)
            expected = u"<none>";
        else if (count > 0 && size_t(count) < text.size())
            expected = text.substr(text.size() - size_t(count));
        subject.Right(count);
        Check(Of(subject) == expected);
        break;
    }
    case 7: { // IsDigits
        // An empty or missing text is not digits, nor are the alphabet's non-ASCII digits.
        bool expected = !text.empty();
        for (char16_t c : text)
            expected = expected && c >= u'0' && c <= u'9';
        Check(subject.IsDigits() == expected);
        break;
    }
    case 8: { // Integer, beside strtol on ASCII text
        if (!Ascii(text))
            break;
        const std::string narrow = Narrow(text);
        char* end = nullptr;
        errno = 0;
        long long expected = std::strtoll(narrow.c_str(), &end, 10);
        bool range = errno == ERANGE || expected > INT_MAX || expected < INT_MIN;
        // Out-of-range numbers are clamped as well as reported: "9999999999" gives INT_MAX with
        // -3.
        if (expected > INT_MAX)
            expected = INT_MAX;
        if (expected < INT_MIN)
            expected = INT_MIN;
        // Units left after the number also give -3, though the value read so far is kept: "17a"
        // gives 17. An empty text gives 0 with code 1.
        const LONG expectedCode = range ? -3 : *end ? -3 : 1;
        // Set after strtoll, which may change errno itself, to show that Integer leaves the
        // caller's errno as it was. The 99 likewise shows whether value is written, even without a
        // text.
        errno = 1234;
        LONG value = 99;
        const LONG code = subject.Integer(value).GetCode();
        Check(errno == 1234);
        Check(value == LONG(hasText ? expected : 0));
        Check(code == (hasText ? expectedCode : 1));
        break;
    }
    case 9: { // Real, beside strtod on ASCII text
        if (!Ascii(text))
            break;
        // The Windows runtime reads no hex form: an x ends the number there,
        // as any other unit would for strtod (the alphabet cannot spell inf,
        // nan or a d exponent). Nor is a subnormal result a range error.
        std::string narrow = Narrow(text);
        for (char& c : narrow)
            if (c == 'x' || c == 'X')
                c = '!';
        char* end = nullptr;
        errno = 0;
        const double expected = std::strtod(narrow.c_str(), &end);
        // Only overflow and a result of zero count as range errors: "9e999" and "1e-999" do.
        const bool range = errno == ERANGE && (expected == 0 || expected == HUGE_VAL || expected == -HUGE_VAL);
        errno = 1234;
        double value = 99;
        const LONG code = subject.Real(value).GetCode();
        Check(errno == 1234);
        if (!hasText) {
            Check(value == 0 && code == 1);
            break;
        }
        Check(value == expected || (value != value && expected != expected));
        // For a number out of range both -7 and -3 are accepted, whether or not other units follow
        // it.
        Check(code == (range ? -7 : *end ? -3 : 1) || (range && code == -3));
        break;
    }
    }
    return 0;
}
