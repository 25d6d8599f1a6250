// wcstol and wcstod answer as the Windows C runtime's do (checked under Wine),
// which read other forms, digits and spaces than glibc's: the forms are read
// here, and wcstod hands only the digits it found to the C++ library's
// from_chars (the strtod of the C locale where that reports a range error)
// for the correctly rounded value.
#include "platform/Win32.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <locale.h>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


// Eight units at a time with SSE2: aligned 16-byte loads never cross into a
// page the text does not touch, but they may read past its zero within the
// block, which the address sanitizer would report; hence no instrumentation.
#if defined(__SSE2__)
__attribute__((no_sanitize("address")))
#endif
size_t wcslen(const WCHAR* text)
{
    const WCHAR* p = text;
#if defined(__SSE2__)
    while (reinterpret_cast<uintptr_t>(p) & 15) {
        if (!*p)
            return size_t(p - text);
        ++p;
    }
    const __m128i zero = _mm_setzero_si128();
    for (;;) {
        const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(block, zero));
        if (mask)
            return size_t(p - text) + size_t(__builtin_ctz(unsigned(mask)) / 2);
        p += 8;
    }
#else
    while (*p)
        ++p;
    return size_t(p - text);
#endif
}

int wcsncmp(const WCHAR* left, const WCHAR* right, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
        if (!left[i])
            return 0;
    }
    return 0;
}

size_t wcsspn(const WCHAR* text, const WCHAR* accepted)
{
    size_t i = 0;
    for (; text[i]; ++i) {
        const WCHAR* a = accepted;
        while (*a && *a != text[i])
            ++a;
        if (!*a)
            break;
    }
    return i;
}

const WCHAR* wcschr(const WCHAR* text, WCHAR unit)
{
    for (;; ++text) {
        if (*text == unit)
            return text;
        if (!*text)
            return nullptr;
    }
}

WCHAR* wcschr(WCHAR* text, WCHAR unit)
{
    return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(text), unit));
}

const WCHAR* wcsrchr(const WCHAR* text, WCHAR unit)
{
    const WCHAR* last = nullptr;
    for (;; ++text) {
        if (*text == unit)
            last = text;
        if (!*text)
            return last;
    }
}

WCHAR* wcsrchr(WCHAR* text, WCHAR unit)
{
    return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(text), unit));
}

// Eight units at a time with SSE2; unaligned loads, all within the count.
const WCHAR* wmemchr(const WCHAR* text, WCHAR unit, size_t count)
{
    const WCHAR* end = text + count;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi16(short(unit));
    while (end - text >= 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(block, wanted));
        if (mask)
            return text + __builtin_ctz(unsigned(mask)) / 2;
        text += 8;
    }
#endif
    for (; text < end; ++text)
        if (*text == unit)
            return text;
    return nullptr;
}

WCHAR* wmemchr(WCHAR* text, WCHAR unit, size_t count)
{
    return const_cast<WCHAR*>(wmemchr(static_cast<const WCHAR*>(text), unit, count));
}

const WCHAR* wcsstr(const WCHAR* text, const WCHAR* searched)
{
    if (!*searched)
        return text;
    const WCHAR first = *searched;
    const WCHAR* rest = searched + 1;
    const size_t restLength = wcslen(rest);
    for (; *text; ++text) {
        if (*text != first)
            continue;
        if (wcsncmp(text + 1, rest, restLength) == 0)
            return text;
    }
    return nullptr;
}

WCHAR* wcsstr(WCHAR* text, const WCHAR* searched)
{
    return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(text), searched));
}

namespace {

#include "WindowsSpaces.inc"

// The white space the Windows C runtime's wcstol and wcstod skip: ASCII's,
// no-break space and the Unicode space separators (the table is the
// runtime's own answer under Wine, see tools/gen-windows-answers.sh).
bool IsWindowsSpace(WCHAR c)
{
    if (c < 0x80)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    for (WCHAR space : kWindowsSpaces)
        if (space == c)
            return true;
    return false;
}

bool IsAsciiDigit(WCHAR c)
{
    return unsigned(c) - u'0' < 10u;
}

// A digit's value as the Windows C library's wcstol reads it: ASCII digits
// and letters, and the decimal digits of these scripts (Arabic-Indic and its
// extended form, Devanagari, Bengali, Gurmukhi, Gujarati, Oriya, Telugu,
// Kannada, Malayalam, Thai, Lao, Tibetan, Myanmar, Khmer, Mongolian, and the
// full-width forms); -1 for anything else.
inline int DigitValue(WCHAR c)
{
    // ASCII first: almost every number is written in it.
    if (IsAsciiDigit(c))
        return c - u'0';
    if (c < 0x80) {
        const unsigned letter = unsigned(c | 0x20) - u'a';
        return letter < 26u ? int(letter) + 10 : -1;
    }
    static const WCHAR zeros[] = {0x660, 0x6F0, 0x966, 0x9E6, 0xA66, 0xAE6, 0xB66, 0xC66, 0xCE6,
                                  0xD66, 0xE50, 0xED0, 0xF20, 0x1040, 0x17E0, 0x1810, 0xFF10};
    for (WCHAR zero : zeros)
        if (c >= zero && c <= zero + 9)
            return c - zero;
    return -1;
}

} // namespace

// Written out rather than handed to glibc, because Windows' wcstol reads
// more than glibc's: the digits and spaces above, and it reads nothing at
// all from a "0x" that no hex digit follows (glibc reads its "0").
LONG wcstol(const WCHAR* text, WCHAR** end, int base)
{
    const WCHAR* p = text;
    if (end)
        *end = const_cast<WCHAR*>(text);
    if (base < 0 || base == 1 || base > 36)
        return 0;
    while (IsWindowsSpace(*p))
        ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') {
        negative = *p == u'-';
        ++p;
    }
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        const int next = DigitValue(p[2]);
        if (next < 0 || next >= 16)
            return 0; // no number at all
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == u'0' ? 8 : 10;
    }
    const WCHAR* digits = p;
    // Far beyond 32 bits, but never wrapping: the range is told at the end.
    const long long limit = 1LL << 40;
    long long value = 0;
    for (int digit; (digit = DigitValue(*p)) >= 0 && digit < base; ++p)
        value = value < limit ? value * base + digit : value;
    if (p == digits)
        return 0;
    if (end)
        *end = const_cast<WCHAR*>(p);
    if (negative)
        value = -value;
    if (value > INT32_MAX) {
        errno = ERANGE;
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        errno = ERANGE;
        return INT32_MIN;
    }
    return LONG(value);
}

namespace {

locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

// The number's sign, digits, point and exponent in ASCII, for the C
// library; on the stack unless it is long.
class NumberText {
public:
    void Add(char c)
    {
        if (m_size < sizeof m_small) {
            m_small[m_size++] = c;
            return;
        }
        if (m_large.empty())
            m_large.assign(m_small, m_size);
        m_large += c;
        ++m_size;
    }
    // The digits at p, p moved behind them; how many there were.
    size_t AddDigits(const WCHAR*& p)
    {
        size_t count = 0;
        for (; IsAsciiDigit(*p); ++p, ++count)
            Add(char(*p));
        return count;
    }
    const char* Begin() const { return m_large.empty() ? m_small : m_large.data(); }
    const char* End() const { return Begin() + m_size; }

private:
    char m_small[64];
    size_t m_size = 0;
    std::string m_large;
};

} // namespace

// The runtime's form: white space, a sign, digits with at most one point
// (at least one digit), then an exponent of e, E, d or D with an optional
// sign and at least one digit. No infinity, nan or hex forms. The value is
// the correctly rounded one; ERANGE only when it overflows to an infinity or
// underflows to zero (a subnormal result is no range error there).
double wcstod(const WCHAR* text, WCHAR** end)
{
    const WCHAR* p = text;
    while (IsWindowsSpace(*p))
        ++p;
    NumberText number;
    // from_chars reads a minus sign, not a plus.
    if (*p == u'-')
        number.Add(char(*p));
    if (*p == u'+' || *p == u'-')
        ++p;
    size_t digits = number.AddDigits(p);
    if (*p == u'.') {
        number.Add('.');
        ++p;
        digits += number.AddDigits(p);
    }
    // A sign or a point without digits is no number.
    if (digits == 0) {
        if (end)
            *end = const_cast<WCHAR*>(text);
        return 0.0;
    }
    if (*p == u'e' || *p == u'E' || *p == u'd' || *p == u'D') {
        const WCHAR* exponent = p + 1;
        char sign = 0;
        if (*exponent == u'+' || *exponent == u'-')
            sign = char(*exponent++);
        if (IsAsciiDigit(*exponent)) {
            number.Add('e');
            if (sign)
                number.Add(sign);
            number.AddDigits(exponent);
            p = exponent;
        }
    }
    double value = 0.0;
    if (std::from_chars(number.Begin(), number.End(), value).ec == std::errc::result_out_of_range) {
        // Rare: strtod gives the infinity or the zero that from_chars does
        // not store, and tells a subnormal from a zero.
        const std::string copy(number.Begin(), number.End());
        const int saved = errno;
        errno = 0;
        value = strtod_l(copy.c_str(), nullptr, CLocale());
        const bool outOfRange = errno == ERANGE && (value == 0.0 || std::isinf(value));
        errno = outOfRange ? ERANGE : saved;
    }
    if (end)
        *end = const_cast<WCHAR*>(p);
    return value;
}
