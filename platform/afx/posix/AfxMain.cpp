// The program's entry on Linux: a usable Wine prefix, the toolkit and the
// test seams (dormant unless asked for), then the framework's AfxWinMain, as
// WinMain would call it.
#include "platform/afx/Afx.h"
#include "platform/afx/posix/TestSeams.h"
#include "platform/afx/posix/Toolkit.h"
#include "platform/posix/RegistryStore.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    // A prefix Wine would never use (a relative WINEPREFIX, no home folder)
    // would take writes that no Wine program sees: say so before the dialog.
    const std::string prefixProblem = posix_registry::PrefixProblem();
    if (!prefixProblem.empty()) {
        std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "quorvex-office-settings", prefixProblem.c_str());
        return 1;
    }
    if (!afx_posix::StartUserInterface(argc, argv))
        return 1;
    // The dialog's first registry call reads and parses the hive files
    // (some 3 ms for a real prefix's system.reg). Begun here on a thread of
    // its own, that runs while the dialog window is made, and the call finds
    // the parse in the store's cache, which it checks against the files as
    // they are then (a file changed since is read again). Only where the
    // prefix comes from the environment: the password database's getpwuid
    // is not for two threads at once.
    std::thread hives;
    if (std::getenv("WINEPREFIX") || std::getenv("HOME"))
        hives = std::thread([] {
            // A running wineserver's prefix is read through Wine instead.
            if (posix_registry::WineServerRunning(posix_registry::PrefixDirectory()))
                return;
            posix_registry::ReadHive(posix_registry::HiveKind::Machine);
            posix_registry::ReadHive(posix_registry::HiveKind::User);
        });
    afx_posix::StartTestSeams();
    static WCHAR commandLine[] = u"";
    const int code = AfxWinMain(GetModuleHandleW(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
    afx_posix::StopTestSeams();
    afx_posix::StopUserInterface();
    if (hives.joinable())
        hives.join();
    return code;
}
