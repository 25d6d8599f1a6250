// CCharacters: the library's shared, reference-counted UTF-16 string, and the
// exception it raises when memory or a code-page conversion fails.
#pragma once

#include "platform/Win32.h"

#include <exception>
#include <vector>

namespace DravoPlatform {
namespace Utility {

class CError;

// Raised by CCharacters, and only by it, when memory for a record, a text or a
// conversion block cannot be had (E_OUTOFMEMORY), or when a code-page conversion
// fails (the HRESULT made from GetLastError: 0x80070000 | (e & 0xFFFF) for e
// above 0, else e itself). Nothing in the system catches it.
class CHResultException : public std::exception {
public:
    explicit CHResultException(HRESULT hResult) : m_hResult(hResult) {}
    HRESULT GetHResult() const { return m_hResult; }
    const char* what() const noexcept override { return "CCharacters: HRESULT failure"; }

private:
    HRESULT m_hResult;
};

// The record that strings share. Its text never changes after it is made; the
// narrow copy is made on the first GetAnsi and kept. Freed, with both texts,
// by the release that brings the count to 0.
struct TextRecord {
    BSTR m_bstrText;          // counted UTF-16 text, or null: a record without text
    char* m_pszAnsi;          // narrow copy in the system code page, or null; set
                              // once, by compare-and-swap, so sharers on other
                              // threads all get the same one
    volatile LONG m_nRefCount; // strings sharing the record; changed atomically
};

// A string is in one of three states: no record (default), a record without
// text (made from a null pointer), or a record with a text (possibly empty, and
// possibly holding zero units, since the length is the BSTR's count). Copies
// share the record and never copy text; every change of text gives the string a
// new record, so copies keep the old text and the old GetString pointer.
// Different strings sharing a record may live on different threads; one string
// object belongs to one thread at a time.
class CCharacters {
public:
    CCharacters();
    CCharacters(LPCWSTR text);
    CCharacters(const char* text);
    CCharacters(const CCharacters& other);
    ~CCharacters();

    // A string whose record owns text, a counted string made elsewhere, without
    // copying it; its byte count is kept exactly, zero units included. Null
    // gives a record without text.
    static CCharacters Adopt(BSTR text);

    CCharacters& operator=(const CCharacters& other);
    // The new record is made before the old one goes: when it cannot be had
    // the string keeps its text, and a pointer into the own text is safe.
    CCharacters& operator=(LPCWSTR text);

    CCharacters& Append(const CCharacters& other);
    CCharacters& Append(LPCWSTR text);

    LPCWSTR GetString() const;
    const char* GetAnsi() const;
    LONG GetLength() const;
    bool IsEmpty() const;
    bool IsEqual(const CCharacters& other) const;

    // Text operations; the order of these declarations is the virtual table's.
    // Lengths count UTF-16 units up to the first zero unit. A new text goes
    // into a new record, so copies keep the old one; when it cannot be had
    // (E_OUTOFMEMORY, also for a result longer than a BSTR holds) the string
    // keeps its old text.
    //
    // CutNumber: the decimal digits behind the last separator, cut off with
    // the separator and one space before it; -1, with nothing changed, when
    // there are none, when the separator is the first unit, when anything
    // but digits follows it, or above 2147483647. A string without text and
    // a zero separator (the terminator is no separator) also give -1.
    //
    // Split: the pieces between single-unit delimiters, empty ones skipped;
    // an empty sequence for any other delimiter and for no or empty text.
    //
    // Integer, Hex, Real: wcstol base 10, wcstol base 16 (0x allowed),
    // wcstod. The out value is written in every case; errno is left as the
    // caller had it. -3 for units left over, for no number in a non-empty
    // text, and for a value at the limit of its range; -7 for another range
    // error. A string without text reads as an empty one: 0, code 1.
    //
    // Replace: matches left to right, never overlapping; never lengthens the
    // text (a longer replacement changes nothing, code 1). Replace2 may grow
    // it; -3 when the searched text is longer than the text. Both do nothing,
    // code 1, when a text is missing, and also for an empty searched text,
    // which would match everywhere without advancing.
    //
    // Left(n): the first n units, for 0 <= n <= length (0 leaves an empty
    // text). Right(n): the last n units for 0 < n < length; 0 leaves no text
    // at all; other counts change nothing.
    //
    // IsDigits: a non-empty text of decimal digits only.
    virtual LONG CutNumber(WCHAR separator);
    virtual std::vector<CCharacters> Split(const CCharacters& delimiter) const;
    virtual CError Integer(LONG& value) const;
    virtual CError Hex(LONG& value) const;
    virtual CError Real(double& value) const;
    virtual CError Replace(LPCWSTR searched, LPCWSTR replacement);
    virtual CError Replace(const CCharacters& searched, const CCharacters& replacement);
    virtual CError Replace2(const CCharacters& searched, const CCharacters& replacement);
    virtual CCharacters& Left(int count);
    virtual CCharacters& Right(int count);
    virtual bool IsDigits() const;

private:
    void ReleaseRecord();
    void ReplaceRecord(TextRecord* record);
    // Gives the string a new record owning text (a fresh BSTR, or null).
    void TakeText(BSTR text);

    TextRecord* m_pRecord;
};

} // namespace Utility
} // namespace DravoPlatform
