// LoadStringW over the program's embedded resources: RT_STRING blocks of 16
// counted UTF-16 strings, block id / 16 + 1, in the user interface language
// as the dialog template is chosen; knows nothing of utility/ or app/.
#include "platform/afx/posix/UserMessages.h"

#include <cstring>

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax)
{
    if (!buffer || bufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    HRSRC resource = FindResourceExW(instance, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), 0);
    if (!resource)
        return 0; // FindResourceExW set the last error
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(instance, resource)));
    const DWORD size = SizeofResource(instance, resource);
    // Each entry: a count of units, then that many units, no zero unit.
    DWORD at = 0;
    WORD length = 0;
    for (UINT index = 0;; ++index) {
        if (at + 2 > size) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND); // a short block
            return 0;
        }
        std::memcpy(&length, data + at, 2);
        at += 2;
        if (index == (id & 15))
            break;
        at += DWORD(length) * 2;
    }
    if (at + DWORD(length) * 2 > size) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const BYTE* units = data + at;
    if (bufferMax == 0) {
        // The resource image is 4-byte aligned and its entries keep units on
        // even offsets, so the units can be handed out in place.
        *reinterpret_cast<LPCWSTR*>(buffer) = reinterpret_cast<LPCWSTR>(units);
        return length;
    }
    const int copied = length < bufferMax - 1 ? length : bufferMax - 1;
    std::memcpy(buffer, units, size_t(copied) * 2);
    buffer[copied] = 0;
    return copied;
}
