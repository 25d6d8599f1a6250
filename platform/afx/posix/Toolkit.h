// The toolkit under the Linux backend: started by the program's entry before
// AfxWinMain, stopped after it.
#pragma once

namespace afx_posix {

// Starts wxWidgets for the program; false, with one line on stderr, when
// there is no display to show a window on.
bool StartUserInterface(int argc, char** argv);
void StopUserInterface();

} // namespace afx_posix
