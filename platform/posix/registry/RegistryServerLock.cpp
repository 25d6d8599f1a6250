// Wine's lock of a prefix, taken in every server folder Wine would use.
#include "RegistryServerLock.h"
#include "FileCalls.h"

#include <cerrno>
#include <cstring>

namespace posix_registry {

struct flock WineLockByte(short type)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}

LONG ServerLock::Take(const std::string& prefix)
{
    Release();
    FileCalls& calls = StoreFileCalls();
    int error = 0;
    const std::vector<std::string> folders = ServerFolders(prefix, true, error);
    if (error)
        return LONG(ErrorFromErrno(error));
    m_guard = std::make_unique<WineKillGuard>();
    for (const std::string& folder : folders) {
        const std::string path = folder + kServerLockFile;
        const int fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = errno;
            Release();
            return LONG(ErrorFromErrno(error));
        }
        struct flock lock = WineLockByte(F_WRLCK);
        if (calls.fcntl(fd, F_SETLK, &lock) != 0) {
            error = errno;
            calls.close(fd);
            Release();
            return error == EAGAIN || error == EACCES ? kErrorServerHoldsPrefix
                                                      : LONG(ErrorFromErrno(error));
        }
        m_held.push_back(fd);
    }
    return ERROR_SUCCESS;
}

void ServerLock::Release()
{
    // Closing the descriptor drops the lock; an unlock first makes that so
    // even when the close itself is the call that fails.
    FileCalls& calls = StoreFileCalls();
    for (int fd : m_held) {
        struct flock unlock = WineLockByte(F_UNLCK);
        calls.fcntl(fd, F_SETLK, &unlock);
        calls.close(fd);
    }
    m_held.clear();
    m_guard.reset();
}

} // namespace posix_registry
