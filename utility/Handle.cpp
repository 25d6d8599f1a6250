/*
 * Turns Win32 wait and close calls on one handle into CError codes and a wait state; derived
 * classes supply the handle.
 */
#include "utility/Handle.h"

#include "utility/Error.h"

namespace DravoPlatform {
namespace Utility {

CHandle::CHandle() : m_hHandle(nullptr) {}

CHandle::~CHandle()
{
    // In a destructor this runs CHandle::Close itself, never a derived override.
    Close();
}

CError CHandle::Close()
{
    CError result(kCodeSuccess, TEXT("CHandle::Close"));
    if (m_hHandle) {
        const BOOL closed = CloseHandle(m_hHandle);
        // Cleared so the destructor does not close it again after an explicit Close.
        m_hHandle = nullptr;
        if (!closed)
            result.SetCode(kCodeSystem);
    }
    return result;
}

CError CHandle::Wait(int& state, int mode, DWORD milliseconds)
{
    CError result(kCodeSuccess, TEXT("CHandle::Wait"));
    // Holds on every path that does not overwrite it, an abandoned mutex included.
    state = 2;
    if (!m_hHandle) {
        result.SetCode(kCodeNotInitialized);
        return result;
    }
    DWORD timeout;
    switch (mode) {
    case 0: timeout = 0; break;
    case 1: timeout = INFINITE; break;
    case 2: timeout = milliseconds; break;
    default:
        result.SetCode(kCodeParameter);
        return result;
    }
    switch (WaitForSingleObject(m_hHandle, timeout)) {
    case WAIT_OBJECT_0: state = 0; break;
    case WAIT_TIMEOUT: state = 1; break;
    default:
        // Abandoned (the caller owns the mutex all the same) or failed.
        result.SetCode(kCodeSystem);
        break;
    }
    return result;
}

} // namespace Utility
} // namespace DravoPlatform
