// Code-page choice of the POSIX layer, beyond the Win32 calls: which narrow
// encoding stands for CP_ACP. Knows nothing of utility/ or app/.
#pragma once

#include <string>

// Selects the narrow encoding that CP_ACP (and CP_OEMCP) stand for, by its
// iconv name ("CP932", "ISO-8859-1", "UTF-8"); null returns to the user's locale
// (LC_ALL, LC_CTYPE, LANG). A name iconv does not know makes every CP_ACP
// conversion fail with ERROR_INVALID_PARAMETER, as an unknown code page does.
// Meant for tests and start-up, before other threads convert.
void PosixSelectAnsiCodePage(const char* iconvName);

// The iconv name CP_ACP stands for now ("UTF-8" for the C and POSIX locales).
const char* PosixAnsiCodePage();

// UTF-16 text as UTF-8, as Linux names files and the framework's texts are
// written, and back: the layer's CP_UTF8 conversion (a lone surrogate, which
// no file name holds, becomes U+FFFD).
std::string PosixUtf8(const std::u16string& text);
std::u16string PosixUtf16(const std::string& text);
