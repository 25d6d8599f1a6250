// Where this build's registry lives, for texts that must name it: on Linux,
// the files of a Wine prefix.
#include "platform/afx/Afx.h"
#include "platform/afx/posix/StartMessage.h"
#include "platform/posix/registry/RegistryBridge.h"

bool AfxRegistryInWinePrefix()
{
    return true;
}

std::basic_string<WCHAR> AfxRegistryFailureSubject(DWORD error)
{
    const posix_registry::BridgeStartFailure failure = posix_registry::LastBridgeStartFailure();
    if (failure.error == ERROR_SUCCESS || DWORD(failure.error) != error)
        return std::basic_string<WCHAR>();
    const std::string& subject = error == ERROR_LOCK_VIOLATION ? failure.sandboxedBottle : failure.wine;
    return afx_posix::FromUtf8(subject);
}
