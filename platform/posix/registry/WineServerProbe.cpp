// The probe for a running wineserver: Wine's lock looked at, never taken;
// the servers that the look at the processes found, remembered.
#include "WineServerProbe.h"
#include "FileCalls.h"
#include "RegistryServerLock.h"
#include "ServerFolders.h"
#include "ServerLockWatch.h"
#include "ServerProcesses.h"
#include "WholeFiles.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace posix_registry {

namespace {

// A server found by its process: the prefix folder it holds, and its
// folder as this process reaches it through the server's root.
struct FoundServer {
    dev_t device;
    ino_t inode;
    pid_t pid;
    std::string folder;
};

// The calls run under the calls layer's mutex, but the program also asks
// from a thread of its own at start.
std::mutex g_foundMutex;
std::vector<FoundServer> g_found;

// A server found earlier that still holds the prefix: the same process
// holding the lock in its folder; 0 when none does. The ones that ended are
// forgotten.
pid_t FoundServerStillRunning(const std::string& prefixFolder)
{
    std::lock_guard<std::mutex> lock(g_foundMutex);
    struct stat prefix;
    if (g_found.empty() || StoreFileCalls().stat(prefixFolder.c_str(), &prefix) != 0)
        return 0;
    pid_t running = 0;
    for (auto it = g_found.begin(); it != g_found.end();) {
        if (it->device != prefix.st_dev || it->inode != prefix.st_ino) {
            ++it;
            continue;
        }
        if (LockHolder(it->folder) == it->pid) {
            running = it->pid;
            ++it;
        } else {
            it = g_found.erase(it);
        }
    }
    return running;
}

// The holder of a server's lock in one of the prefix's server folders (as
// LockHolder says), else of a server found by its process; 0 when none.
// Every registry call asks: the locks are looked at again only when their
// files were touched since the last look (ServerLockWatch.h), and a held
// lock's folders are looked at only then. The bases are found afresh each
// time, so a server that started since is seen.
pid_t AnyFolderLockHolder(const std::string& prefix)
{
    FileCalls& calls = StoreFileCalls();
    int error = 0;
    const std::vector<ServerFolder> folders = ListServerFolders(prefix, false, error);
    std::vector<std::string> paths;
    for (const ServerFolder& folder : folders)
        paths.push_back(folder.path);
    for (const auto& [index, holder] : HeldServerLocks(paths)) {
        bool usable = true;
        for (const std::string* path : {&folders[index].base, &folders[index].path}) {
            struct stat st;
            usable = usable && calls.stat(path->c_str(), &st) == 0 && UsableServerFolder(st);
        }
        if (usable)
            return holder;
    }
    return FoundServerStillRunning(prefix);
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

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

pid_t PrefixServer(const std::string& prefix)
{
    // Our own writers hold Wine's lock too, for the moment of a rename, and
    // only inside the writers' lock. So a holder seen while a writer of ours
    // is at work may be that writer: look again when it is done (a rename
    // takes milliseconds). A holder with no writer of ours at work is a
    // server. The wait is bounded: a writer that stays (or this process's
    // own, should it ever ask while holding the writers' lock) ends it.
    //
    // The two looks are not one moment: a writer may let both locks go
    // between them, and then "held, no writer" is only the writer just done.
    // It lets Wine's lock go before its own, so a holder still there after
    // "no writer" is someone else; seen so twice running, it is a server.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int unexplained = 0;
    for (pid_t holder; (holder = AnyFolderLockHolder(prefix)) != 0;) {
        if (!WriterAtWork(prefix)) {
            if (++unexplained == 2)
                return holder;
            continue;
        }
        unexplained = 0;
        if (std::chrono::steady_clock::now() > deadline)
            return holder;
        usleep(500);
    }
    return 0;
}

bool WineServerRunning(const std::string& prefix)
{
    return PrefixServer(prefix) != 0;
}

bool ServerProcessHoldsPrefix(const std::string& prefix)
{
    struct stat st;
    if (StoreFileCalls().stat(prefix.c_str(), &st) != 0)
        return false;
    const std::vector<RunningServer> servers = RunningServersOf(prefix);
    if (servers.empty())
        return false;
    std::lock_guard<std::mutex> lock(g_foundMutex);
    for (const RunningServer& server : servers) {
        bool known = false;
        for (const FoundServer& found : g_found)
            known = known || (found.pid == server.pid && found.folder == server.reachable);
        if (!known)
            g_found.push_back(FoundServer{st.st_dev, st.st_ino, server.pid, server.reachable});
    }
    return true;
}

std::string TemporaryFolderOfServer(const std::string& prefix)
{
    return DebianBaseName(prefix).empty() ? std::string() : TemporaryFolderOfServer(prefix, RunningServersOf(prefix));
}

std::string TemporaryFolderOfServer(const std::string& prefix, const std::vector<RunningServer>& running)
{
    // Debian's client looks for the server in $TMPDIR/<name>/server-DEV-INO,
    // <name> from the prefix's `wineserver` file: a server in such a folder
    // under another folder than our TMPDIR is reached with that one.
    const std::string name = DebianBaseName(prefix);
    if (name.empty())
        return std::string();
    for (const RunningServer& server : running) {
        const std::string base = FolderOf(server.folder);
        if (NameOf(base) != name)
            continue;
        const std::string temporary = FolderOf(base);
        return temporary == TemporaryFolder() ? std::string() : temporary;
    }
    return std::string();
}

bool ServerInSandbox(const std::string& prefix, const std::vector<RunningServer>& running)
{
    int error = 0;
    for (const ServerFolder& folder : ListServerFolders(prefix, false, error))
        if (folder.base.find("/.flatpak/") != std::string::npos && LockHolder(folder.path) != 0)
            return true;
    char ours[64] = {}, theirs[64] = {};
    if (::readlink("/proc/self/ns/mnt", ours, sizeof ours - 1) <= 0)
        return false;
    for (const RunningServer& server : running) {
        const std::string link = "/proc/" + std::to_string(server.pid) + "/ns/mnt";
        std::fill(std::begin(theirs), std::end(theirs), '\0');
        if (::readlink(link.c_str(), theirs, sizeof theirs - 1) > 0 && std::string(theirs) != ours)
            return true;
    }
    return false;
}

} // namespace posix_registry
