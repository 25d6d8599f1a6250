// Where Wine in a Flatpak keeps its server folders, seen from the host: the
// sandbox's /tmp/.wine-<uid> is $XDG_RUNTIME_DIR/.flatpak/<app-id>/tmp/.wine-<uid>.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <string>
#include <vector>

namespace posix_registry {

// The apps' /tmp/.wine-<uid> folders that exist, for this user. The session's
// runtime folder ($XDG_RUNTIME_DIR, else /run/user/<uid>; defaultRuntimeExists
// answers for the latter, already looked at) holds .flatpak, with a folder
// per app that has run. A desktop has dozens of apps and every registry call
// asks, so a listing is kept a moment (a second) for the calls that only
// look (fresh false): a Wine that began in an app since is seen by the next
// listing, and by every write (fresh true) at once.
std::vector<std::string> FlatpakWineBases(const std::string& uid, bool defaultRuntimeExists, bool fresh);

} // namespace posix_registry
