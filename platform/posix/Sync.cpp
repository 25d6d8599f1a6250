// Mutexes on Linux. A named mutex is a POSIX shared-memory segment per name
// (/dev/shm/quorvex-mx-<name>, or quorvex-gmx-<name> for Global\<name>):
// its first page holds a process-shared, recursive, robust pthread mutex, and
// the rest is the table of processes that hold handles to it, one entry per
// process, as long as it needs to be (waiters hold handles too, and Windows
// has no limit on them). As on Windows the object lives while some process
// holds a handle: the last close removes the segment, an open or close that
// finds only dead holders (killed processes) reclaims it, and the first open
// of each process sweeps the names whose holders have all died. Creating,
// opening and closing take an exclusive flock on the segment itself,
// re-checked against the name, so two processes never end up with two
// objects of one name; the table is read and written only under that lock.
//
// Names answer as Windows' (checked under Wine): Local\X is X, Global\X is an
// object of its own namespace, any other backslash is ERROR_PATH_NOT_FOUND,
// and a name longer than MAX_PATH is ERROR_FILENAME_EXCED_RANGE.
#include "platform/Win32.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const size_t kMaxPath = 260; // MAX_PATH

namespace {

const uint32_t kMagic = 0x51564D32; // "QVM2": the header page and a table behind it
const off_t kTableOffset = 4096;   // the mapped header is this one page

struct Holder {
    pid_t pid; // 0: a free entry
    unsigned long long started; // the process's start time: pids are reused
    uint32_t handles;
};

struct Header {
    uint32_t magic;
    pthread_mutex_t mutex;
};
static_assert(sizeof(Header) <= size_t(kTableOffset), "the header fits its page");

const char kLocalPrefix[] = "/quorvex-mx-";
const char kGlobalPrefix[] = "/quorvex-gmx-";

} // namespace

struct HANDLE__ {
    pthread_mutex_t* mutex = nullptr;
    // Named: the header and its descriptor; private: the mutex below.
    Header* segment = nullptr;
    int fd = -1;
    std::string path; // the name under /dev/shm
    pthread_mutex_t own;
};

namespace {

std::mutex g_handlesMutex;
std::set<HANDLE>& LiveHandles()
{
    static std::set<HANDLE> handles;
    return handles;
}

bool IsLive(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    return handle && LiveHandles().count(handle);
}

unsigned long long StartTime(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* file = std::fopen(path, "r");
    if (!file)
        return 0;
    char line[1024];
    const size_t n = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[n] = 0;
    // Field 22, counted after the command name's closing parenthesis.
    const char* p = std::strrchr(line, ')');
    if (!p)
        return 0;
    unsigned long long value = 0;
    int field = 2;
    for (++p; *p && field < 22; ++p)
        if (*p == ' ')
            ++field;
    std::sscanf(p, "%llu", &value);
    return value;
}

bool Alive(const Holder& holder)
{
    if (holder.pid <= 0)
        return false;
    if (kill(holder.pid, 0) != 0 && errno == ESRCH)
        return false;
    return StartTime(holder.pid) == holder.started;
}

// The /dev/shm name of a mutex name (its namespace prefix already taken
// off): printable ASCII kept, the rest (and '/' and '%') as %XX; a long name
// ends in a hash so the file name fits.
std::string SegmentName(const char* prefix, const char* name)
{
    std::string out = prefix;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        if (*p > 32 && *p < 127 && *p != '/' && *p != '%') {
            out += char(*p);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", *p);
            out += hex;
        }
    }
    if (out.size() > 200) {
        unsigned long long hash = 1469598103934665603ull;
        for (const char* p = name; *p; ++p)
            hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
        char tail[24];
        std::snprintf(tail, sizeof tail, "~%016llx", hash);
        out = out.substr(0, 180) + tail;
    }
    return out;
}

// The segment for a Win32 object name, or the error Windows gives for it.
// limit: the longest name the call takes (CreateMutexA takes one unit more
// than OpenMutexA under Wine).
DWORD PathOfName(const char* name, size_t limit, std::string& path)
{
    if (std::strlen(name) > limit)
        return ERROR_FILENAME_EXCED_RANGE;
    const char* prefix = kLocalPrefix;
    if (std::strncmp(name, "Local\\", 6) == 0) {
        name += 6;
    } else if (std::strncmp(name, "Global\\", 7) == 0) {
        name += 7;
        prefix = kGlobalPrefix;
    } else if (name[0] == '\\') {
        return ERROR_BAD_PATHNAME;
    }
    if (!*name)
        return ERROR_INVALID_NAME;
    if (std::strchr(name, '\\'))
        return ERROR_PATH_NOT_FOUND;
    path = SegmentName(prefix, name);
    return ERROR_SUCCESS;
}

void InitialiseMutex(pthread_mutex_t* mutex, bool shared)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (shared)
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

bool LockFile(int fd, int how = LOCK_EX)
{
    while (flock(fd, how) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// True when fd is still the object that path names (it may have been
// removed, or made anew, while we waited for its lock).
bool StillNamed(int fd, const std::string& path)
{
    struct stat own, named;
    const std::string file = "/dev/shm" + path;
    return fstat(fd, &own) == 0 && stat(file.c_str(), &named) == 0 && own.st_ino == named.st_ino &&
           own.st_dev == named.st_dev;
}

// The holder table of a segment, read and written under its flock.
class HolderTable {
public:
    explicit HolderTable(int fd) : m_fd(fd)
    {
        struct stat info;
        if (fstat(fd, &info) == 0 && info.st_size > kTableOffset) {
            m_holders.resize(size_t(info.st_size - kTableOffset) / sizeof(Holder));
            const ssize_t bytes = pread(fd, m_holders.data(), m_holders.size() * sizeof(Holder), kTableOffset);
            m_holders.resize(bytes > 0 ? size_t(bytes) / sizeof(Holder) : 0);
        }
    }

    // Whether a live process holds a handle; dead ones met on the way are
    // dropped. Stops at the first live one: one is enough.
    bool AnyLive()
    {
        for (size_t i = 0; i < m_holders.size(); ++i) {
            if (!m_holders[i].pid)
                continue;
            if (Alive(m_holders[i]))
                return true;
            Write(i, Holder{0, 0, 0});
        }
        return false;
    }

    // Counts one more handle of this process; false when the table cannot grow.
    bool AddOwn()
    {
        const pid_t self = getpid();
        size_t free = m_holders.size();
        for (size_t i = 0; i < m_holders.size(); ++i) {
            if (m_holders[i].pid == self) {
                Holder entry = m_holders[i];
                ++entry.handles;
                return Write(i, entry);
            }
            if (!m_holders[i].pid && free == m_holders.size())
                free = i;
        }
        if (free == m_holders.size())
            m_holders.push_back(Holder{0, 0, 0});
        return Write(free, Holder{self, StartTime(self), 1});
    }

    // Counts one handle of this process less.
    void RemoveOwn()
    {
        const pid_t self = getpid();
        for (size_t i = 0; i < m_holders.size(); ++i) {
            if (m_holders[i].pid != self)
                continue;
            Holder entry = m_holders[i];
            if (--entry.handles == 0)
                entry = Holder{0, 0, 0};
            Write(i, entry);
            return;
        }
    }

private:
    bool Write(size_t index, const Holder& holder)
    {
        m_holders[index] = holder;
        const off_t at = kTableOffset + off_t(index * sizeof(Holder));
        return pwrite(m_fd, &holder, sizeof holder, at) == ssize_t(sizeof holder);
    }

    int m_fd;
    std::vector<Holder> m_holders;
};

// Removes, once per process, every object whose holders have all died: a
// killed last holder leaves its segment behind, and its name may never be
// used again. Objects that are being worked on (their flock is taken) are
// left to their users.
void SweepDeadObjects()
{
    static std::atomic<pid_t> sweptFor{0};
    const pid_t self = getpid();
    if (sweptFor.exchange(self) == self)
        return;
    DIR* dir = opendir("/dev/shm");
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string path = std::string("/") + entry->d_name;
        if (path.compare(0, sizeof kLocalPrefix - 1, kLocalPrefix) != 0 &&
            path.compare(0, sizeof kGlobalPrefix - 1, kGlobalPrefix) != 0)
            continue;
        const int fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        if (LockFile(fd, LOCK_EX | LOCK_NB)) {
            if (StillNamed(fd, path) && !HolderTable(fd).AnyLive())
                shm_unlink(path.c_str());
            flock(fd, LOCK_UN);
        }
        close(fd);
    }
    closedir(dir);
}

HANDLE Register(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    LiveHandles().insert(handle);
    return handle;
}

// Opens (create: or makes) the segment at path and counts this handle in it.
HANDLE OpenNamed(const std::string& path, bool create, bool& existed)
{
    SweepDeadObjects();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (fd < 0) {
            SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (!LockFile(fd)) {
            close(fd);
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (!StillNamed(fd, path)) {
            close(fd);
            if (!create) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            continue;
        }
        struct stat own;
        bool fresh = fstat(fd, &own) != 0 || own.st_size < kTableOffset;
        if (fresh && ftruncate(fd, kTableOffset) != 0) {
            close(fd);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        void* memory = mmap(nullptr, size_t(kTableOffset), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        Header* segment = static_cast<Header*>(memory);
        if (!fresh && segment->magic != kMagic)
            fresh = true; // its maker died before finishing it
        // Only dead holders left: the object is gone, as on Windows when its
        // last handle went with a killed process; this one starts anew.
        if (!fresh && !HolderTable(fd).AnyLive())
            fresh = true;
        if (fresh) {
            std::memset(segment, 0, sizeof(Header));
            InitialiseMutex(&segment->mutex, true);
            segment->magic = kMagic;
            if (ftruncate(fd, kTableOffset) != 0) {
                // The old table stays; its dead entries are free ones.
            }
        }
        if (!HolderTable(fd).AddOwn()) {
            flock(fd, LOCK_UN);
            munmap(memory, size_t(kTableOffset));
            close(fd);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        existed = !fresh;
        flock(fd, LOCK_UN);
        auto* handle = new HANDLE__;
        handle->segment = segment;
        handle->mutex = &segment->mutex;
        handle->fd = fd;
        handle->path = path;
        return Register(handle);
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

} // namespace

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name)
{
    // Windows: no name is a bad parameter, an empty one names no object.
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!*name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::string path;
    if (const DWORD error = PathOfName(name, kMaxPath - 1, path)) {
        SetLastError(error);
        return nullptr;
    }
    bool existed = false;
    return OpenNamed(path, false, existed);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name)
{
    HANDLE handle = nullptr;
    bool existed = false;
    if (!name || !*name) {
        handle = new HANDLE__;
        InitialiseMutex(&handle->own, false);
        handle->mutex = &handle->own;
        Register(handle);
    } else {
        std::string path;
        if (const DWORD error = PathOfName(name, kMaxPath, path)) {
            SetLastError(error);
            return nullptr;
        }
        handle = OpenNamed(path, true, existed);
        if (!handle)
            return nullptr;
    }
    if (initialOwner && !existed)
        WaitForSingleObject(handle, INFINITE);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    if (!IsLive(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    int error;
    if (milliseconds == 0) {
        error = pthread_mutex_trylock(handle->mutex);
    } else if (milliseconds == INFINITE) {
        error = pthread_mutex_lock(handle->mutex);
    } else {
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += milliseconds / 1000;
        until.tv_nsec += long(milliseconds % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        do
            error = pthread_mutex_timedlock(handle->mutex, &until);
        while (error == EINTR);
    }
    switch (error) {
    case 0: return WAIT_OBJECT_0;
    case EBUSY:
    case ETIMEDOUT: return WAIT_TIMEOUT;
    case EOWNERDEAD:
        // Its owner died holding it: the caller owns it now.
        pthread_mutex_consistent(handle->mutex);
        return WAIT_ABANDONED;
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
}

BOOL ReleaseMutex(HANDLE mutex)
{
    if (!IsLive(mutex)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (pthread_mutex_unlock(mutex->mutex) != 0) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE handle)
{
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        if (!handle || !LiveHandles().erase(handle)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    if (!handle->segment) {
        // A private mutex goes with its only handle; while a thread still
        // owns it, its memory stays for that thread's end (see below).
        if (handle->own.__data.__owner == 0) {
            pthread_mutex_destroy(&handle->own);
            delete handle;
        }
        return TRUE;
    }
    if (LockFile(handle->fd)) {
        HolderTable table(handle->fd);
        table.RemoveOwn();
        // The last handle of the machine: the name goes.
        if (!table.AnyLive() && StillNamed(handle->fd, handle->path))
            shm_unlink(handle->path.c_str());
        flock(handle->fd, LOCK_UN);
    }
    // A thread of this process may own the mutex through this mapping (a
    // handle may be closed while its mutex is held, as on Windows). The
    // kernel finds such a mutex through the mapping when the thread ends and
    // marks it abandoned, so the mapping must stay; it is one page.
    const pid_t owner = handle->segment->mutex.__data.__owner;
    const bool ownedHere =
        owner != 0 && access(("/proc/self/task/" + std::to_string(owner)).c_str(), F_OK) == 0;
    if (!ownedHere)
        munmap(handle->segment, size_t(kTableOffset));
    close(handle->fd);
    delete handle;
    return TRUE;
}
