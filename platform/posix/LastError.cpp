// Win32 calls implemented here: GetLastError, SetLastError.
// Part of the POSIX layer; it knows nothing of utility/ or app/.
#include "Win32Api.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD error)
{
    t_lastError = error;
}
