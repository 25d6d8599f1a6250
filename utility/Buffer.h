// CBuffer: a resizable, zero-filled block of bytes with its size and a count.
#pragma once

#include "platform/Win32.h"
#include "utility/Error.h"

namespace DravoPlatform {
namespace Utility {

// The buffer has no block exactly when its size is 0. Its block comes from the
// free store as an array of bytes and is owned by the buffer (Attatch takes
// such a block over, Detach hands it out). Every failure is a result code,
// never an exception: -2 no memory, -3 Resize to 0, -7 Attatch of no block or
// size 0, -10 Resize without a block; 2 is nothing to do.
//
// The count is a plain integer: a buffer shared by counting is made on the
// free store, each owner calls AddRef once and Release once, and the Release
// that reaches 0 deletes the buffer. One thread at a time.
class CBuffer {
public:
    explicit CBuffer(DWORD size = 0);
    virtual ~CBuffer();

    virtual void AddRef();
    virtual void Release();
    virtual CError Alloc(DWORD size);
    virtual CError Free();
    virtual CError Resize(DWORD size);
    virtual DWORD GetSize() const;
    virtual BYTE* GetData() const;
    virtual CError Attatch(BYTE* block, DWORD size);
    virtual BYTE* Detach();

    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

private:
    DWORD m_nSize;
    BYTE* m_pData;
    LONG m_nRefCount;
};

} // namespace Utility
} // namespace DravoPlatform
