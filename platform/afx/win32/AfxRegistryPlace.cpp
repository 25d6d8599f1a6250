// Where this build's registry lives, for texts that must name it: on
// Windows, the system's own registry (under Wine too, as Windows programs see
// it).
#include "platform/afx/Afx.h"

bool AfxRegistryInWinePrefix()
{
    return false;
}

std::basic_string<WCHAR> AfxRegistryFailureSubject(DWORD)
{
    return std::basic_string<WCHAR>();
}

DWORD AfxRegistryMachineSaveCheck()
{
    return ERROR_SUCCESS; // the registry's writes are its own to keep
}

std::basic_string<WCHAR> AfxRegistryHiveFile(bool)
{
    return std::basic_string<WCHAR>();
}

std::basic_string<WCHAR> AfxSystemErrorText(DWORD error)
{
    // Language 0: the thread's user interface language first, as the string
    // table is chosen; where the system has no text in it, English.
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    WCHAR text[512];
    DWORD length = FormatMessageW(flags, nullptr, error, 0, text, 512, nullptr);
    if (length == 0)
        length = FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 512, nullptr);
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L' '))
        --length;
    return std::basic_string<WCHAR>(text, length);
}
