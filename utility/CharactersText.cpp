// The text operations of CCharacters: the number parsers, the replacements,
// Split, CutNumber, Left, Right and IsDigits. Lengths count UTF-16 units up
// to the first zero unit. Replace2 and Split build their results straight
// into the counted strings of new records (at 16 MB the extra work blocks
// cost more than the copying); the others build a new text in a zero-filled
// work buffer and store it with the assignment from wide text. Either way
// copies keep the old text.
#include "utility/Characters.h"

#include "utility/Error.h"

#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <algorithm>
#include <limits>
#include <memory>
#include <new>

namespace DravoPlatform {
namespace Utility {

namespace {

const WCHAR kDigits[] = TEXT("0123456789");
// The largest text in units whose byte count fits a BSTR's 32-bit count.
const size_t kMaxUnits = 0x7FFFFFFFu / sizeof(WCHAR);

size_t LengthOf(LPCWSTR text)
{
    return text ? wcslen(text) : 0;
}

// A zero-filled work buffer of units, released when it goes out of scope.
class WorkBuffer {
public:
    explicit WorkBuffer(size_t units) : m_units(new WCHAR[units]()) {}
    WCHAR* Get() { return m_units.get(); }

private:
    std::unique_ptr<WCHAR[]> m_units;
};

// Saves errno, clears it for a conversion, and puts the caller's back.
class SavedErrno {
public:
    SavedErrno() : m_saved(errno) { errno = 0; }
    ~SavedErrno() { errno = m_saved; }
    SavedErrno(const SavedErrno&) = delete;
    SavedErrno& operator=(const SavedErrno&) = delete;

private:
    int m_saved;
};

// A counted string of units copied from text, or E_OUTOFMEMORY.
BSTR NewText(const WCHAR* text, size_t units)
{
    BSTR copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), UINT(units * sizeof(WCHAR)));
    if (!copy)
        throw CHResultException(E_OUTOFMEMORY);
    return copy;
}

// The first unit equal to unit in [from, end), or end.
const WCHAR* FindUnit(const WCHAR* from, const WCHAR* end, WCHAR unit)
{
    const WCHAR* found = wmemchr(from, unit, size_t(end - from));
    return found ? found : end;
}

// The first whole occurrence of searched (length n, at least 1) in
// [from, end), or null: a match must end by end, so a partial match at the
// end does not count.
const WCHAR* FindText(const WCHAR* from, const WCHAR* end, const WCHAR* searched, size_t n)
{
    if (n == 1) { // the usual case: a separator
        const WCHAR* at = FindUnit(from, end, searched[0]);
        return at == end ? nullptr : at;
    }
    while (size_t(end - from) >= n) {
        const WCHAR* last = end - (n - 1);
        from = FindUnit(from, last, searched[0]);
        if (from == last)
            return nullptr;
        if (std::memcmp(from + 1, searched + 1, (n - 1) * sizeof(WCHAR)) == 0)
            return from;
        ++from;
    }
    return nullptr;
}

// The walk of the replacements: matches left to right, never overlapping;
// the runs between them are copied whole. out must hold the result and its
// zero.
void ReplaceInto(LPCWSTR text, size_t length, LPCWSTR searched, size_t searchedLength, LPCWSTR replacement,
                 size_t replacementLength, WCHAR* out)
{
    LPCWSTR cursor = text;
    LPCWSTR end = text + length;
    while (cursor < end) {
        LPCWSTR match = FindText(cursor, end, searched, searchedLength);
        const LPCWSTR runEnd = match ? match : end;
        std::memcpy(out, cursor, size_t(runEnd - cursor) * sizeof(WCHAR));
        out += runEnd - cursor;
        if (!match)
            break;
        std::memcpy(out, replacement, replacementLength * sizeof(WCHAR));
        out += replacementLength;
        cursor = match + searchedLength;
    }
    *out = 0;
}

} // namespace

LONG CCharacters::CutNumber(WCHAR separator)
{
    LPCWSTR text = GetString();
    // A string without text has nothing to cut; the terminator is no
    // separator.
    if (!text || separator == 0)
        return -1;
    const size_t length = LengthOf(text);
    WorkBuffer buffer(length + 1);
    std::memcpy(buffer.Get(), text, length * sizeof(WCHAR));
    WCHAR* found = wcsrchr(buffer.Get(), separator);
    if (!found || found == buffer.Get())
        return -1;
    const WCHAR* digits = found + 1;
    const size_t digitCount = LengthOf(digits);
    if (digitCount == 0 || wcsspn(digits, kDigits) != digitCount)
        return -1;
    LONG number = 0;
    if (CCharacters(digits).Integer(number).GetCode() <= 0)
        return -1;
    *found = 0;
    if (found[-1] == u' ')
        found[-1] = 0;
    *this = buffer.Get();
    return number;
}

std::vector<CCharacters> CCharacters::Split(const CCharacters& delimiter) const
{
    std::vector<CCharacters> pieces;
    LPCWSTR separatorText = delimiter.GetString();
    if (LengthOf(separatorText) != 1)
        return pieces;
    LPCWSTR text = GetString();
    const size_t length = LengthOf(text);
    if (length == 0)
        return pieces;
    const WCHAR separator = separatorText[0];
    const WCHAR* const end = text + length;
    // Counted first, so the sequence never moves its strings while it grows.
    size_t count = 0;
    for (const WCHAR* cursor = text; cursor < end;) {
        const WCHAR* next = FindUnit(cursor, end, separator);
        count += next != cursor;
        cursor = next + 1;
    }
    pieces.reserve(count);
    // Each piece is copied from the text into its own record, made in
    // place: the text itself never changes, so no work copy of it is needed,
    // and no count is taken and dropped again.
    for (const WCHAR* cursor = text; cursor < end;) {
        const WCHAR* next = FindUnit(cursor, end, separator);
        if (next != cursor) {
            BSTR piece = NewText(cursor, size_t(next - cursor));
            pieces.emplace_back();
            pieces.back().TakeText(piece);
        }
        cursor = next + 1;
    }
    return pieces;
}

namespace {

// The parsers' common steps: errno saved and cleared, the conversion, the
// value stored in every case, then -3 or -7 on a range error (-3 at the
// limits), -3 for units left over (or no number in a non-empty text).
template <typename Value, typename Convert, typename AtLimit>
CError Parse(LPCWSTR name, LPCWSTR text, Value& value, Convert convert, AtLimit atLimit)
{
    CError result(kCodeSuccess, name);
    SavedErrno saved;
    if (!text) {
        value = 0; // no text reads as an empty one
        return result;
    }
    WCHAR* end = nullptr;
    value = convert(text, &end);
    if (errno == ERANGE)
        result.SetCode(atLimit(value) ? kCodeParameter : kCodeSystem);
    else if (*end != 0)
        result.SetCode(kCodeParameter);
    return result;
}

bool AtLongLimit(LONG value)
{
    return value == 2147483647 || value == -2147483647 - 1;
}

} // namespace

CError CCharacters::Integer(LONG& value) const
{
    return Parse(TEXT("CCharacters::Integer"), GetString(), value,
                 [](LPCWSTR text, WCHAR** end) { return wcstol(text, end, 10); }, AtLongLimit);
}

CError CCharacters::Hex(LONG& value) const
{
    return Parse(TEXT("CCharacters::Hex"), GetString(), value,
                 [](LPCWSTR text, WCHAR** end) { return wcstol(text, end, 16); }, AtLongLimit);
}

CError CCharacters::Real(double& value) const
{
    return Parse(TEXT("CCharacters::Real"), GetString(), value,
                 [](LPCWSTR text, WCHAR** end) { return wcstod(text, end); },
                 [](double v) { return v == DBL_MAX || v == DBL_MIN; });
}

CError CCharacters::Replace(LPCWSTR searched, LPCWSTR replacement)
{
    CError result(kCodeSuccess, TEXT("CCharacters::Replace"));
    LPCWSTR text = GetString();
    if (!text || !searched || !replacement)
        return result;
    const size_t length = LengthOf(text);
    const size_t searchedLength = LengthOf(searched);
    const size_t replacementLength = LengthOf(replacement);
    // An empty searched text matches nowhere: nothing changes.
    if (searchedLength == 0)
        return result;
    WorkBuffer buffer(length + 1);
    if (searchedLength < replacementLength)
        return result; // never lengthens the text; Replace2 does
    ReplaceInto(text, length, searched, searchedLength, replacement, replacementLength, buffer.Get());
    *this = buffer.Get();
    return result;
}

CError CCharacters::Replace(const CCharacters& searched, const CCharacters& replacement)
{
    // The pointers are taken before anything changes: searched or
    // replacement may share this string's record.
    const CCharacters keptSearched(searched), keptReplacement(replacement);
    return Replace(keptSearched.GetString(), keptReplacement.GetString());
}

CError CCharacters::Replace2(const CCharacters& searched, const CCharacters& replacement)
{
    CError result(kCodeSuccess, TEXT("CCharacters::Replace2"));
    // Copies hold the records while this string gets a new one.
    const CCharacters keptSearched(searched), keptReplacement(replacement);
    LPCWSTR text = GetString();
    LPCWSTR searchedText = keptSearched.GetString();
    LPCWSTR replacementText = keptReplacement.GetString();
    if (!text || !searchedText || !replacementText)
        return result;
    const size_t length = LengthOf(text);
    const size_t searchedLength = LengthOf(searchedText);
    const size_t replacementLength = LengthOf(replacementText);
    if (searchedLength > length) {
        result.SetCode(kCodeParameter);
        return result;
    }
    // An empty searched text matches nowhere: nothing changes.
    if (searchedLength == 0)
        return result;
    size_t count = 0;
    const LPCWSTR end = text + length;
    for (LPCWSTR at = FindText(text, end, searchedText, searchedLength); at;
         at = FindText(at + searchedLength, end, searchedText, searchedLength))
        ++count;
    if (count == 0)
        return result;
    // The exact length of the result. One longer than a BSTR can count is
    // refused before anything is allocated, and the text stays.
    size_t units = length - (searchedLength - std::min(searchedLength, replacementLength)) * count;
    if (replacementLength > searchedLength) {
        const size_t growth = replacementLength - searchedLength;
        if (count > (kMaxUnits - length) / growth)
            throw CHResultException(E_OUTOFMEMORY);
        units = length + growth * count;
    }
    // Built straight into the new record's text: no work buffer to fill,
    // copy and free.
    BSTR out = SysAllocStringByteLen(nullptr, UINT(units * sizeof(WCHAR)));
    if (!out)
        throw CHResultException(E_OUTOFMEMORY);
    ReplaceInto(text, length, searchedText, searchedLength, replacementText, replacementLength, out);
    TakeText(out);
    return result;
}

CCharacters& CCharacters::Left(int count)
{
    LPCWSTR text = GetString();
    const size_t length = LengthOf(text);
    if (!text || count < 0 || size_t(count) > length)
        return *this;
    WorkBuffer buffer(length + 1);
    std::memcpy(buffer.Get(), text, length * sizeof(WCHAR));
    buffer.Get()[count] = 0;
    *this = buffer.Get();
    return *this;
}

CCharacters& CCharacters::Right(int count)
{
    LPCWSTR text = GetString();
    const size_t length = LengthOf(text);
    if (count < 0)
        return *this;
    if (count == 0) {
        *this = CCharacters();
        return *this;
    }
    if (size_t(count) >= length)
        return *this;
    WorkBuffer buffer(size_t(count) + 1);
    std::memcpy(buffer.Get(), text + (length - size_t(count)), size_t(count) * sizeof(WCHAR));
    *this = buffer.Get();
    return *this;
}

bool CCharacters::IsDigits() const
{
    LPCWSTR text = GetString();
    const size_t length = LengthOf(text);
    return length != 0 && wcsspn(text, kDigits) == length;
}

} // namespace Utility
} // namespace DravoPlatform
