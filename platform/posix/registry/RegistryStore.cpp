// The registry's file store on Linux: the prefix's hive files, their cache,
// the writers' lock, Wine's lock and the atomic write. Part of the POSIX
// layer; knows nothing of utility/ or app/.
#include "RegistryStore.h"
#include "RegistryServerLock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace posix_registry {

namespace {

int SystemOpen(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int SystemFcntl(int fd, int command, struct flock* lock)
{
    return ::fcntl(fd, command, lock);
}

const FileCalls kSystemCalls = {SystemOpen, ::read,  ::write,     ::fsync,  ::close,  ::stat,
                                ::fstat,    ::mkdir, SystemFcntl, ::rename, ::unlink, ::flock};
FileCalls g_calls = kSystemCalls;

// A parsed file and what it was read as: the file's identity, and for
// user.reg and userdef.reg the #arch of system.reg it was checked against.
struct CachedHive {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {0, 0};
    std::string machineArch;
    std::shared_ptr<const Hive> hive;
};
std::mutex g_cacheMutex;
std::map<std::string, CachedHive> g_cache;

// The hives read in the current call of this thread (HiveReadScope), by
// kind, with the prefix they were read from.
struct CallReads {
    int depth = 0;
    std::string prefix;
    std::shared_ptr<const Hive> hives[3];

    void Forget()
    {
        for (std::shared_ptr<const Hive>& hive : hives)
            hive.reset();
    }
};
thread_local CallReads t_callReads;

const char* FileName(HiveKind kind)
{
    switch (kind) {
    case HiveKind::Machine: return "system.reg";
    case HiveKind::User: return "user.reg";
    case HiveKind::UserDefault: return "userdef.reg";
    }
    return "";
}

bool SameFile(const CachedHive& cached, const struct stat& st, const std::string& machineArch)
{
    return cached.hive && cached.device == st.st_dev && cached.inode == st.st_ino &&
           cached.size == st.st_size && cached.modified.tv_sec == st.st_mtim.tv_sec &&
           cached.modified.tv_nsec == st.st_mtim.tv_nsec && cached.machineArch == machineArch;
}

bool SameIdentity(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Reads a regular file whole. Opened without blocking and checked after the
// open, so a FIFO put in its place is refused (ENODEV) instead of waited on.
// The buffer is not zero-filled first: every byte kept is one read.
int ReadWhole(const std::string& path, FileBytes& content, struct stat& st)
{
    const int fd = g_calls.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    int error = 0;
    if (g_calls.fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = ENODEV;
    if (!error) {
        content = FileBytes(size_t(st.st_size));
        size_t done = 0;
        while (done < content.Size()) {
            const ssize_t n = g_calls.read(fd, content.Data() + done, content.Size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errno;
                break;
            }
            if (n == 0)
                break;
            done += size_t(n);
        }
        content.Shrink(done);
    }
    g_calls.close(fd);
    return error;
}

// The #arch that user.reg and userdef.reg must carry: system.reg's, when it
// is a valid file with one; empty when anything goes.
std::string MachineArch(HiveKind kind)
{
    if (kind == HiveKind::Machine)
        return std::string();
    std::shared_ptr<const Hive> machine = ReadHive(HiveKind::Machine);
    return machine->IsValid() ? machine->Arch() : std::string();
}

// Parses content as the hive of kind; Wine rejects a user hive whose #arch
// is not system.reg's ("Mismatched architecture").
std::shared_ptr<Hive> ParseHive(HiveKind kind, FileBytes content, const std::string& machineArch)
{
    auto hive = std::make_shared<Hive>(kind);
    if (hive->Parse(std::move(content)) && !machineArch.empty() && !hive->Arch().empty() &&
        hive->Arch() != machineArch)
        hive->Reject();
    return hive;
}

std::shared_ptr<Hive> InvalidHive(HiveKind kind)
{
    auto hive = std::make_shared<Hive>(kind);
    hive->Reject();
    return hive;
}

void Remember(const std::string& path, const struct stat& st, const std::string& machineArch,
              std::shared_ptr<const Hive> hive)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    CachedHive& cached = g_cache[path];
    cached.device = st.st_dev;
    cached.inode = st.st_ino;
    cached.size = st.st_size;
    cached.modified = st.st_mtim;
    cached.machineArch = machineArch;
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
        struct stat st;
        if (!partial.empty() && g_calls.stat(partial.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return errno;
            if (g_calls.mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
                return errno;
        }
        from = slash + 1;
    }
    return 0;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Writes all of content to fd; 0 or errno.
int WriteAll(int fd, const std::string& content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = g_calls.write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += size_t(n);
    }
    return 0;
}

// Removes what writers killed in the middle of a write left: temporary files
// of the form HiveEdit uses. Called under the prefix's lock, when no other
// writer can be between its open and its rename.
void RemoveStaleTemporaries(const std::string& target)
{
    const std::string folder = FolderOf(target);
    const size_t slash = target.rfind('/');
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
        g_calls.unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
}

// The home folder as Wine finds it: HOME, else the password database.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()))
        if (entry->pw_dir && *entry->pw_dir)
            return entry->pw_dir;
    return std::string();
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
        if (path[0] != '/')
            return std::string(); // Wine refuses a relative one
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.wine";
}

std::string PrefixProblem()
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix && *prefix && prefix[0] != '/')
        return std::string("WINEPREFIX is not an absolute path: ") + prefix;
    if (PrefixDirectory().empty())
        return "no Wine prefix: HOME is not set and the user has no home folder";
    return std::string();
}

bool WineServerRunning(const std::string& prefix)
{
    return ServerHoldsLock(prefix);
}

HiveReadScope::HiveReadScope()
{
    ++t_callReads.depth;
}

HiveReadScope::~HiveReadScope()
{
    if (--t_callReads.depth == 0)
        t_callReads.Forget();
}

namespace {

std::shared_ptr<const Hive> ReadHiveNow(HiveKind kind, const std::string& prefix);

} // namespace

std::shared_ptr<const Hive> ReadHive(HiveKind kind)
{
    const std::string prefix = PrefixDirectory();
    if (prefix.empty())
        return std::make_shared<Hive>(kind);
    if (t_callReads.depth == 0)
        return ReadHiveNow(kind, prefix);
    std::shared_ptr<const Hive>& seen = t_callReads.hives[int(kind)];
    if (t_callReads.prefix != prefix) {
        t_callReads.Forget();
        t_callReads.prefix = prefix;
    }
    if (!seen)
        seen = ReadHiveNow(kind, prefix);
    return seen;
}

namespace {

std::shared_ptr<const Hive> ReadHiveNow(HiveKind kind, const std::string& prefix)
{
    const std::string path = prefix + "/" + FileName(kind);
    struct stat st;
    if (g_calls.stat(path.c_str(), &st) != 0) {
        // A missing file is an empty hive; one that cannot be looked at is
        // one that may not be written either.
        return errno == ENOENT ? std::make_shared<Hive>(kind) : InvalidHive(kind);
    }
    const std::string machineArch = MachineArch(kind);
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = g_cache.find(path);
        if (it != g_cache.end() && SameFile(it->second, st, machineArch))
            return it->second.hive;
    }
    FileBytes content;
    if (ReadWhole(path, content, st) != 0) {
        // Unreadable, or not a regular file: an invalid hive, so it is never
        // overwritten.
        return InvalidHive(kind);
    }
    std::shared_ptr<const Hive> hive = ParseHive(kind, std::move(content), machineArch);
    Remember(path, st, machineArch, hive);
    return hive;
}

} // namespace

void ForgetCachedHives()
{
    t_callReads.Forget();
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_cache.clear();
}

HiveEdit::HiveEdit(HiveKind kind) : m_kind(kind)
{
    // An edit reads the files afresh under the writers' lock; so does the
    // rest of its call, after it.
    t_callReads.Forget();
    m_error = Load();
}

HiveEdit::~HiveEdit()
{
    t_callReads.Forget();
    // A reused hive that a change may have touched is not the file: dropped,
    // and the next read parses the file again.
    if (m_reused && !m_committed)
        Forget(m_cacheKey);
    if (m_prefixLock >= 0) {
        g_calls.flock(m_prefixLock, LOCK_UN);
        g_calls.close(m_prefixLock);
    }
}

LONG HiveEdit::Load()
{
    m_prefix = PrefixDirectory();
    if (m_prefix.empty())
        return ERROR_BAD_PATHNAME;
    if (WineServerRunning(m_prefix))
        return kErrorServerHoldsPrefix;
    if (const int error = MakeDirectories(m_prefix))
        return LONG(ErrorFromErrno(error));

    // Every writer of the prefix takes this lock on the prefix folder itself,
    // which no rename replaces.
    m_prefixLock = g_calls.open(m_prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (m_prefixLock < 0)
        return LONG(ErrorFromErrno(errno));
    while (g_calls.flock(m_prefixLock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            g_calls.close(m_prefixLock);
            m_prefixLock = -1;
            return LONG(ErrorFromErrno(error));
        }
    }

    m_cacheKey = m_prefix + "/" + FileName(m_kind); // as ReadHive knows it
    m_path = m_cacheKey;
    // A symlinked hive stays a link: the real file is replaced.
    if (char* real = realpath(m_path.c_str(), nullptr)) {
        m_path = real;
        std::free(real);
    }
    RemoveStaleTemporaries(m_path);
    m_machineArch = MachineArch(m_kind);
    // The parsed hive of the cache is this file still when nothing has
    // replaced or changed it since (a write always renames a new inode in),
    // and nobody else holds it: every call of the layer runs under one mutex,
    // and none keeps a hive between calls. It is then changed in place,
    // which spares reading and parsing the file again.
    if (g_calls.stat(m_path.c_str(), &m_read) == 0) {
        if (!S_ISREG(m_read.st_mode))
            return ERROR_REGISTRY_CORRUPT;
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = g_cache.find(m_cacheKey);
        if (it != g_cache.end() && SameFile(it->second, m_read, m_machineArch) &&
            it->second.hive.use_count() == 1 && it->second.hive->IsValid()) {
            m_hive = std::const_pointer_cast<Hive>(it->second.hive);
            g_cache.erase(it);
            m_exists = true;
            m_reused = true;
        }
    } else if (errno != ENOENT) {
        return LONG(ErrorFromErrno(errno));
    }
    if (!m_reused) {
        FileBytes content;
        const int error = ReadWhole(m_path, content, m_read);
        if (error == ENODEV)
            return ERROR_REGISTRY_CORRUPT; // not a regular file
        if (error && error != ENOENT)
            return LONG(ErrorFromErrno(error));
        m_exists = error == 0;
        if (m_exists) {
            m_hive = ParseHive(m_kind, std::move(content), m_machineArch);
            if (!m_hive->IsValid())
                return ERROR_REGISTRY_CORRUPT;
        } else {
            m_hive = std::make_shared<Hive>(m_kind);
        }
    }
    if ((m_exists && access(m_path.c_str(), W_OK) != 0) || access(FolderOf(m_path).c_str(), W_OK) != 0)
        return ERROR_ACCESS_DENIED;
    if (!m_exists)
        m_hive->StartEmpty(m_machineArch == "win32" ? "win32" : "win64");
    return ERROR_SUCCESS;
}

void HiveEdit::KeepUnchanged()
{
    if (m_error || m_committed)
        return;
    if (m_reused)
        Remember(m_cacheKey, m_read, m_machineArch, m_hive);
    m_committed = true;
}

bool HiveEdit::StillTheFileRead() const
{
    struct stat now;
    if (g_calls.stat(m_path.c_str(), &now) != 0)
        return !m_exists && errno == ENOENT;
    return m_exists && SameIdentity(now, m_read);
}

LONG HiveEdit::Commit()
{
    if (m_error)
        return m_error;
    const std::string content = m_hive->Serialize();
    const LONG result = m_exists && m_read.st_nlink > 1 ? WriteInPlace(content) : Replace(content);
    if (result != ERROR_SUCCESS) {
        Forget(m_cacheKey);
        return result;
    }
    m_committed = true;
    struct stat written;
    if (g_calls.stat(m_path.c_str(), &written) == 0)
        Remember(m_cacheKey, written, m_machineArch, m_hive);
    else
        Forget(m_cacheKey);
    return ERROR_SUCCESS;
}

// A temporary file beside the hive, flushed to disk, then renamed over it
// under Wine's lock; the old file stays whole on any failure.
LONG HiveEdit::Replace(const std::string& content)
{
    static unsigned counter = 0;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%x-%x.tmp", unsigned(getpid()), ++counter);
    const std::string temporary = m_path + suffix;
    const mode_t mode = m_exists ? (m_read.st_mode & 07777) : 0644;
    const int fd = g_calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return LONG(ErrorFromErrno(errno));
    int error = WriteAll(fd, content);
    if (!error && fchmod(fd, mode) != 0)
        error = errno;
    if (!error && g_calls.fsync(fd) != 0)
        error = errno;
    if (g_calls.close(fd) != 0 && !error)
        error = errno;
    LONG result = error ? LONG(ErrorFromErrno(error)) : ERROR_SUCCESS;
    if (result == ERROR_SUCCESS) {
        // Held only for the last check and the rename: a wineserver that
        // starts meanwhile waits for it and then loads the new file; one
        // that ran since the file was read has saved over it.
        ServerLock wine;
        result = wine.Take(m_prefix);
        if (result == ERROR_SUCCESS && !StillTheFileRead())
            result = kErrorServerHoldsPrefix;
        if (result == ERROR_SUCCESS && g_calls.rename(temporary.c_str(), m_path.c_str()) != 0)
            result = LONG(ErrorFromErrno(errno));
    }
    if (result != ERROR_SUCCESS) {
        g_calls.unlink(temporary.c_str());
        return result;
    }
    // The rename is durable once the folder is flushed. When that flush
    // fails the new file is in place all the same and every reader sees it,
    // so the write has happened and is answered as done.
    const int folder = g_calls.open(FolderOf(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder >= 0) {
        g_calls.fsync(folder);
        g_calls.close(folder);
    }
    return ERROR_SUCCESS;
}

// A hive with several hard links is rewritten in place, as Wine writes it, so
// that every name keeps seeing one file. This gives up the guarantee that a
// crash leaves the old or the new file whole, as Wine's own save does.
LONG HiveEdit::WriteInPlace(const std::string& content)
{
    ServerLock wine;
    if (const LONG result = wine.Take(m_prefix))
        return result;
    if (!StillTheFileRead())
        return kErrorServerHoldsPrefix;
    const int fd = g_calls.open(m_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
    if (fd < 0)
        return LONG(ErrorFromErrno(errno));
    int error = WriteAll(fd, content);
    if (!error && g_calls.fsync(fd) != 0)
        error = errno;
    if (g_calls.close(fd) != 0 && !error)
        error = errno;
    return error ? LONG(ErrorFromErrno(error)) : ERROR_SUCCESS;
}

LONG ModifyHive(HiveKind kind, const std::function<LONG(Hive&, bool& changed)>& change)
{
    HiveEdit edit(kind);
    if (edit.Error())
        return edit.Error();
    bool changed = false;
    const LONG result = change(edit.Tree(), changed);
    if (result != ERROR_SUCCESS)
        return result;
    if (!changed) {
        edit.KeepUnchanged();
        return ERROR_SUCCESS;
    }
    return edit.Commit();
}

} // namespace posix_registry
