// The folders where a wineserver of a prefix keeps its lock and socket, in
// every layout Wine builds use, found (and made) as Wine finds and makes them.
// Wine's lock (RegistryServerLock.h) and the probe for a running server
// (WineServerProbe.h) both go through this one list.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

namespace posix_registry {

// One place a server of the prefix may use: the base folder and, in it, the
// server folder `server-<dev>-<inode>` named after the prefix folder.
struct ServerFolder {
    std::string base;
    std::string path;
};

// Every place, looked at no further than their names need: Debian's base
// (its runtime folder when there is one, else the temporary folder named in
// the prefix's `wineserver` file) and upstream's /tmp/.wine-<uid>. None when
// the prefix folder does not exist. With make, Debian's temporary base and
// the `wineserver` file that names it are made when missing, as Wine makes
// them. error: the errno of a system call that failed (0 when none did).
std::vector<ServerFolder> ListServerFolders(const std::string& prefix, bool make, int& error);

// Whether Wine would use a base or server folder: the user's own, mode 0700.
// A folder Wine refuses is one no server can use.
bool UsableServerFolder(const struct stat& st);

// The server folders of ListServerFolders that Wine would use, as paths.
// Existing ones only when make is false; with make, missing folders are made
// as Wine makes them (mode 0700). error as for ListServerFolders.
std::vector<std::string> ServerFolders(const std::string& prefix, bool make, int& error);
std::vector<std::string> ServerFolders(const std::string& prefix, bool make);

} // namespace posix_registry
