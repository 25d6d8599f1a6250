// The program's arguments as main was given them, kept for the
// application's command-line mode (AfxCommandLineArguments).
#pragma once

namespace afx_posix {

// Called by the entry before AfxWinMain; argv must outlive the program.
void KeepCommandLine(int argc, char** argv);

} // namespace afx_posix
