// A line of /proc/locks: "1: POSIX  ADVISORY  WRITE 7729 fe:00:10953868 0 0";
// a lock some process waits for has " -> " after its number, and open file
// description locks say OFDLCK with pid -1: neither is a server's.
#include "ServerProcesses.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace posix_registry {

namespace {

// A POSIX write lock from byte 0: its holder and the locked file.
struct HeldLock {
    pid_t pid;
    dev_t device;
    ino_t inode;
};

// A file of /proc, whose size stat does not tell: read to its end; false
// when it cannot be opened.
bool ReadWhole(const std::string& path, std::string& content)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[16384];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, size_t(got));
    ::close(fd);
    return true;
}

// /proc/locks whole; "" when it cannot be read.
std::string ReadLocks()
{
    std::string text;
    ReadWhole("/proc/locks", text);
    return text;
}

std::vector<HeldLock> WriteLocksFromTheStart(const std::string& locks)
{
    std::vector<HeldLock> held;
    std::istringstream lines(locks);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("->") != std::string::npos)
            continue;
        char kind[16], mode[16], access[16];
        long long pid = 0, start = -1;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line.c_str(), "%*[^:]: %15s %15s %15s %lld %x:%x:%llu %lld", kind, mode, access, &pid, &major,
                        &minor, &inode, &start) != 8)
            continue;
        if (std::strcmp(kind, "POSIX") == 0 && std::strcmp(access, "WRITE") == 0 && start == 0 && pid > 0)
            held.push_back(HeldLock{pid_t(pid), makedev(major, minor), ino_t(inode)});
    }
    return held;
}

// Whether the process is named wineserver (its comm) and runs as user: the
// owner of its /proc folder, for its files are root's once it has changed its
// user (it is no longer dumpable), the folder is not. An ordinary user's
// look at the owner comes first (one call passes over another user's
// process); root owns most processes, and asks for the name first.
bool IsWineServerOf(int proc, const char* pid, uid_t user)
{
    struct stat st;
    const auto owned = [&] { return ::fstatat(proc, pid, &st, 0) == 0 && st.st_uid == user; };
    if (user != 0 && !owned())
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "%s/comm", pid);
    const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char comm[16] = {};
    const bool named = ::read(fd, comm, sizeof comm - 1) >= 10 && std::strncmp(comm, "wineserver", 10) == 0;
    ::close(fd);
    return named && (user != 0 || owned());
}

// The last process id the kernel gave out in this pid namespace, -1 when
// the kernel does not say. Every process and thread made here, or in a
// namespace inside this one (a Flatpak's), takes a new id.
long LastProcessId()
{
    const int fd = ::open("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[24] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    char* end = nullptr;
    const long id = got > 0 ? std::strtol(text, &end, 10) : -1;
    return got > 0 && end != text ? id : -1;
}

// PF_KTHREAD in the flags of /proc/<pid>/stat.
const unsigned long long kKernelThreadFlag = 0x00200000;

// The kernel's threads, sorted: the children of kthreadd, which is pid 2
// where this process sees the kernel's own pid namespace (its stat then says
// it is a kernel thread; in a sandbox's namespace pid 2 is some process's).
// They are most of a machine's processes, and none is a server: root owns
// them all and would read each one's name. Empty when it cannot be told (no
// children file in this kernel).
std::vector<pid_t> KernelThreads()
{
    std::string stat;
    if (!ReadWhole("/proc/2/stat", stat))
        return {};
    const size_t nameEnd = stat.rfind(')'); // the name may hold spaces and parentheses
    if (nameEnd == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state;
    long long parent = 0, group = 0, session = 0, terminal = 0, foreground = 0;
    unsigned long long flags = 0;
    if (!(fields >> state >> parent >> group >> session >> terminal >> foreground >> flags) ||
        !(flags & kKernelThreadFlag))
        return {};
    std::string children;
    if (!ReadWhole("/proc/2/task/2/children", children))
        return {};
    std::vector<pid_t> pids;
    const char* at = children.c_str();
    for (char* end = nullptr;; at = end) {
        const long pid = std::strtol(at, &end, 10);
        if (end == at)
            break;
        pids.push_back(pid_t(pid));
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

// The ids given out last before a scan: a process made just before it may
// not yet have become what it will run (Wine forks, then the child execs the
// server).
const long kYoungIds = 64;

bool Young(long pid, long last)
{
    return pid > last - kYoungIds; // ids above last: given out during the scan, or after a wrap
}

// What the last scan found, and the last process id given out before it.
struct LastScan {
    std::mutex lock;
    long lastProcessId = -1;
    uid_t user = 0;
    std::vector<pid_t> servers;
    std::vector<pid_t> young; // the processes of ids given out last, servers or not
};

LastScan& Scans()
{
    static LastScan scans;
    return scans;
}

// The processes of this user that are wineservers, found through /proc (a
// few calls a process, and a machine runs hundreds), and the young
// processes among all.
void ScanForWineServers(LastScan& scan)
{
    scan.servers.clear();
    scan.young.clear();
    const std::vector<pid_t> kernel = KernelThreads();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const bool young = scan.lastProcessId >= 0 && Young(pid, scan.lastProcessId);
        // A young id may have gone from an ended kernel thread to a new
        // process since the list was read: looked at all the same.
        if (!young && std::binary_search(kernel.begin(), kernel.end(), pid_t(pid)))
            continue;
        if (IsWineServerOf(dirfd(proc), entry->d_name, scan.user))
            scan.servers.push_back(pid_t(pid));
        if (young)
            scan.young.push_back(pid_t(pid));
    }
    ::closedir(proc);
}

// ScanForWineServers, whose answer stands while no process has been made
// since: a write makes the look before each rename (two or three an Apply,
// milliseconds apart), and a scan costs a few calls for every process of the
// machine. A wineserver starts as a new process (Wine forks it, as shells
// and sandboxes do): until the id moves, the servers found are looked at
// again (one may have ended), and so are the young processes (one forked
// before the scan may have become a server since). A process already older
// that then execs a wineserver itself goes unseen until any other is made.
std::vector<pid_t> WineServersOfThisUser()
{
    LastScan& scans = Scans();
    const long last = LastProcessId();
    const uid_t user = ::getuid();
    std::lock_guard<std::mutex> hold(scans.lock);
    const int proc = last >= 0 && last == scans.lastProcessId && user == scans.user
                         ? ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : -1;
    if (proc < 0) {
        scans.lastProcessId = last;
        scans.user = user;
        ScanForWineServers(scans);
        if (last < 0)
            scans.lastProcessId = -2; // never taken for the next call's id
        return scans.servers;
    }
    std::vector<pid_t> servers;
    for (const std::vector<pid_t>* group : {&scans.servers, &scans.young})
        for (const pid_t pid : *group)
            if (std::find(servers.begin(), servers.end(), pid) == servers.end() &&
                IsWineServerOf(proc, std::to_string(pid).c_str(), user))
                servers.push_back(pid);
    ::close(proc);
    scans.servers = servers;
    return servers;
}

// What the fdinfo of a process's descriptors told of its locks.
enum class LocksSeen { Unreadable, None, Some };

// The locks a process holds, as /proc/locks would list them, from the
// "lock:" lines of its descriptors' fdinfo, added to locks.
LocksSeen AddLocksOf(pid_t pid, std::string& locks)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fdinfo";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return LocksSeen::Unreadable;
    LocksSeen seen = LocksSeen::None;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string info;
        if (!ReadWhole(folder + "/" + entry->d_name, info))
            continue;
        for (size_t at = info.find("lock:\t"); at != std::string::npos; at = info.find("lock:\t", at + 1)) {
            const size_t end = info.find('\n', at);
            locks.append(info, at + 6, end == std::string::npos ? std::string::npos : end + 1 - (at + 6));
            if (end == std::string::npos)
                locks += '\n';
            seen = LocksSeen::Some;
        }
    }
    ::closedir(dir);
    return seen;
}

// Whether this kernel has shown another process's locks in its fdinfo (it
// has since Linux 4.1; its first form showed only the reader's own). Until
// it has, a process with none there may hold some all the same.
std::atomic<bool> g_fdinfoShowsLocks{false};

// The write locks of these processes: from their fdinfo, or from
// /proc/locks where that cannot be trusted (a process that cannot be
// looked at, or none shown by a kernel not yet seen to show them). Every
// read of /proc/locks waits for an RCU grace period of the kernel (it takes
// the lock table's per-CPU lock for writing): some 10-20 ms.
std::string LocksOf(const std::vector<pid_t>& processes)
{
    std::string locks;
    bool trusted = true;
    for (pid_t pid : processes) {
        switch (AddLocksOf(pid, locks)) {
        case LocksSeen::Some: g_fdinfoShowsLocks = true; break;
        case LocksSeen::None: break;
        case LocksSeen::Unreadable: trusted = false; break;
        }
    }
    return trusted && g_fdinfoShowsLocks ? locks : ReadLocks();
}

std::string LinkTarget(const std::string& path)
{
    char target[4096];
    const ssize_t size = ::readlink(path.c_str(), target, sizeof target - 1);
    return size > 0 ? std::string(target, size_t(size)) : std::string();
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The folder of the locked file, as the server names it, found among the
// server's open descriptors (it keeps the lock file open for its life).
std::string FolderOfLockedFile(pid_t pid, const HeldLock& lock)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir)
        return std::string();
    std::string folder;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string fd = fds + "/" + entry->d_name;
        struct stat st;
        if (::stat(fd.c_str(), &st) != 0 || st.st_dev != lock.device || st.st_ino != lock.inode)
            continue;
        const std::string file = LinkTarget(fd);
        const size_t slash = file.rfind('/');
        if (slash != std::string::npos && slash > 0)
            folder = file.substr(0, slash);
        break;
    }
    ::closedir(dir);
    return folder;
}

} // namespace

std::vector<RunningServer> RunningServersOf(const std::string& prefix)
{
    std::vector<RunningServer> servers;
    struct stat prefixStat;
    if (::stat(prefix.c_str(), &prefixStat) != 0)
        return servers;
    // Only wineservers of this user count.
    const std::vector<pid_t> candidates = WineServersOfThisUser();
    if (candidates.empty())
        return servers;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "/server-%llx-%llx", (unsigned long long)prefixStat.st_dev,
                  (unsigned long long)prefixStat.st_ino);
    // A server loading or saving the registry works in the prefix folder
    // itself, under its own name (the server sees the same folder through a
    // Flatpak's mounts too): only a holder at work in a folder of that name
    // is asked whether that folder is the prefix.
    std::string prefixName;
    if (char* real = ::realpath(prefix.c_str(), nullptr)) {
        prefixName = real;
        std::free(real);
        prefixName = prefixName.substr(prefixName.rfind('/'));
    }
    for (const HeldLock& lock : WriteLocksFromTheStart(LocksOf(candidates))) {
        // A server is one process with one folder, whatever else /proc/locks
        // lists for it (or for processes that are none).
        if (std::find(candidates.begin(), candidates.end(), lock.pid) == candidates.end() ||
            std::any_of(servers.begin(), servers.end(),
                        [&lock](const RunningServer& server) { return server.pid == lock.pid; }))
            continue;
        const std::string proc = "/proc/" + std::to_string(lock.pid);
        std::string folder = LinkTarget(proc + "/cwd");
        if (!EndsWith(folder, wanted)) {
            struct stat cwd;
            if (prefixName.empty() || !EndsWith(folder, prefixName) || ::stat((proc + "/cwd").c_str(), &cwd) != 0 ||
                cwd.st_dev != prefixStat.st_dev || cwd.st_ino != prefixStat.st_ino)
                continue;
            folder = FolderOfLockedFile(lock.pid, lock);
            if (!EndsWith(folder, wanted))
                continue;
        }
        servers.push_back(RunningServer{lock.pid, folder, proc + "/root" + folder});
    }
    return servers;
}

std::vector<std::string> ServerFoldersOfRunningServers(const std::string& prefix)
{
    std::vector<std::string> folders;
    for (const RunningServer& server : RunningServersOf(prefix))
        folders.push_back(server.reachable);
    return folders;
}

namespace {

// The state and process group of a process, from /proc/PID/stat; false when
// it is gone or cannot be read. "PID (NAME) STATE PPID PGRP ...": the name
// may hold spaces and parentheses, so the fields are found after the last
// ')'.
bool StateAndGroup(pid_t pid, char& state, pid_t& group)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char line[512] = {};
    const ssize_t got = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    const char* close = std::strrchr(line, ')');
    int parent = 0, pgrp = 0;
    if (!close || std::sscanf(close + 1, " %c %d %d", &state, &parent, &pgrp) != 3)
        return false;
    group = pid_t(pgrp);
    return true;
}

bool IsStoppedState(char state)
{
    return state == 'T' || state == 't';
}

} // namespace

bool ProcessStopped(pid_t pid)
{
    char state = 0;
    pid_t group = 0;
    return pid > 0 && StateAndGroup(pid, state, group) && IsStoppedState(state);
}

bool StoppedInGroup(pid_t group)
{
    if (group <= 0)
        return false;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool stopped = false;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        char state = 0;
        pid_t itsGroup = 0;
        if (pid > 0 && StateAndGroup(pid, state, itsGroup) && itsGroup == group && IsStoppedState(state)) {
            stopped = true;
            break;
        }
    }
    ::closedir(proc);
    return stopped;
}

bool ServerTakesConnections(pid_t pid)
{
    if (pid <= 0)
        return true;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir)
        return true;
    std::vector<unsigned long long> sockets;
    std::string lockFolder;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string target = LinkTarget(fds + "/" + entry->d_name);
        unsigned long long inode = 0;
        if (std::sscanf(target.c_str(), "socket:[%llu]", &inode) == 1)
            sockets.push_back(inode);
        else if (EndsWith(target, "/lock"))
            lockFolder = target.substr(0, target.size() - 5);
    }
    ::closedir(dir);
    // Only a server whose socket is still in its folder beside its lock has
    // stopped listening; a holder of the lock that never made one (a Wine
    // that is starting, a process that is no server) is not ending.
    struct stat socketFile;
    if (lockFolder.empty() ||
        ::stat(("/proc/" + std::to_string(pid) + "/root" + lockFolder + "/socket").c_str(), &socketFile) != 0 ||
        !S_ISSOCK(socketFile.st_mode))
        return true;
    // /proc/net/unix: "Num RefCount Protocol Flags Type St Inode Path", a
    // listening socket with flags 00010000.
    std::string table;
    if (!ReadWhole("/proc/net/unix", table))
        return true;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        unsigned flags = 0;
        unsigned long long inode = 0;
        char path[16] = {};
        if (std::sscanf(line.c_str(), "%*s %*s %*s %x %*s %*s %llu %15s", &flags, &inode, path) == 3 &&
            (flags & 0x10000) && std::strcmp(path, "socket") == 0 &&
            std::find(sockets.begin(), sockets.end(), inode) != sockets.end())
            return true;
    }
    return false;
}

const char kBridgeMark[] = "QUORVEX_REGISTRY_BRIDGE=1";

bool StartedByABridge(pid_t pid)
{
    if (pid <= 0)
        return false;
    std::string environment;
    if (!ReadWhole("/proc/" + std::to_string(pid) + "/environ", environment))
        return false;
    // Entries end with a zero; the first has none before it.
    const std::string entry = std::string(kBridgeMark) + '\0';
    return environment.compare(0, entry.size(), entry) == 0 ||
           environment.find('\0' + entry) != std::string::npos;
}

} // namespace posix_registry
