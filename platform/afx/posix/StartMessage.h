// What the program says before its dialog, when it cannot go on to it (no
// usable prefix, no prefix with Office): a message box with the program's
// caption, its text in UTF-8 as the framework's Linux texts are written.
#pragma once

#include <string>

namespace afx_posix {

// The program's caption in the user's language, as the dialog's (UTF-8).
const char* ProgramCaption();

// An error box with the program's caption; the toolkit must be started.
void ShowStartMessage(const std::string& text);

} // namespace afx_posix
