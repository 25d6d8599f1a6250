// CCharacters core: records, sharing, assignment, Append, access, equality and
// the conversions to and from the system code page. The text operations are
// in CharactersText.cpp.
#include "utility/Characters.h"

#include "utility/Error.h"

#include <cstring>
#include <memory>
#include <new>

namespace DravoPlatform {
namespace Utility {

namespace {

// Conversion blocks of fewer units than this are taken from the stack.
const int kStackUnits = 4096;
// The largest text in units whose byte count fits a BSTR's 32-bit count.
const size_t kMaxUnits = 0x7FFFFFFFu / sizeof(WCHAR);

[[noreturn]] void ThrowOutOfMemory()
{
    throw CHResultException(E_OUTOFMEMORY);
}

// HRESULT_FROM_WIN32 of the thread's last error.
[[noreturn]] void ThrowLastError(DWORD error)
{
    const HRESULT hr = HRESULT(error) <= 0 ? HRESULT(error)
                                           : HRESULT(0x80070000u | (error & 0xFFFFu));
    throw CHResultException(hr);
}

// Makes a record with count 1 that owns text (which may be null); frees the
// text when the record itself cannot be had.
TextRecord* NewRecord(BSTR text)
{
    TextRecord* record = new (std::nothrow) TextRecord{text, nullptr, 1};
    if (!record) {
        SysFreeString(text);
        ThrowOutOfMemory();
    }
    return record;
}

TextRecord* RecordFromWide(LPCWSTR text)
{
    if (!text)
        return NewRecord(nullptr);
    BSTR copy = SysAllocString(text);
    if (!copy)
        ThrowOutOfMemory();
    return NewRecord(copy);
}

TextRecord* RecordFromNarrow(const char* text)
{
    if (!text)
        return NewRecord(nullptr);
    const int bytes = lstrlenA(text) + 1;
    const int units = MultiByteToWideChar(CP_ACP, 0, text, bytes, nullptr, 0);
    if (units == 0)
        ThrowLastError(GetLastError());

    WCHAR stackBlock[kStackUnits];
    std::unique_ptr<WCHAR[]> heapBlock;
    WCHAR* block = stackBlock;
    if (units >= kStackUnits) {
        heapBlock.reset(new (std::nothrow) WCHAR[units]);
        if (!heapBlock)
            ThrowOutOfMemory();
        block = heapBlock.get();
    }
    if (MultiByteToWideChar(CP_ACP, 0, text, bytes, block, units) == 0)
        ThrowLastError(GetLastError());
    BSTR copy = SysAllocString(block);
    if (!copy)
        ThrowOutOfMemory();
    return NewRecord(copy);
}

char* NarrowFromWide(LPCWSTR text)
{
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes == 0)
        ThrowLastError(GetLastError());
    char* block = new (std::nothrow) char[bytes];
    if (!block)
        ThrowOutOfMemory();
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, block, bytes, nullptr, nullptr) == 0) {
        const DWORD error = GetLastError();
        delete[] block;
        ThrowLastError(error);
    }
    return block;
}

} // namespace

CCharacters::CCharacters() : m_pRecord(nullptr) {}

CCharacters::CCharacters(LPCWSTR text) : m_pRecord(RecordFromWide(text)) {}

CCharacters::CCharacters(const char* text) : m_pRecord(RecordFromNarrow(text)) {}

CCharacters::CCharacters(const CCharacters& other) : m_pRecord(other.m_pRecord)
{
    if (m_pRecord)
        InterlockedIncrement(&m_pRecord->m_nRefCount);
}

CCharacters CCharacters::Adopt(BSTR text)
{
    CCharacters result;
    result.m_pRecord = NewRecord(text);
    return result;
}

CCharacters::~CCharacters()
{
    ReleaseRecord();
}

void CCharacters::ReleaseRecord()
{
    if (!m_pRecord)
        return;
    TextRecord* record = m_pRecord;
    m_pRecord = nullptr;
    if (InterlockedDecrement(&record->m_nRefCount) == 0) {
        SysFreeString(record->m_bstrText);
        delete[] record->m_pszAnsi;
        delete record;
    }
}

void CCharacters::ReplaceRecord(TextRecord* record)
{
    ReleaseRecord();
    m_pRecord = record;
}

CCharacters& CCharacters::operator=(const CCharacters& other)
{
    if (this == &other)
        return *this;
    // Take the count first: other may be held only through this string.
    TextRecord* record = other.m_pRecord;
    if (record)
        InterlockedIncrement(&record->m_nRefCount);
    ReplaceRecord(record);
    return *this;
}

CCharacters& CCharacters::operator=(LPCWSTR text)
{
    // The own text assigned again keeps the record and its narrow copy.
    if (text && text == GetString())
        return *this;
    // The copy is made before the own record goes: text may point into it,
    // and a copy that cannot be had leaves the old text in place.
    ReplaceRecord(RecordFromWide(text));
    return *this;
}

void CCharacters::TakeText(BSTR text)
{
    ReplaceRecord(NewRecord(text));
}

CCharacters& CCharacters::Append(const CCharacters& other)
{
    const size_t ownLength = size_t(GetLength());
    const size_t otherLength = size_t(other.GetLength());
    if (ownLength + otherLength > kMaxUnits)
        ThrowOutOfMemory();
    BSTR text = SysAllocStringByteLen(nullptr, UINT((ownLength + otherLength) * sizeof(WCHAR)));
    if (!text)
        ThrowOutOfMemory();
    // Copies by count with the terminating unit, so zero units inside survive.
    if (LPCWSTR own = GetString())
        std::memcpy(text, own, (ownLength + 1) * sizeof(WCHAR));
    if (LPCWSTR tail = other.GetString())
        std::memcpy(text + ownLength, tail, (otherLength + 1) * sizeof(WCHAR));
    // The new record is complete before the own one goes: appending a string
    // to itself reads the own text above, and so doubles it.
    ReplaceRecord(NewRecord(text));
    return *this;
}

CCharacters& CCharacters::Append(LPCWSTR text)
{
    const CCharacters temporary(text);
    return Append(temporary);
}

LPCWSTR CCharacters::GetString() const
{
    return m_pRecord ? m_pRecord->m_bstrText : nullptr;
}

const char* CCharacters::GetAnsi() const
{
    if (!m_pRecord || !m_pRecord->m_bstrText)
        return nullptr;
    // Sharers on other threads may ask at the same moment: each may make a
    // copy, the first one published wins and the others are freed, so the
    // record keeps one copy and every sharer gets it, without a lock.
    PVOID volatile* slot = reinterpret_cast<PVOID volatile*>(&m_pRecord->m_pszAnsi);
    if (PVOID kept = InterlockedCompareExchangePointer(slot, nullptr, nullptr))
        return static_cast<const char*>(kept);
    char* made = NarrowFromWide(m_pRecord->m_bstrText);
    if (PVOID kept = InterlockedCompareExchangePointer(slot, made, nullptr)) {
        delete[] made;
        return static_cast<const char*>(kept);
    }
    return made;
}

LONG CCharacters::GetLength() const
{
    return m_pRecord ? LONG(SysStringLen(m_pRecord->m_bstrText)) : 0;
}

bool CCharacters::IsEmpty() const
{
    return GetLength() == 0;
}

bool CCharacters::IsEqual(const CCharacters& other) const
{
    if (m_pRecord == other.m_pRecord)
        return true;
    if (!m_pRecord || !other.m_pRecord)
        return false;
    const BSTR own = m_pRecord->m_bstrText;
    const BSTR theirs = other.m_pRecord->m_bstrText;
    if (!own || !theirs)
        return !own && !theirs;
    const UINT ownLength = SysStringLen(own);
    const UINT otherLength = SysStringLen(theirs);
    const UINT shorter = ownLength < otherLength ? ownLength : otherLength;
    if (std::memcmp(own, theirs, shorter * sizeof(WCHAR)) != 0)
        return false;
    return ownLength == otherLength;
}

} // namespace Utility
} // namespace DravoPlatform
