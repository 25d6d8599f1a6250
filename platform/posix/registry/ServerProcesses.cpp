// A line of /proc/locks: "1: POSIX  ADVISORY  WRITE 7729 fe:00:10953868 0 0";
// a lock some process waits for has " -> " after its number, and open file
// description locks say OFDLCK with pid -1: neither is a server's.
#include "ServerProcesses.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace posix_registry {

namespace {

// /proc/locks whole; "" when it cannot be read.
std::string ReadLocks()
{
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string text;
    char buffer[16384];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(got));
    ::close(fd);
    return text;
}

// The pids that hold a POSIX write lock starting at byte 0.
std::set<pid_t> WriteLockHolders(const std::string& locks)
{
    std::set<pid_t> holders;
    std::istringstream lines(locks);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("->") != std::string::npos)
            continue;
        char kind[16], mode[16], access[16], file[64];
        long long pid = 0, start = -1;
        if (std::sscanf(line.c_str(), "%*[^:]: %15s %15s %15s %lld %63s %lld", kind, mode, access, &pid, file,
                        &start) != 6)
            continue;
        if (std::strcmp(kind, "POSIX") == 0 && std::strcmp(access, "WRITE") == 0 && start == 0 && pid > 0)
            holders.insert(pid_t(pid));
    }
    return holders;
}

bool IsWineServerOfThisUser(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d", int(pid));
    struct stat st;
    if (::stat(path, &st) != 0 || st.st_uid != ::getuid())
        return false;
    std::snprintf(path, sizeof path, "/proc/%d/comm", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char comm[32] = {};
    const ssize_t got = ::read(fd, comm, sizeof comm - 1);
    ::close(fd);
    // Wine builds name it wineserver, wineserver64 or wineserver32.
    return got > 0 && std::strncmp(comm, "wineserver", 10) == 0;
}

} // namespace

std::vector<std::string> ServerFoldersOfRunningServers(dev_t prefixDevice, ino_t prefixInode)
{
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "/server-%llx-%llx", (unsigned long long)prefixDevice,
                  (unsigned long long)prefixInode);
    const size_t wantedSize = std::strlen(wanted);
    std::vector<std::string> folders;
    for (pid_t pid : WriteLockHolders(ReadLocks())) {
        char cwd[64];
        std::snprintf(cwd, sizeof cwd, "/proc/%d/cwd", int(pid));
        char target[4096];
        const ssize_t size = ::readlink(cwd, target, sizeof target - 1);
        if (size < ssize_t(wantedSize))
            continue;
        target[size] = '\0';
        if (std::strcmp(target + size - wantedSize, wanted) != 0 || !IsWineServerOfThisUser(pid))
            continue;
        folders.push_back(cwd);
    }
    return folders;
}

} // namespace posix_registry
