// Where this build's registry lives, for texts that must name it: on Linux,
// the files of a Wine prefix.
#include "platform/afx/Afx.h"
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
    if (subject.empty())
        return std::basic_string<WCHAR>();
    const int units = MultiByteToWideChar(CP_UTF8, 0, subject.data(), int(subject.size()), nullptr, 0);
    std::basic_string<WCHAR> text(size_t(units > 0 ? units : 0), WCHAR(0));
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, subject.data(), int(subject.size()), &text[0], units);
    return text;
}
