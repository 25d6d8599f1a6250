// The registry's file store on Linux: the prefix's hive files, their cache,
// the writers' lock and the atomic write. Part of the POSIX layer; knows
// nothing of utility/ or app/.
#include "RegistryStore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix_registry {

namespace {

int SystemOpen(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

const FileCalls kSystemCalls = {SystemOpen, ::write, ::fsync, ::rename, ::flock};
FileCalls g_calls = kSystemCalls;

struct CachedHive {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {0, 0};
    std::shared_ptr<const Hive> hive;
};
std::mutex g_cacheMutex;
std::map<std::string, CachedHive> g_cache;

const char* FileName(HiveKind kind)
{
    switch (kind) {
    case HiveKind::Machine: return "system.reg";
    case HiveKind::User: return "user.reg";
    case HiveKind::UserDefault: return "userdef.reg";
    }
    return "";
}

std::string HivePath(HiveKind kind)
{
    return PrefixDirectory() + "/" + FileName(kind);
}

bool SameFile(const CachedHive& cached, const struct stat& st)
{
    return cached.hive && cached.device == st.st_dev && cached.inode == st.st_ino &&
           cached.size == st.st_size && cached.modified.tv_sec == st.st_mtim.tv_sec &&
           cached.modified.tv_nsec == st.st_mtim.tv_nsec;
}

bool ReadWhole(const std::string& path, std::string& content, struct stat& st, int& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    if (fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return false;
    }
    content.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::read(fd, &content[done], content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    content.resize(done);
    ::close(fd);
    return true;
}

// The #arch a new file of this prefix gets: the machine hive's, else win64
// (a system.reg without #arch makes 64-bit Wine refuse the prefix).
std::string ArchForNewFile(HiveKind kind)
{
    if (kind != HiveKind::Machine) {
        std::shared_ptr<const Hive> machine = ReadHive(HiveKind::Machine);
        if (machine->IsValid() && machine->Arch() == "win32")
            return "win32";
    }
    return "win64";
}

std::shared_ptr<Hive> ParseOrEmpty(HiveKind kind, std::string content, bool exists)
{
    auto hive = std::make_shared<Hive>(kind);
    if (exists)
        hive->Parse(std::move(content));
    return hive;
}

void Remember(const std::string& path, const struct stat& st, std::shared_ptr<const Hive> hive)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    CachedHive& cached = g_cache[path];
    cached.device = st.st_dev;
    cached.inode = st.st_ino;
    cached.size = st.st_size;
    cached.modified = st.st_mtim;
    cached.hive = std::move(hive);
}

void Forget(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_cache.erase(path);
}

int MakeDirectories(const std::string& path)
{
    std::string partial;
    size_t from = 0;
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            slash = path.size();
        partial = path.substr(0, slash);
        if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
        from = slash + 1;
    }
    return 0;
}

// Writes content to a temporary file beside target, flushes it to disk and
// renames it over target; the old file stays whole on any failure.
DWORD WriteAtomically(const std::string& target, const std::string& content, mode_t mode)
{
    static unsigned counter = 0;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%x-%x.tmp", unsigned(getpid()), ++counter);
    const std::string temporary = target + suffix;
    const int fd = g_calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return ErrorFromErrno(errno);
    DWORD error = 0;
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = g_calls.write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = ErrorFromErrno(n < 0 ? errno : ENOSPC);
            break;
        }
        done += size_t(n);
    }
    if (!error && fchmod(fd, mode) != 0)
        error = ErrorFromErrno(errno);
    if (!error && g_calls.fsync(fd) != 0)
        error = ErrorFromErrno(errno);
    if (::close(fd) != 0 && !error)
        error = ErrorFromErrno(errno);
    if (!error && g_calls.rename(temporary.c_str(), target.c_str()) != 0)
        error = ErrorFromErrno(errno);
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    // The rename itself is durable only once the folder is flushed.
    const std::string folder = target.substr(0, target.rfind('/'));
    const int dirFd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        g_calls.fsync(dirFd);
        ::close(dirFd);
    }
    return 0;
}

// Removes what writers killed in the middle of a write left: temporary files
// of the form WriteAtomically uses. Called under the prefix's lock, when no
// other writer can be between its open and its rename.
void RemoveStaleTemporaries(const std::string& target)
{
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= base.size() + 4 || name.compare(0, base.size(), base) != 0 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        const std::string middle = name.substr(base.size(), name.size() - base.size() - 4);
        const size_t dash = middle.find('-');
        if (dash == 0 || dash == std::string::npos || dash + 1 == middle.size() ||
            middle.find_first_not_of("0123456789abcdef-") != std::string::npos ||
            middle.find('-', dash + 1) != std::string::npos)
            continue;
        ::unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
}

std::string ServerBase(const std::string& prefix, uid_t uid, int variant)
{
    char text[64];
    switch (variant) {
    case 0: // Debian, with a runtime folder
        std::snprintf(text, sizeof text, "/run/user/%u/wine", unsigned(uid));
        return text;
    case 1: { // Debian, without one: the base's name is kept in the prefix
        std::string name, content;
        struct stat st;
        int error = 0;
        if (!ReadWhole(prefix + "/wineserver", content, st, error) || content.empty())
            return std::string();
        name = content.substr(0, content.find('\n'));
        if (name.find('/') != std::string::npos)
            return std::string();
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
    }
    default: // upstream Wine
        std::snprintf(text, sizeof text, "/tmp/.wine-%u", unsigned(uid));
        return text;
    }
}

} // namespace

FileCalls& StoreFileCalls()
{
    return g_calls;
}

void RestoreFileCalls()
{
    g_calls = kSystemCalls;
}

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EIO: return ERROR_WRITE_FAULT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    default: return ERROR_CANTWRITE;
    }
}

std::string PrefixDirectory()
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix && *prefix) {
        std::string path(prefix);
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.wine";
}

bool WineServerRunning(const std::string& prefix)
{
    struct stat st;
    if (stat(prefix.c_str(), &st) != 0)
        return false;
    char folder[64];
    const unsigned long long device = st.st_dev, inode = st.st_ino;
    if (device >> 32)
        std::snprintf(folder, sizeof folder, "/server-%llx%08llx", device >> 32, device & 0xFFFFFFFFull);
    else
        std::snprintf(folder, sizeof folder, "/server-%llx", device);
    std::string name = folder;
    if (inode >> 32)
        std::snprintf(folder, sizeof folder, "-%llx%08llx", inode >> 32, inode & 0xFFFFFFFFull);
    else
        std::snprintf(folder, sizeof folder, "-%llx", inode);
    name += folder;

    for (int variant = 0; variant < 3; ++variant) {
        const std::string base = ServerBase(prefix, getuid(), variant);
        if (base.empty())
            continue;
        const std::string lockPath = base + name + "/lock";
        const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct flock probe;
        std::memset(&probe, 0, sizeof probe);
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0;
        probe.l_len = 1;
        const bool locked = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::close(fd);
        if (locked)
            return true;
    }
    return false;
}

std::shared_ptr<const Hive> ReadHive(HiveKind kind)
{
    const std::string path = HivePath(kind);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // A missing file is an empty hive.
        return std::make_shared<Hive>(kind);
    }
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = g_cache.find(path);
        if (it != g_cache.end() && SameFile(it->second, st))
            return it->second.hive;
    }
    std::string content;
    int error = 0;
    if (!ReadWhole(path, content, st, error)) {
        // Unreadable: seen as an invalid hive, so it is never overwritten.
        auto hive = std::make_shared<Hive>(kind);
        hive->Parse(std::string());
        return hive;
    }
    std::shared_ptr<const Hive> hive = ParseOrEmpty(kind, std::move(content), true);
    Remember(path, st, hive);
    return hive;
}

LONG ModifyHive(HiveKind kind, const std::function<LONG(Hive&, bool& changed)>& change)
{
    const std::string prefix = PrefixDirectory();
    if (WineServerRunning(prefix))
        return kErrorServerHoldsPrefix;
    if (const int error = MakeDirectories(prefix))
        return LONG(ErrorFromErrno(error));

    // Every writer of the prefix takes this lock on the prefix folder itself,
    // which no rename replaces.
    const int lockFd = ::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd < 0)
        return LONG(ErrorFromErrno(errno));
    while (g_calls.flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(lockFd);
            return LONG(ErrorFromErrno(error));
        }
    }

    LONG result = ERROR_SUCCESS;
    const std::string cacheKey = HivePath(kind); // as ReadHive knows it
    std::string path = cacheKey;
    // A symlinked hive stays a link: the real file is replaced.
    if (char* real = realpath(path.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    RemoveStaleTemporaries(path);
    std::string content;
    struct stat st;
    int readError = 0;
    // The parsed hive of the cache is this file still when nothing has
    // replaced or changed it since (a write always renames a new inode in),
    // and nobody else holds it: every call of the layer runs under one mutex,
    // and none keeps a hive between calls. It is then changed in place,
    // which spares reading and parsing the file again.
    std::shared_ptr<Hive> hive;
    bool exists = false;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = g_cache.find(cacheKey);
        if (it != g_cache.end() && SameFile(it->second, st) && it->second.hive.use_count() == 1 &&
            it->second.hive->IsValid()) {
            hive = std::const_pointer_cast<Hive>(it->second.hive);
            g_cache.erase(it);
            exists = true;
        }
    }
    const bool reused = hive != nullptr;
    if (!reused) {
        exists = ReadWhole(path, content, st, readError);
        hive = std::make_shared<Hive>(kind);
    }
    const mode_t mode = exists ? (st.st_mode & 07777) : 0644;

    if (!exists && readError != ENOENT) {
        result = LONG(ErrorFromErrno(readError));
    } else if (exists && !reused && !hive->Parse(std::move(content))) {
        result = ERROR_REGISTRY_CORRUPT;
    } else if ((exists && access(path.c_str(), W_OK) != 0) ||
               access(path.substr(0, path.rfind('/')).c_str(), W_OK) != 0) {
        result = ERROR_ACCESS_DENIED;
    } else if (WineServerRunning(prefix)) {
        result = kErrorServerHoldsPrefix; // it may have started while we waited
    } else {
        if (!exists)
            hive->StartEmpty(ArchForNewFile(kind).c_str());
        bool changed = false;
        result = change(*hive, changed);
        if (result == ERROR_SUCCESS && changed) {
            const DWORD error = WriteAtomically(path, hive->Serialize(), mode);
            if (error) {
                result = LONG(error);
                Forget(cacheKey);
            } else {
                struct stat written;
                if (stat(path.c_str(), &written) == 0)
                    Remember(cacheKey, written, hive);
            }
        } else if (reused && result == ERROR_SUCCESS) {
            Remember(cacheKey, st, hive); // unchanged: back into the cache
        }
        // A reused hive that a failed change may have touched is dropped;
        // the next read parses the file again.
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return result;
}

} // namespace posix_registry
