// The program's entry on Linux: a usable Wine prefix, the toolkit and the
// test seams (dormant unless asked for), then the framework's AfxWinMain, as
// WinMain would call it.
#include "platform/afx/Afx.h"
#include "platform/afx/posix/TestSeams.h"
#include "platform/afx/posix/Toolkit.h"
#include "platform/posix/RegistryStore.h"

#include <cstdio>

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
    afx_posix::StartTestSeams();
    static WCHAR commandLine[] = u"";
    const int code = AfxWinMain(GetModuleHandleW(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
    afx_posix::StopTestSeams();
    afx_posix::StopUserInterface();
    return code;
}
