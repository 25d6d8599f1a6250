// The program's entry on Linux: a usable Wine prefix, the toolkit and the
// test seams (dormant unless asked for), then the framework's AfxWinMain, as
// WinMain would call it; with arguments, AfxWinMain alone.
#include "platform/afx/Afx.h"
#include "platform/afx/posix/CommandLine.h"
#include "platform/afx/posix/PrefixProblemReport.h"
#include "platform/afx/posix/PrefixSelection.h"
#include "platform/afx/posix/TestSeams.h"
#include "platform/afx/posix/Toolkit.h"
#include "platform/posix/registry/HiveRead.h"
#include "platform/posix/registry/PrefixLocation.h"
#include "platform/posix/registry/FileWatch.h"
#include "platform/posix/registry/RegistryStartEarly.h"
#include "platform/posix/registry/WineServerProbe.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

int main(int argc, char** argv)
{
    // Arguments make the program the administrators' command-line tool,
    // which shows no window and needs no display: the application takes
    // them before the toolkit, the test seams or the dialog's prefix checks
    // and choice start (the tool checks and chooses its prefixes itself).
    if (argc > 1) {
        afx_posix::KeepCommandLine(argc, argv);
        static WCHAR noCommandLine[] = u"";
        return AfxWinMain(GetModuleHandleW(nullptr), nullptr, noCommandLine, SW_HIDE);
    }
    // A prefix Wine would never run (a relative WINEPREFIX, no home folder,
    // a mistyped WINEPREFIX whose folders are missing, another user's) would
    // take writes that no Wine program sees: say so instead of the dialog.
    const posix_registry::PrefixCheck prefix = posix_registry::CheckPrefix();
    if (prefix.refusal != posix_registry::PrefixRefusal::None)
        return afx_posix::ReportPrefixProblem(prefix, argc, argv);
    // The dialog lives on and makes its calls over a while: it watches the
    // files it read, instead of looking at them again at each call.
    posix_registry::WatchFilesFromNowOn();
    // Beside a running wineserver the dialog's first registry call would
    // wait for the bridge's Wine to start: when WINEPREFIX names the
    // prefix, that start runs now, beside the toolkit's (the bridge is
    // spawned, not forked, so GTK's threads are no concern of its child).
    struct Joined {
        std::thread thread;
        ~Joined()
        {
            if (thread.joinable())
                thread.join();
        }
    } bridgeStart;
    const bool namedPrefix = std::getenv("WINEPREFIX") != nullptr;
    if (namedPrefix && posix_registry::WineServerRunning(posix_registry::PrefixDirectory()))
        bridgeStart.thread = std::thread(posix_registry::StartBridgeEarly);
    if (!afx_posix::StartUserInterface(argc, argv))
        return 2; // no display: the program could not start its work
    afx_posix::StartTestSeams();
    // Without WINEPREFIX: the prefix that holds Office (the user's pick of
    // several), before anything reads the registry.
    if (const std::optional<int> exitCode = afx_posix::SelectPrefix(argc > 0 ? argv[0] : "quorvex-office-settings")) {
        afx_posix::StopTestSeams();
        afx_posix::StopUserInterface();
        return *exitCode;
    }
    // Work the dialog would otherwise wait for on this thread, done on one
    // beside it while the dialog window is made (begun once GTK has started:
    // during GTK's start it would take turns with the X server's replies):
    // fontconfig's set-up, then the parse of the hive files for the first
    // registry call (some 3 ms for a real prefix's system.reg), which finds
    // it in the store's cache, checked against the files as they are then.
    std::thread beside([namedPrefix] {
        afx_posix::PrepareFonts();
        // Not when a wineserver holds the prefix (its calls go through
        // Wine), nor when the prefix would come from the password database
        // (getpwuid is not for two threads at once).
        if (!std::getenv("WINEPREFIX") && !std::getenv("HOME"))
            return;
        if (!posix_registry::WineServerRunning(posix_registry::PrefixDirectory())) {
            posix_registry::ReadHive(posix_registry::HiveKind::Machine);
            posix_registry::ReadHive(posix_registry::HiveKind::User);
        } else if (!namedPrefix) {
            // The prefix found (or chosen) beside a running server.
            posix_registry::StartBridgeEarly();
        }
    });
    static WCHAR commandLine[] = u"";
    const int code = AfxWinMain(GetModuleHandleW(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
    afx_posix::StopTestSeams();
    afx_posix::StopUserInterface();
    beside.join();
    return code;
}
