// Which Wine prefix the program works on when WINEPREFIX names none: the one
// that holds Office, the user's pick when several do, Wine's ~/.wine when
// none does; never a prefix made up.
#pragma once

#include <optional>

namespace afx_posix {

// Begins looking for Office on a thread of its own, while the toolkit
// starts (reading ten prefixes' system.reg takes longer than GTK's start
// would leave unnoticed); nothing to look for when WINEPREFIX is set.
void BeginPrefixSearch();

// Waits for the search begun and forgets it (a program that will not show
// the dialog).
void EndPrefixSearch();

// Decides the prefix before the dialog (the toolkit started), waiting for
// the search begun. Nothing when
// the program goes on to the dialog, the registry calls then taking the
// prefix found (PrefixLocation.h); else the program's exit status: 0 when the user closed the
// chooser, 2 when no prefix with Office was found (after saying so).
std::optional<int> SelectPrefix();

} // namespace afx_posix
