/*
 * Opens or creates a named mutex, waits for it without limit, and releases it before the base
 * destructor closes the handle.
 */
#include "utility/Lock.h"

#include "utility/Error.h"

namespace DravoPlatform {
namespace Utility {

CLock::CLock(CCharacters name)
{
    const char* narrow = name.GetAnsi();
    m_hHandle = OpenMutexA(MUTEX_ALL_ACCESS, TRUE, narrow);
    if (!m_hHandle) {
        SECURITY_ATTRIBUTES attributes;
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = nullptr;
        attributes.bInheritHandle = TRUE;
        // Created unowned, since another thread may have made it first; the wait below takes
        // ownership.
        m_hHandle = CreateMutexA(&attributes, FALSE, narrow);
    }
    if (!m_hHandle)
        return;
    int state = 2;
    Wait(state, 1, 0); // an abandoned mutex is the caller's all the same
}

CLock::~CLock()
{
    if (m_hHandle)
        ReleaseMutex(m_hHandle);
}

} // namespace Utility
} // namespace DravoPlatform
