// The program's entry on Linux: the toolkit, then the framework's AfxWinMain,
// as WinMain would call it.
#include "platform/afx/Afx.h"
#include "platform/afx/posix/UiSeam.h"

int main(int argc, char** argv)
{
    if (!afx_posix::StartUserInterface(argc, argv))
        return 1;
    static WCHAR commandLine[] = u"";
    const int code = AfxWinMain(GetModuleHandleW(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
    afx_posix::StopUserInterface();
    return code;
}
