// The toolkit under the Linux backend: started by the program's entry before
// AfxWinMain, stopped after it.
#pragma once

namespace afx_posix {

// Starts wxWidgets for the program; false, with one line on stderr, when
// there is no display to show a window on.
bool StartUserInterface(int argc, char** argv);
void StopUserInterface();

// Sets up fontconfig, under GTK's texts: its configuration files and font
// caches, some 7 ms. Pango otherwise begins that at the first text
// measurement and waits for it there; fontconfig keeps one configuration
// for the process, so a call on another thread beforehand spares it that.
void PrepareFonts();

} // namespace afx_posix
