// Mutexes on Linux. A named mutex is a POSIX shared-memory segment per name
// (/dev/shm/quorvex-mutex-<name>) holding a process-shared, recursive,
// robust pthread mutex and the table of processes that hold handles to it.
// As on Windows the object lives while some process holds a handle: the last
// close removes the segment, and an open or close that finds only dead
// holders (killed processes) reclaims it. Creating, opening and closing take
// an exclusive flock on the segment itself, re-checked against the name, so
// two processes never end up with two objects of one name.
#include "platform/Win32.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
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

namespace {

const uint32_t kMagic = 0x51564D58; // "QVMX"
const int kMaxHolders = 128;

struct Holder {
    pid_t pid;
    unsigned long long started; // the process's start time: pids are reused
    uint32_t handles;
};

struct Segment {
    uint32_t magic;
    pthread_mutex_t mutex;
    Holder holders[kMaxHolders];
};

} // namespace

struct HANDLE__ {
    pthread_mutex_t* mutex = nullptr;
    // Named: the segment and its descriptor; private: the mutex below.
    Segment* segment = nullptr;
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

// The segment name for a mutex name: printable ASCII kept, the rest (and '/'
// and '%') as %XX; a long name ends in a hash so the file name fits.
std::string SegmentName(const char* name)
{
    std::string out = "/quorvex-mutex-";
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

bool LockFile(int fd)
{
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// Drops the holders that died; true when a live one is left.
bool PruneHolders(Segment& segment)
{
    bool anyLive = false;
    for (Holder& holder : segment.holders) {
        if (holder.pid && !Alive(holder))
            holder = Holder{0, 0, 0};
        anyLive = anyLive || holder.pid;
    }
    return anyLive;
}

Holder* OwnEntry(Segment& segment, bool add)
{
    const pid_t self = getpid();
    for (Holder& holder : segment.holders)
        if (holder.pid == self)
            return &holder;
    if (!add)
        return nullptr;
    for (Holder& holder : segment.holders)
        if (!holder.pid) {
            holder = Holder{self, StartTime(self), 0};
            return &holder;
        }
    return nullptr;
}

HANDLE Register(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    LiveHandles().insert(handle);
    return handle;
}

// Opens (create: or makes) the named segment and counts this handle in it.
HANDLE OpenNamed(const char* name, bool create, bool& existed)
{
    const std::string path = SegmentName(name);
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
        // The name may have been removed (or made anew) while we waited.
        struct stat own, named;
        const std::string file = "/dev/shm" + path;
        if (fstat(fd, &own) != 0 || stat(file.c_str(), &named) != 0 || own.st_ino != named.st_ino ||
            own.st_dev != named.st_dev) {
            close(fd);
            if (!create) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            continue;
        }
        bool fresh = own.st_size < off_t(sizeof(Segment));
        if (fresh && ftruncate(fd, sizeof(Segment)) != 0) {
            close(fd);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        void* memory = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        Segment* segment = static_cast<Segment*>(memory);
        if (!fresh && segment->magic != kMagic)
            fresh = true; // its maker died before finishing it
        // Only dead holders left: the object is gone, as on Windows when its
        // last handle went with a killed process; this one starts anew.
        if (!fresh && !PruneHolders(*segment))
            fresh = true;
        if (fresh) {
            std::memset(segment, 0, sizeof(Segment));
            InitialiseMutex(&segment->mutex, true);
            segment->magic = kMagic;
        }
        Holder* entry = OwnEntry(*segment, true);
        if (!entry) {
            flock(fd, LOCK_UN);
            munmap(memory, sizeof(Segment));
            close(fd);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        ++entry->handles;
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
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    return OpenNamed(name, false, existed);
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
        handle = OpenNamed(name, true, existed);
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
        Segment& segment = *handle->segment;
        if (Holder* entry = OwnEntry(segment, false)) {
            if (entry->handles > 1)
                --entry->handles;
            else
                *entry = Holder{0, 0, 0};
        }
        // The last handle of the machine: the name goes.
        if (!PruneHolders(segment)) {
            struct stat own, named;
            const std::string file = "/dev/shm" + handle->path;
            if (fstat(handle->fd, &own) == 0 && stat(file.c_str(), &named) == 0 && own.st_ino == named.st_ino)
                shm_unlink(handle->path.c_str());
        }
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
        munmap(handle->segment, sizeof(Segment));
    close(handle->fd);
    delete handle;
    return TRUE;
}
