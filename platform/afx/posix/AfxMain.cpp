// The program's entry on Linux: the toolkit and the test seams (dormant
// unless asked for), then the framework's AfxWinMain, as WinMain would call it.
#include "platform/afx/Afx.h"
#include "platform/afx/posix/TestSeams.h"
#include "platform/afx/posix/Toolkit.h"

int main(int argc, char** argv)
{
    if (!afx_posix::StartUserInterface(argc, argv))
        return 1;
    afx_posix::StartTestSeams();
    static WCHAR commandLine[] = u"";
    const int code = AfxWinMain(GetModuleHandleW(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
    afx_posix::StopTestSeams();
    afx_posix::StopUserInterface();
    return code;
}
