// The question asked before the dialog when Office is in several Wine
// prefixes: which one to set. Linux only (Windows has one registry), so it
// lives here, behind the framework, and app/ never sees it.
#pragma once

#include "platform/posix/registry/PrefixDiscovery.h"

#include <vector>

namespace afx_posix {

// Lists the prefixes (front-end and name, folder) in the user interface's
// language, the first one selected. The index of the one taken (Return, the
// button, a double click), or -1 when the window was closed or Escape was
// pressed. The toolkit must be started.
int ChoosePrefix(const std::vector<posix_registry::FoundPrefix>& prefixes);

} // namespace afx_posix
