// Where this build's registry lives, for texts that must name it: on Linux,
// the files of a Wine prefix.
#include "platform/afx/Afx.h"
#include "platform/afx/posix/StartMessage.h"
#include "platform/posix/registry/PrefixLocation.h"
#include "platform/posix/registry/RegistryBridge.h"
#include "platform/posix/registry/ServerSaveRoom.h"
#include "platform/posix/registry/WineServerProbe.h"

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

DWORD AfxRegistryMachineSaveCheck()
{
    const std::string prefix = posix_registry::PrefixDirectory();
    if (prefix.empty() || !posix_registry::WineServerRunning(prefix))
        return ERROR_SUCCESS; // the file store: every write is on disk already
    return posix_registry::ServerSaveRoom(prefix);
}
