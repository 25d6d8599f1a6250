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
