// The program's entry on Windows: WinMain hands over to the framework.
#include "platform/afx/Afx.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand)
{
    return AfxWinMain(instance, previous, commandLine, showCommand);
}
