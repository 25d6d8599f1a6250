// Which Wine prefix the program works on when WINEPREFIX names none: the one
// that holds Office, the user's pick when several do, Wine's ~/.wine when
// none does; never a prefix made up.
#pragma once

#include <optional>

namespace afx_posix {

// Decides the prefix before the dialog, once the toolkit has started: a
// look at the prefixes begun any earlier would run while GTK's start forks
// its helpers, and a child forked while another thread holds the allocator
// (the sanitizers' is not fork-safe) hangs. What was read of each prefix is
// kept between runs, so the look costs little after the first. Nothing when
// the program goes on to the dialog, the registry calls then taking the
// prefix found (PrefixLocation.h); else the program's exit status: 0 when
// the user closed the chooser, 2 when no prefix with Office was found (after
// saying so, in a box and in one line on standard error).
// program: the name its line on standard error starts with (argv[0]).
std::optional<int> SelectPrefix(const char* program);

} // namespace afx_posix
