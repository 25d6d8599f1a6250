// What the Linux backend's message box shares with the rest of the port: the
// toolkit window of a dialog handle (its owner), and the line of the test
// seam's state file that describes the box.
#pragma once

#include "platform/Win32.h"

#include <string>

class wxWindow;

namespace afx_posix {

// The toolkit's window of a dialog or control handle; null for none.
wxWindow* ToolkitWindow(HWND window);

// For the state file (QUORVEX_AFX_STATE_FILE): a "messagebox" line for the
// last message box shown (open=1 while it is up, the icon bits of its type,
// caption, and text with line feeds written as \n), or "" when none was.
std::string MessageBoxStateLineForTesting();

} // namespace afx_posix
