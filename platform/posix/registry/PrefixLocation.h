// Where the Wine prefix is, found as Wine finds it, and why there is none.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <string>

namespace posix_registry {

// The home folder as Wine finds it: HOME, else the password database; ""
// when there is none.
std::string HomeFolder();

// The prefix as Wine finds it: $WINEPREFIX (absolute), else ~/.wine with
// the home folder from HOME or the password database. Empty when there is
// none Wine would use: a relative WINEPREFIX, or no home folder at all.
std::string PrefixDirectory();
// Why there is no usable prefix, in one line for the user ("" when there
// is one). The calls then fail with ERROR_BAD_PATHNAME.
std::string PrefixProblem();

} // namespace posix_registry
