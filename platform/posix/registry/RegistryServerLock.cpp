// Wine's lock of a prefix, found and made as Wine finds and makes it.
#include "RegistryServerLock.h"
#include "RegistryStore.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix_registry {

namespace {

// <dev>-<inode> in Wine's spelling: lowercase hex, a value wider than 32
// bits as its high part and its low part padded to eight digits.
std::string Hex(unsigned long long value)
{
    char text[40];
    if (value >> 32)
        std::snprintf(text, sizeof text, "%llx%08llx", value >> 32, value & 0xFFFFFFFFull);
    else
        std::snprintf(text, sizeof text, "%llx", value);
    return text;
}

// Wine refuses a folder that is not the user's own with mode 0700; a folder
// it refuses is one no server can use, so it needs no lock of ours either.
bool UsableFolder(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// The folder, made with mode 0700 when missing; false when it cannot be used.
bool MakeFolder(const std::string& path, bool make, int& error)
{
    FileCalls& calls = StoreFileCalls();
    struct stat st;
    if (calls.stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = errno;
            return false;
        }
        if (!make)
            return false;
        if (calls.mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            error = errno;
            return false;
        }
        if (calls.stat(path.c_str(), &st) != 0) {
            error = errno;
            return false;
        }
    }
    return UsableFolder(st);
}

bool ReadSmallFile(const std::string& path, std::string& content, struct stat& st)
{
    FileCalls& calls = StoreFileCalls();
    const int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0)
        return false;
    char buffer[256];
    const bool ok = calls.fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t n = ok ? calls.read(fd, buffer, sizeof buffer) : -1;
    calls.close(fd);
    if (n < 0)
        return false;
    content.assign(buffer, size_t(n));
    return true;
}

std::string TemporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// Debian's base without a runtime folder: TMPDIR/wine-XXXXXX, its name kept
// in the prefix's `wineserver` file (mode 0400; any other mode and Debian's
// Wine makes it anew). Empty when there is none and make is false.
std::string DebianTemporaryBase(const std::string& prefix, bool make, int& error)
{
    FileCalls& calls = StoreFileCalls();
    const std::string nameFile = prefix + "/wineserver";
    std::string name;
    struct stat st;
    // Looking for a running server, a file of another mode still names the
    // folder it may use; to make folders, Wine's rule stands.
    if (ReadSmallFile(nameFile, name, st) && (!make || (st.st_mode & 07777) == 0400)) {
        name = name.substr(0, name.find('\n'));
        if (!name.empty() && name.find('/') == std::string::npos)
            return TemporaryFolder() + "/" + name;
    }
    if (!make)
        return std::string();
    // A new base with a random name, as mkdtemp would make it.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long seed = (unsigned long long)now.tv_nsec * 2654435761ull ^ (unsigned long long)getpid() << 20;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = "wine-";
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            name += kLetters[(seed >> 33) % (sizeof kLetters - 1)];
        }
        const std::string base = TemporaryFolder() + "/" + name;
        if (calls.mkdir(base.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            error = errno;
            return std::string();
        }
        calls.unlink(nameFile.c_str());
        const int fd = calls.open(nameFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
        if (fd < 0) {
            error = errno;
            return std::string();
        }
        const bool written = calls.write(fd, name.data(), name.size()) == ssize_t(name.size());
        if (calls.close(fd) != 0 || !written) {
            error = errno ? errno : EIO;
            calls.unlink(nameFile.c_str());
            return std::string();
        }
        return base;
    }
    error = EEXIST;
    return std::string();
}

struct flock ByteZero(short type)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}

std::vector<std::string> Folders(const std::string& prefix, bool make, int& error)
{
    FileCalls& calls = StoreFileCalls();
    std::vector<std::string> folders;
    struct stat st;
    if (calls.stat(prefix.c_str(), &st) != 0) {
        if (errno != ENOENT)
            error = errno;
        return folders;
    }
    const std::string name = "/server-" + Hex(st.st_dev) + "-" + Hex(st.st_ino);
    const unsigned uid = unsigned(getuid());

    // Debian's Wine: the runtime folder when there is one, else a temporary one.
    std::string debian;
    const std::string runtime = "/run/user/" + std::to_string(uid);
    struct stat runtimeStat;
    if (calls.stat(runtime.c_str(), &runtimeStat) == 0 && S_ISDIR(runtimeStat.st_mode))
        debian = runtime + "/wine";
    else
        debian = DebianTemporaryBase(prefix, make, error);
    if (error)
        return folders;
    for (const std::string& base : {debian, "/tmp/.wine-" + std::to_string(uid)}) {
        if (base.empty())
            continue;
        if (MakeFolder(base, make, error) && MakeFolder(base + name, make, error))
            folders.push_back(base + name);
        if (error)
            return folders;
    }
    return folders;
}

} // namespace

std::vector<std::string> ServerFolders(const std::string& prefix, bool make)
{
    int error = 0;
    return Folders(prefix, make, error);
}

LONG ServerLock::Take(const std::string& prefix)
{
    Release();
    FileCalls& calls = StoreFileCalls();
    int error = 0;
    const std::vector<std::string> folders = Folders(prefix, true, error);
    if (error)
        return LONG(ErrorFromErrno(error));
    for (const std::string& folder : folders) {
        const std::string path = folder + "/lock";
        const int fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = errno;
            Release();
            return LONG(ErrorFromErrno(error));
        }
        struct flock lock = ByteZero(F_WRLCK);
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
        struct flock unlock = ByteZero(F_UNLCK);
        calls.fcntl(fd, F_SETLK, &unlock);
        calls.close(fd);
    }
    m_held.clear();
}

namespace {

// ServerHoldsLock by every folder on the way: each base and server folder
// looked at before its lock file.
bool HeldInSomeFolder(const std::string& prefix)
{
    FileCalls& calls = StoreFileCalls();
    int error = 0;
    for (const std::string& folder : Folders(prefix, false, error)) {
        const int fd = calls.open((folder + "/lock").c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0)
            continue;
        struct flock probe = ByteZero(F_WRLCK);
        const bool held = calls.fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        calls.close(fd);
        if (held)
            return true;
    }
    return false;
}

// Whether a server's lock is held in one of the prefix's server folders:
// the same answer as HeldInSomeFolder with fewer system calls, as every
// registry call asks. Each lock file is opened first, and its folders are
// looked at only when it is there. The bases are found afresh each time, so
// a server that started since is seen.
bool AnyFolderLockHeld(const std::string& prefix)
{
    FileCalls& calls = StoreFileCalls();
    struct stat st;
    if (calls.stat(prefix.c_str(), &st) != 0)
        return errno == ENOENT ? false : HeldInSomeFolder(prefix);
    const std::string name = "/server-" + Hex(st.st_dev) + "-" + Hex(st.st_ino);
    const std::string uid = std::to_string(unsigned(getuid()));
    const std::string runtime = "/run/user/" + uid;
    std::string debian;
    struct stat runtimeStat;
    int error = 0;
    if (calls.stat(runtime.c_str(), &runtimeStat) == 0 && S_ISDIR(runtimeStat.st_mode))
        debian = runtime + "/wine";
    else
        debian = DebianTemporaryBase(prefix, false, error);
    for (const std::string& base : {debian, "/tmp/.wine-" + uid}) {
        if (base.empty())
            continue;
        const int fd = calls.open((base + name + "/lock").c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0) {
            // No lock file, or no folder on the way: no server there.
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            return HeldInSomeFolder(prefix); // the rare answers, as the full walk gives them
        }
        struct stat folder;
        bool usable = true;
        for (const std::string& path : {base, base + name}) {
            if (calls.stat(path.c_str(), &folder) != 0) {
                calls.close(fd);
                return HeldInSomeFolder(prefix);
            }
            usable = usable && UsableFolder(folder);
        }
        struct flock probe = ByteZero(F_WRLCK);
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

bool ServerHoldsLock(const std::string& prefix)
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
