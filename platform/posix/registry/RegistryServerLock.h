// Wine's own lock of a prefix: a classic fcntl write lock on byte 0 of
// `lock` in the prefix's server folder, which a wineserver holds for its
// whole life. Holding it ourselves keeps a starting wineserver out (it
// retries after about 0.1 s), so it must be held for milliseconds only.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "platform/posix/Win32Api.h"

#include <string>
#include <vector>

namespace posix_registry {

// The server folders Wine may use for a prefix, each as `<base>/server-
// <dev>-<inode>`: Debian's (its runtime folder, else the temporary folder
// named in the prefix's `wineserver` file) and upstream's /tmp/.wine-<uid>.
// Existing ones only when make is false; with make, missing folders (and the
// `wineserver` file) are made as Wine makes them.
std::vector<std::string> ServerFolders(const std::string& prefix, bool make);

class ServerLock {
public:
    ServerLock() = default;
    ~ServerLock() { Release(); }
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;

    // Takes the lock in every server folder of the prefix, making them when
    // missing. 0; kErrorServerHoldsPrefix when a server holds one (nothing is
    // held then); or the error of a failed system call.
    LONG Take(const std::string& prefix);
    void Release();

private:
    // One descriptor per lock file, kept open for the whole hold: closing
    // any descriptor of the file would drop the process's lock on it.
    std::vector<int> m_held;
};

// Whether a server holds the lock in one of the prefix's existing server
// folders; never makes anything. Must not run while this process holds a
// ServerLock on the prefix (closing its descriptor would drop that lock).
bool ServerHoldsLock(const std::string& prefix);

} // namespace posix_registry
