// Where this build's registry lives, for texts that must name it: on Linux,
// the files of a Wine prefix.
#include "platform/afx/Afx.h"
#include "platform/afx/posix/Resources.h"
#include "platform/posix/CodePage.h"
#include "platform/posix/registry/PrefixLocation.h"
#include "platform/posix/registry/RegistryBridge.h"
#include "platform/posix/registry/ServerSaveRoom.h"
#include "platform/posix/registry/WineServerProbe.h"

// Supplies the registry's part of message texts: which hive file is meant, what a failure was
// about, and whether a machine write will reach the disk. Nothing is kept here between calls; the
// prefix and the last bridge failure are asked for when needed.
bool AfxRegistryInWinePrefix()
{
    return true;
}

std::basic_string<WCHAR> AfxRegistryFailureSubject(DWORD error)
{
    const posix_registry::BridgeStartFailure failure = posix_registry::LastBridgeStartFailure();
    // The recorded failure may belong to another call, so it counts only when its error equals the
    // one being reported.
    if (failure.error == ERROR_SUCCESS || DWORD(failure.error) != error)
        return std::basic_string<WCHAR>();
    const std::string& subject = error == ERROR_LOCK_VIOLATION ? failure.sandboxedBottle : failure.wine;
    return PosixUtf16(subject);
}

DWORD AfxRegistryMachineSaveCheck()
{
    const std::string prefix = posix_registry::PrefixDirectory();
    if (prefix.empty() || !posix_registry::WineServerRunning(prefix))
        return ERROR_SUCCESS; // the file store: every write is on disk already
    return posix_registry::ServerSaveRoom(prefix);
}

std::basic_string<WCHAR> AfxRegistryHiveFile(bool machine)
{
    const std::string prefix = posix_registry::PrefixDirectory();
    // Without this test an empty prefix would give "/system.reg", a path at the file system's
    // root.
    if (prefix.empty())
        return std::basic_string<WCHAR>();
    return PosixUtf16(prefix + (machine ? "/system.reg" : "/user.reg"));
}

std::basic_string<WCHAR> AfxSystemErrorText(DWORD error)
{
    // System texts can hold inserts such as %1; no arguments are passed, so they must stay
    // unexpanded.
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    WCHAR text[512];
    DWORD length = FormatMessageW(flags, nullptr, error, afx_posix::UserInterfaceLanguage(), text, 512, nullptr);
    if (length == 0 && GetLastError() == ERROR_RESOURCE_LANG_NOT_FOUND)
        length = FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 512, nullptr);
    // Testing length first keeps the index from going below zero; "Denied.\r\n" shrinks from 9 to
    // 7.
    while (length > 0 && (text[length - 1] == TEXT('\n') || text[length - 1] == TEXT('\r') || text[length - 1] == TEXT(' ')))
        --length;
    return std::basic_string<WCHAR>(text, length);
}
