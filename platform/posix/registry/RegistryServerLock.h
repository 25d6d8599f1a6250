// Wine's own lock of a prefix: a classic fcntl write lock on byte 0 of
// `lock` in the prefix's server folder, which a wineserver holds for its
// whole life. Holding it ourselves keeps a starting wineserver out (it
// retries after about 0.1 s), so it must be held for milliseconds only.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "ServerFolders.h"
#include "WineKillGuard.h"
#include "platform/posix/Win32Api.h"

#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>

namespace posix_registry {

// ERROR_BUSY: a wineserver holds the prefix, found before the write or when
// taking Wine's lock for the rename. Nothing was written; the files are the
// server's, and the call must go through Wine instead.
constexpr LONG kErrorServerHoldsPrefix = ERROR_BUSY;

// The lock file in a server folder, and the byte of it that Wine locks.
constexpr const char kServerLockFile[] = "/lock";
struct flock WineLockByte(short type);

class ServerLock {
public:
    ServerLock() = default;
    ~ServerLock() { Release(); }
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;

    // Takes the lock in every server folder of the prefix that a Wine may use
    // (ServerFolders.h), making the missing ones where Wine would make them.
    // 0; kErrorServerHoldsPrefix when a server holds one (nothing is held
    // then); or the error of a failed system call. A server whose folder is
    // in none of them is not kept out: ServerProcessHoldsPrefix looks for it.
    LONG Take(const std::string& prefix);
    void Release();

private:
    // One descriptor per lock file, kept open for the whole hold: closing
    // any descriptor of the file would drop the process's lock on it.
    std::vector<int> m_held;
    // From before the first lock is taken until the last is let go.
    std::unique_ptr<WineKillGuard> m_guard;
};

} // namespace posix_registry
