// The server folders of a prefix, named, found and made as Wine does.
#include "ServerFolders.h"
#include "FileCalls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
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
    return UsableServerFolder(st);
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

} // namespace

bool UsableServerFolder(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::vector<ServerFolder> ListServerFolders(const std::string& prefix, bool make, int& error)
{
    FileCalls& calls = StoreFileCalls();
    std::vector<ServerFolder> folders;
    struct stat st;
    if (calls.stat(prefix.c_str(), &st) != 0) {
        if (errno != ENOENT)
            error = errno;
        return folders;
    }
    const std::string name = "/server-" + Hex(st.st_dev) + "-" + Hex(st.st_ino);
    const std::string uid = std::to_string(unsigned(getuid()));

    // Debian's Wine: the runtime folder when there is one, else a temporary one.
    std::string debian;
    const std::string runtime = "/run/user/" + uid;
    struct stat runtimeStat;
    if (calls.stat(runtime.c_str(), &runtimeStat) == 0 && S_ISDIR(runtimeStat.st_mode))
        debian = runtime + "/wine";
    else
        debian = DebianTemporaryBase(prefix, make, error);
    if (error)
        return folders;
    for (const std::string& base : {debian, "/tmp/.wine-" + uid})
        if (!base.empty())
            folders.push_back(ServerFolder{base, base + name});
    return folders;
}

std::vector<std::string> ServerFolders(const std::string& prefix, bool make, int& error)
{
    std::vector<std::string> usable;
    for (const ServerFolder& folder : ListServerFolders(prefix, make, error)) {
        if (MakeFolder(folder.base, make, error) && MakeFolder(folder.path, make, error))
            usable.push_back(folder.path);
        if (error)
            break;
    }
    return usable;
}

std::vector<std::string> ServerFolders(const std::string& prefix, bool make)
{
    int error = 0;
    return ServerFolders(prefix, make, error);
}

} // namespace posix_registry
