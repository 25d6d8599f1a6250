// CHandle: owns one kernel handle; waits on it and closes it, and closes it
// when it dies.
#pragma once

#include "platform/Win32.h"

namespace DravoPlatform {
namespace Utility {

class CError;

// Wait modes and the states a wait leaves.
//   mode 0: poll (time-out 0); 1: no time limit; 2: the given milliseconds.
//   state 2: not waited or failed; 0: signalled (a mutex: now the caller's);
//   1: timed out.
class CHandle {
public:
    CHandle();
    virtual ~CHandle();
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    // Closes the handle, if any, and forgets it even when the close fails
    // (-7). Without a handle: code 1, nothing done.
    virtual CError Close();
    // -4 without a handle, -3 for an unknown mode (nothing waited), -7 for a
    // failed wait or an abandoned mutex.
    virtual CError Wait(int& state, int mode, DWORD milliseconds);

protected:
    HANDLE m_hHandle;
};

} // namespace Utility
} // namespace DravoPlatform
