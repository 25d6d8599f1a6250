// The probe for a running wineserver: Wine's lock looked at, never taken.
#include "WineServerProbe.h"
#include "FileCalls.h"
#include "RegistryServerLock.h"
#include "ServerFolders.h"

#include <cerrno>
#include <chrono>
#include <sys/file.h>
#include <unistd.h>

namespace posix_registry {

namespace {

// Whether a server's lock is held in one of the prefix's server folders.
// Every registry call asks, so each lock file is opened first, and its
// folders are looked at only when it is there (most prefixes have none).
// The bases are found afresh each time, so a server that started since is
// seen.
bool AnyFolderLockHeld(const std::string& prefix)
{
    FileCalls& calls = StoreFileCalls();
    int error = 0;
    for (const ServerFolder& folder : ListServerFolders(prefix, false, error)) {
        const int fd = calls.open((folder.path + kServerLockFile).c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0)
            continue; // no lock file, no folder on the way, or none we may open: no server we can see
        bool usable = true;
        for (const std::string* path : {&folder.base, &folder.path}) {
            struct stat st;
            usable = usable && calls.stat(path->c_str(), &st) == 0 && UsableServerFolder(st);
        }
        struct flock probe = WineLockByte(F_WRLCK);
        const bool held = usable && calls.fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        calls.close(fd);
        if (held)
            return true;
    }
    return false;
}

// Whether a writer of ours holds the prefix's writers' lock (the flock on
// the prefix folder) at this moment.
bool WriterAtWork(const std::string& prefix)
{
    FileCalls& calls = StoreFileCalls();
    const int fd = calls.open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool busy = calls.flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!busy)
        calls.flock(fd, LOCK_UN);
    calls.close(fd);
    return busy;
}

} // namespace

bool WineServerRunning(const std::string& prefix)
{
    // Our own writers hold Wine's lock too, for the moment of a rename, and
    // only inside the writers' lock. So a holder seen while a writer of ours
    // is at work may be that writer: look again when it is done (a rename
    // takes milliseconds). A holder with no writer of ours at work is a
    // server. The wait is bounded: a writer that stays (or this process's
    // own, should it ever ask while holding the writers' lock) ends it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (AnyFolderLockHeld(prefix)) {
        if (!WriterAtWork(prefix) || std::chrono::steady_clock::now() > deadline)
            return true;
        usleep(500);
    }
    return false;
}

} // namespace posix_registry
