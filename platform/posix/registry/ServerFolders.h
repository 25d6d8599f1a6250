// The folders where a wineserver of a prefix keeps its lock and socket, in
// every layout Wine builds use, found (and made) as Wine finds and makes them.
// Wine's lock (RegistryServerLock.h) and the probe for a running server
// (WineServerProbe.h) both go through this one list. A server whose folder
// is elsewhere (another TMPDIR's) is found by its process instead
// (ServerProcesses.h).
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

namespace posix_registry {

// One place a server of the prefix may use: the base folder and, in it, the
// server folder `server-<dev>-<inode>` named after the prefix folder.
// wineMakesBase: a Wine of this process's environment would make the base
// when it is missing; the other bases are used only where they already are.
struct ServerFolder {
    std::string base;
    std::string path;
    bool wineMakesBase = false;
};

// `server-<dev>-<inode>` of a prefix folder, in Wine's spelling.
std::string ServerFolderName(const struct stat& prefix);

// The temporary folder as Wine takes it: TMPDIR, else /tmp.
std::string TemporaryFolder();
// The name of Debian's temporary base that the prefix's `wineserver` file
// holds, whatever the file's mode; "" when there is none.
std::string DebianBaseName(const std::string& prefix);

// Every place, looked at no further than their names need:
// - Debian's runtime base /run/user/<uid>/wine, when that folder exists;
// - Debian's temporary base, named in the prefix's `wineserver` file, in
//   this process's TMPDIR and in /tmp (a Wine without TMPDIR);
// - upstream's (also CrossOver's and Proton's) /tmp/.wine-<uid>;
// - a Flatpak's /tmp/.wine-<uid>, which is
//   $XDG_RUNTIME_DIR/.flatpak/<app-id>/tmp/.wine-<uid> on the host.
// None when the prefix folder does not exist. With make, Debian's temporary
// base and the `wineserver` file that names it are made when missing, as
// Wine makes them (only where there is no runtime folder). error: the errno
// of a system call that failed (0 when none did).
std::vector<ServerFolder> ListServerFolders(const std::string& prefix, bool make, int& error);

// Whether Wine would use a base or server folder: the user's own, mode 0700.
// A folder Wine refuses is one no server can use.
bool UsableServerFolder(const struct stat& st);

// The server folders of ListServerFolders that Wine would use, as paths.
// Existing ones only when make is false; with make, missing folders are made
// as Wine makes them (mode 0700; a base only where Wine would make it).
// error as for ListServerFolders.
std::vector<std::string> ServerFolders(const std::string& prefix, bool make, int& error);
std::vector<std::string> ServerFolders(const std::string& prefix, bool make);

} // namespace posix_registry
