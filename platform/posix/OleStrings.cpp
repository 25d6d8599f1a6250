// Win32 calls implemented here: SysAllocString, SysAllocStringByteLen,
// SysStringLen, SysStringByteLen, SysFreeString. Knows nothing of utility/.
//
// Layout of a block: [DWORD byte count][units...][zero unit]; the BSTR points at
// the first unit. The count, not a search for zero, gives the length, so texts
// may hold zero units.
#include "Win32Api.h"

#include <cstdlib>
#include <cstring>

namespace {

const size_t kPrefix = sizeof(DWORD);

// Returns the BSTR of a fresh block for byteCount bytes of text, its count set
// and its terminating zero unit written; null when memory is short.
BSTR AllocateBlock(UINT byteCount)
{
    // Room for the count, the bytes, and a whole zero unit even after an odd
    // byte count (SysAllocStringByteLen may be given one).
    const size_t total = kPrefix + size_t(byteCount) + sizeof(WCHAR) + 1;
    BYTE* block = static_cast<BYTE*>(std::malloc(total));
    if (!block)
        return nullptr;
    const DWORD count = byteCount;
    std::memcpy(block, &count, sizeof count);
    std::memset(block + kPrefix + byteCount, 0, sizeof(WCHAR) + 1);
    return reinterpret_cast<BSTR>(block + kPrefix);
}

} // namespace

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    const size_t units = wcslen(text);
    if (units > 0x7FFFFFFFu / sizeof(WCHAR))
        return nullptr;
    BSTR result = AllocateBlock(UINT(units * sizeof(WCHAR)));
    if (result)
        std::memcpy(result, text, units * sizeof(WCHAR));
    return result;
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT byteCount)
{
    if (byteCount > 0x7FFFFFFFu)
        return nullptr;
    BSTR result = AllocateBlock(byteCount);
    if (!result)
        return nullptr;
    // Without a source the content is unspecified on Windows; zero is kinder.
    if (bytes)
        std::memcpy(result, bytes, byteCount);
    else
        std::memset(result, 0, byteCount);
    return result;
}

UINT SysStringByteLen(BSTR text)
{
    if (!text)
        return 0;
    DWORD count;
    std::memcpy(&count, reinterpret_cast<BYTE*>(text) - kPrefix, sizeof count);
    return count;
}

UINT SysStringLen(BSTR text)
{
    return SysStringByteLen(text) / sizeof(WCHAR);
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(reinterpret_cast<BYTE*>(text) - kPrefix);
}
