// Where the Wine prefix is, found as Wine finds it, and why there is none,
// or none that Wine would run.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <string>

namespace posix_registry {

// The home folder as Wine finds it: HOME, else the password database; ""
// when there is none.
std::string HomeFolder();

// The prefix chosen among those found when WINEPREFIX names none (the
// program's discovery), which PrefixDirectory then answers: kept in the
// process, not put in its environment, where the toolkit's threads read.
void UseChosenPrefix(const std::string& folder);

// The prefix as Wine finds it: $WINEPREFIX (absolute), else the chosen one,
// else ~/.wine with
// the home folder from HOME or the password database. Empty when there is
// none Wine would use: a relative WINEPREFIX, or no home folder at all.
// Only the name: whether the folder is one Wine runs is PrefixFolderRefusal's.
std::string PrefixDirectory();
// Why there is no prefix location, in one line for the user ("" when there
// is one). The calls then fail with ERROR_BAD_PATHNAME.
std::string PrefixProblem();

// Why Wine would not run a prefix, as Wine itself checks when it starts: it
// makes a missing prefix folder (that folder only) in a parent folder of the
// user's own, and runs only a folder that the user owns.
enum class PrefixRefusal {
    None,
    RelativePath,   // WINEPREFIX is not absolute
    NoHomeFolder,   // no WINEPREFIX, and no home folder for ~/.wine
    Missing,        // the prefix and the folder it would be made in are missing
    ParentNotOwned, // the prefix is missing, and its parent is another user's
    NotAFolder,     // the prefix is something else than a folder
    NotOwned,       // the prefix folder is another user's
    Unreachable,    // the prefix or its parent cannot be looked at (error says why)
};

struct PrefixCheck {
    PrefixRefusal refusal = PrefixRefusal::None;
    std::string prefix; // as WINEPREFIX names it, or ~/.wine; "" without a location
    std::string folder; // the folder the refusal is about: the prefix, or its parent for a missing one
    int error = 0;      // errno for Unreachable
    bool exists = true; // false: a prefix Wine would make (refusal None) or a Missing one
};

// The folder alone: None when Wine would run prefix (absolute, no trailing
// slash), or make it. Looks, never makes anything.
PrefixCheck PrefixFolderRefusal(const std::string& prefix);
// The prefix this process is told to work on: WINEPREFIX's location and
// folder. Without WINEPREFIX only whether there is a home folder: the
// program then picks the prefix among those of Wine's front-ends
// (PrefixDiscovery.h), and a ~/.wine that Wine would refuse is no reason to
// stop before that.
PrefixCheck CheckPrefix();
// A refusal in one English line (the folder named), "" for None.
std::string PrefixRefusalLine(const PrefixCheck& check);

} // namespace posix_registry
