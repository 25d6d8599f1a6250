// The conversions hand the text to the C library's own wcstol and wcstod,
// unit for unit as 32-bit wchar_t, so white space, signs, prefixes, infinity,
// nan and errno are exactly the C library's; end positions map back one to
// one. Surrogates pass as lone units, which no number contains.
#include "platform/Win32.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The text as wchar_t, up to its zero, in a buffer on the stack when short.
class WideCopy {
public:
    explicit WideCopy(const WCHAR* text)
    {
        size_t length = 0;
        while (text[length])
            ++length;
        wchar_t* out = m_small;
        if (length >= sizeof m_small / sizeof m_small[0]) {
            m_large.resize(length + 1);
            out = m_large.data();
        }
        for (size_t i = 0; i < length; ++i)
            out[i] = wchar_t(text[i]);
        out[length] = 0;
        m_text = out;
    }
    const wchar_t* Text() const { return m_text; }

private:
    wchar_t m_small[64];
    std::vector<wchar_t> m_large;
    const wchar_t* m_text;
};

} // namespace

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

LONG wcstol(const WCHAR* text, WCHAR** end, int base)
{
    const WideCopy copy(text);
    wchar_t* stop = nullptr;
    long value = std::wcstol(copy.Text(), &stop, base);
    if (end)
        *end = const_cast<WCHAR*>(text) + (stop - copy.Text());
    // Windows' long has 32 bits; the C library's here has 64.
    if (value > INT32_MAX) {
        value = INT32_MAX;
        errno = ERANGE;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
        errno = ERANGE;
    }
    return LONG(value);
}

double wcstod(const WCHAR* text, WCHAR** end)
{
    const WideCopy copy(text);
    wchar_t* stop = nullptr;
    const double value = std::wcstod(copy.Text(), &stop);
    if (end)
        *end = const_cast<WCHAR*>(text) + (stop - copy.Text());
    return value;
}
