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
    char* m_pszAnsi;          // narrow copy in the system code page, or null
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
    // A pointer into this string's own text other than its start is not
    // allowed: the own record may be freed before the text is copied.
    CCharacters& operator=(LPCWSTR text);

    CCharacters& Append(const CCharacters& other);
    CCharacters& Append(LPCWSTR text);

    LPCWSTR GetString() const;
    const char* GetAnsi() const;
    LONG GetLength() const;
    bool IsEmpty() const;
    bool IsEqual(const CCharacters& other) const;

    // Text operations; the order of these declarations is the virtual table's.
    // Number parsing writes the out value in every case and leaves errno as the
    // caller had it.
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

    TextRecord* m_pRecord;
};

} // namespace Utility
} // namespace DravoPlatform
