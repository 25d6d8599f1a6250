// Wineservers that run a prefix, found by their processes rather than by the
// folders where their lock may be: a server started with another TMPDIR, or
// inside a Flatpak's sandbox (whose /tmp is elsewhere on the host), keeps its
// lock where no fixed list of folders looks. Every server holds a POSIX write
// lock on byte 0 of the "lock" file in its server folder, which is also its
// working folder: /proc/locks lists each such lock with its holder's pid.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace posix_registry {

// The server folders of the running wineservers of this user whose working
// folder is server-DEV-INO for the prefix folder with that device and inode,
// each as /proc/PID/cwd: a path to the folder that this process can open
// even when the server lives in another mount namespace. Reads /proc/locks,
// and only looks at the processes that hold a lock there.
std::vector<std::string> ServerFoldersOfRunningServers(dev_t prefixDevice, ino_t prefixInode);

} // namespace posix_registry
