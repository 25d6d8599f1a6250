// What the program says when Wine would not run its prefix (a relative or
// mistyped WINEPREFIX, a prefix of another user's): before the dialog, and
// instead of it.
#pragma once

#include "platform/posix/registry/PrefixLocation.h"

namespace afx_posix {

// Says why: one line on standard error, and, when there is a display, the
// same in a message box in the dialog's language. The program's exit status
// for it: 2, its work could not start.
int ReportPrefixProblem(const posix_registry::PrefixCheck& check, int argc, char** argv);

} // namespace afx_posix
