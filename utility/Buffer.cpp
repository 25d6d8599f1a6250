// CBuffer: allocation, resizing and ownership of a byte block.
#include "utility/Buffer.h"

#include <cstring>
#include <new>

namespace DravoPlatform {
namespace Utility {

namespace {

// A zero-filled block from the free store, or null when memory is short.
BYTE* NewZeroedBlock(DWORD size)
{
    BYTE* block;
    try {
        block = new BYTE[size];
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::memset(block, 0, size);
    return block;
}

} // namespace

CBuffer::CBuffer(DWORD size) : m_nSize(0), m_pData(nullptr), m_nRefCount(0)
{
    Alloc(size);
}

CBuffer::~CBuffer()
{
    // Not through the virtual table: a derived part is already gone here.
    CBuffer::Free();
}

void CBuffer::AddRef()
{
    ++m_nRefCount;
}

void CBuffer::Release()
{
    if (--m_nRefCount == 0)
        delete this;
}

CError CBuffer::Alloc(DWORD size)
{
    CError result(kCodeSuccess, TEXT("CBuffer::Alloc"));
    const CError freed = Free();
    if (freed.IsFailure())
        return freed;
    if (size == 0) {
        result.SetCode(kCodeNothingThere);
        return result;
    }
    BYTE* block = NewZeroedBlock(size);
    if (!block) {
        result.SetCode(kCodeMemory);
        return result;
    }
    m_pData = block;
    m_nSize = size;
    return result;
}

CError CBuffer::Free()
{
    CError result(kCodeSuccess, TEXT("CBuffer::Free"));
    if (!m_pData) {
        result.SetCode(kCodeNothingThere);
        return result;
    }
    delete[] m_pData;
    m_pData = nullptr;
    m_nSize = 0;
    return result;
}

CError CBuffer::Resize(DWORD size)
{
    CError result(kCodeSuccess, TEXT("CBuffer::Resize"));
    // The missing block is tested before the size: Resize(0) of an empty
    // buffer is a call error, not a parameter error.
    if (!m_pData) {
        result.SetCode(kCodeCall);
        return result;
    }
    if (size == 0) {
        result.SetCode(kCodeParameter);
        return result;
    }
    if (size < m_nSize) {
        // Shrinking keeps the block; the bytes given up are cleared, so a later
        // growth within the block never shows stale data.
        std::memset(m_pData + size, 0, m_nSize - size);
        m_nSize = size;
        return result;
    }
    if (size == m_nSize) {
        result.SetCode(kCodeNothingThere);
        return result;
    }
    BYTE* block = NewZeroedBlock(size);
    if (!block) {
        result.SetCode(kCodeMemory);
        return result;
    }
    std::memcpy(block, m_pData, m_nSize);
    Free();
    m_pData = block;
    m_nSize = size;
    return result;
}

DWORD CBuffer::GetSize() const
{
    return m_nSize;
}

BYTE* CBuffer::GetData() const
{
    return m_pData;
}

CError CBuffer::Attatch(BYTE* block, DWORD size)
{
    CError result(kCodeSuccess, TEXT("CBuffer::Attatch"));
    if (!block || size == 0) {
        result.SetCode(kCodeSystem);
        return result;
    }
    const CError freed = Free();
    if (freed.IsFailure())
        return freed;
    m_pData = block;
    m_nSize = size;
    return result;
}

BYTE* CBuffer::Detach()
{
    BYTE* block = m_pData;
    m_pData = nullptr;
    m_nSize = 0;
    return block;
}

} // namespace Utility
} // namespace DravoPlatform
