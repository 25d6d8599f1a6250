// The server folders of a prefix, named, found and made as Wine does.
#include "ServerFolders.h"
#include "FileCalls.h"
#include "FileWatch.h"
#include "FlatpakBases.h"
#include "HiveCache.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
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

// The prefix's `wineserver` file: the name of Debian's temporary base
// (Wine writes it without a line feed), and whether Wine keeps the file
// (mode 0400; any other and Debian's Wine makes it anew). Looking for a
// running server, a file of another mode still names the folder it may use.
struct BaseNameFile {
    std::string name; // "" when there is none
    bool keptByWine = false;
};

// The file as read: content and mode.
BaseNameFile ParseBaseNameFile(std::string content, const struct stat& st)
{
    BaseNameFile file;
    content = content.substr(0, content.find('\n'));
    if (content.empty() || content.find('/') != std::string::npos || content == "." || content == "..")
        return file;
    file.name = content;
    file.keptByWine = (st.st_mode & 07777) == 0400;
    return file;
}

// The last `wineserver` file read, with the version of it that was read.
struct ReadBaseName {
    std::string path;
    struct stat version = {};
    BaseNameFile file;
};
std::mutex g_baseNameMutex;
ReadBaseName g_baseName;

// A hive's version, and the mode and change time too: Wine makes the file
// anew with the same length of name, and its mode says whether it keeps it.
bool SameVersion(const struct stat& a, const struct stat& b)
{
    return SameFileVersion(a, b) && a.st_mode == b.st_mode && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Every registry call asks for the file, which Wine writes once in a
// prefix's life: the last answer stands while nothing happened to the file
// (FileWatch.h), or while a look at its version shows the one read.
BaseNameFile ReadBaseNameFile(const std::string& prefix)
{
    const std::string path = prefix + "/wineserver";
    if (UnchangedSinceWatched(path)) {
        std::lock_guard<std::mutex> lock(g_baseNameMutex);
        if (g_baseName.path == path)
            return g_baseName.file;
    }
    WatchForChange(path);
    const auto remember = [&path](const struct stat& version, const BaseNameFile& file) {
        std::lock_guard<std::mutex> lock(g_baseNameMutex);
        g_baseName = ReadBaseName{path, version, file};
        return file;
    };
    struct stat now;
    if (StoreFileCalls().stat(path.c_str(), &now) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return remember({}, BaseNameFile());
    } else {
        std::lock_guard<std::mutex> lock(g_baseNameMutex);
        if (g_baseName.path == path && SameVersion(g_baseName.version, now))
            return g_baseName.file;
    }
    std::string content;
    struct stat st;
    if (!ReadSmallFile(path, content, st))
        return remember({}, BaseNameFile());
    return remember(st, ParseBaseNameFile(content, st));
}

// The name in the prefix's `wineserver` file that another process has just
// made: it writes the name right after it makes the file, so an empty file
// is read again for a little while. "" when it stays empty, or when the
// file cannot be read (another user's: it is made anew, as before).
std::string NameWrittenByAnother(const std::string& prefix)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (;;) {
        std::string content;
        struct stat st;
        if (!ReadSmallFile(prefix + "/wineserver", content, st))
            return std::string();
        const std::string name = ParseBaseNameFile(content, st).name;
        if (!name.empty() || !content.empty() || std::chrono::steady_clock::now() >= until)
            return name;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The stats of the folders that every call looks at (the prefix, the
// runtime folder), each the last one taken while nothing happened to its
// path (FileWatch.h); 0, or the errno of the stat.
struct LastStat {
    int error = 0;
    struct stat st = {};
};
std::mutex g_lastStatsMutex;
std::map<std::string, LastStat> g_lastStats;

int StatAsLast(const std::string& path, struct stat& st)
{
    if (UnchangedSinceWatched(path)) {
        std::lock_guard<std::mutex> lock(g_lastStatsMutex);
        const auto it = g_lastStats.find(path);
        if (it != g_lastStats.end()) {
            st = it->second.st;
            return it->second.error;
        }
    }
    WatchForChange(path);
    LastStat taken;
    if (StoreFileCalls().stat(path.c_str(), &taken.st) != 0)
        taken.error = errno;
    st = taken.st;
    std::lock_guard<std::mutex> lock(g_lastStatsMutex);
    // A few paths, a prefix's and the runtime folder's; a program that
    // goes through many prefixes keeps only the last ones.
    if (g_lastStats.size() > 16)
        g_lastStats.clear();
    g_lastStats[path] = taken;
    return taken.error;
}

// Ends the last answer about a path this process changes, as it leaves.
struct ChangeNoted {
    explicit ChangeNoted(std::string changed) : path(std::move(changed)) {}
    ~ChangeNoted() { NoteChanged(path); }
    std::string path;
};

// Debian's base without a runtime folder: TMPDIR/wine-XXXXXX, its name kept
// in the prefix's `wineserver` file. Empty when there is none and make is
// false.
std::string DebianTemporaryBase(const std::string& prefix, const BaseNameFile& named, bool make, int& error)
{
    FileCalls& calls = StoreFileCalls();
    const std::string nameFile = prefix + "/wineserver";
    if (!named.name.empty() && (named.keptByWine || !make))
        return TemporaryFolder() + "/" + named.name;
    if (!make)
        return std::string();
    std::string name;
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
        // A file that Wine would not keep is made anew, as Wine does. With
        // none, another process may name its own base between our look and
        // our open: then the prefix's base is that one.
        // Whatever comes of it, the file's last answer ends here.
        const ChangeNoted noted(nameFile);
        if (!named.name.empty())
            calls.unlink(nameFile.c_str());
        int fd = calls.open(nameFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
        if (fd < 0 && errno == EEXIST && named.name.empty()) {
            const std::string theirs = NameWrittenByAnother(prefix);
            if (!theirs.empty()) {
                calls.rmdir(base.c_str());
                return TemporaryFolder() + "/" + theirs;
            }
            // Empty still: its writer died before it wrote the name.
            calls.unlink(nameFile.c_str());
            fd = calls.open(nameFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
        }
        if (fd < 0) {
            error = errno;
            calls.rmdir(base.c_str());
            return std::string();
        }
        const bool written = calls.write(fd, name.data(), name.size()) == ssize_t(name.size());
        if (calls.close(fd) != 0 || !written) {
            error = errno ? errno : EIO;
            calls.unlink(nameFile.c_str());
            calls.rmdir(base.c_str());
            return std::string();
        }
        return base;
    }
    error = EEXIST;
    return std::string();
}

} // namespace

std::string TemporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string DebianBaseName(const std::string& prefix)
{
    return ReadBaseNameFile(prefix).name;
}

std::string ServerFolderName(const struct stat& prefix)
{
    return "server-" + Hex(prefix.st_dev) + "-" + Hex(prefix.st_ino);
}

bool UsableServerFolder(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::vector<ServerFolder> ListServerFolders(const std::string& prefix, bool make, int& error)
{
    std::vector<ServerFolder> folders;
    struct stat st;
    if (const int failed = StatAsLast(prefix, st)) {
        if (failed != ENOENT)
            error = failed;
        return folders;
    }
    const std::string name = "/" + ServerFolderName(st);
    const std::string uid = std::to_string(unsigned(getuid()));
    const auto add = [&folders, &name](const std::string& base, bool wineMakesBase) {
        for (const ServerFolder& known : folders)
            if (known.base == base)
                return;
        folders.push_back(ServerFolder{base, base + name, wineMakesBase});
    };

    // Debian's Wine: the runtime folder when there is one, else a temporary
    // one. A Wine of another session (one without the runtime folder, or
    // without our TMPDIR) may have used the temporary one all the same.
    const BaseNameFile named = ReadBaseNameFile(prefix);
    const std::string runtime = "/run/user/" + uid;
    struct stat runtimeStat;
    const bool hasRuntime = StatAsLast(runtime, runtimeStat) == 0 && S_ISDIR(runtimeStat.st_mode);
    if (hasRuntime) {
        add(runtime + "/wine", true);
        if (!named.name.empty())
            add(TemporaryFolder() + "/" + named.name, false);
    } else {
        const std::string base = DebianTemporaryBase(prefix, named, make, error);
        if (error)
            return folders;
        if (!base.empty())
            add(base, true);
    }
    if (!named.name.empty())
        add("/tmp/" + named.name, false);

    add("/tmp/.wine-" + uid, true);

    for (const std::string& base : FlatpakWineBases(uid, hasRuntime, make))
        add(base, false);
    return folders;
}

std::vector<std::string> ServerFolders(const std::string& prefix, bool make, int& error)
{
    std::vector<std::string> usable;
    for (const ServerFolder& folder : ListServerFolders(prefix, make, error)) {
        if (MakeFolder(folder.base, make && folder.wineMakesBase, error) && MakeFolder(folder.path, make, error))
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
