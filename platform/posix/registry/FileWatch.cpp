// The watches of looked-at paths, one inotify instance for the process.
#include "FileWatch.h"
#include "FileCalls.h"
#include "InotifyQueue.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/inotify.h>
#include <unistd.h>

namespace posix_registry {

namespace {

// What may change a path, on it or on its name in its folder.
constexpr uint32_t kOnName = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr uint32_t kOnSelf = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kWatched = kOnName | kOnSelf;
// A watched folder or file gone, or its watch: whatever was known through it.
constexpr uint32_t kGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

std::atomic<bool> g_watching{false};
thread_local int t_roundDepth = 0;
thread_local bool t_roundRead = false;

// A watch that a path's answer hangs on: the path itself (name empty), or
// a name in a folder on its way.
struct Interest {
    std::string path;
    std::string name;
};

struct Token {
    bool standing = false;
    decltype(FileCalls::stat) stat = nullptr;
};

std::string FolderPart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

class Watch {
public:
    void Start(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!Ready())
            return;
        Token& token = m_tokens[path];
        token.standing = false;
        for (auto it = m_interests.begin(); it != m_interests.end();)
            it = it->second.path == path ? m_interests.erase(it) : std::next(it);
        if (path.empty() || path[0] != '/' || !PlainFolders(FolderPart(path)))
            return;
        const int self = inotify_add_watch(m_queue.Fd(), path.c_str(), kWatched);
        if (self >= 0)
            m_interests.emplace(self, Interest{path, std::string()});
        else if (errno != ENOENT && errno != ENOTDIR)
            return;
        // The name in the nearest folder on the way that is there.
        std::string next;
        const int wd = m_queue.WatchOnTheWay(FolderPart(path), kWatched | IN_ONLYDIR, next);
        if (wd < 0)
            return;
        m_interests.emplace(wd, Interest{path, next.empty() ? path.substr(path.rfind('/') + 1) : next});
        token.standing = true;
        token.stat = StoreFileCalls().stat;
    }

    bool Unchanged(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!Ready())
            return false; // tokens of a parent, or of no instance, are none
        if (t_roundDepth == 0 || !t_roundRead) {
            ReadEvents();
            t_roundRead = t_roundDepth > 0;
        }
        const auto it = m_tokens.find(path);
        return it != m_tokens.end() && it->second.standing && it->second.stat == StoreFileCalls().stat;
    }

    void Changed(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_tokens.find(path);
        if (it != m_tokens.end())
            it->second.standing = false;
    }

private:
    bool Ready()
    {
        bool renewed = false;
        const bool ready = m_queue.Ready(renewed);
        if (renewed) {
            m_tokens.clear();
            m_interests.clear();
        }
        return ready;
    }

    // Whether folder is reached through no symbolic link: its real path is
    // itself. Asked only when a watch starts.
    bool PlainFolders(const std::string& folder) const
    {
        char* real = StoreFileCalls().realpath(folder.c_str(), nullptr);
        if (!real)
            return errno == ENOENT; // a missing folder: its watch is on the way to it
        const bool plain = folder == real;
        std::free(real);
        return plain;
    }

    void ReadEvents()
    {
        m_queue.ReadAll([this](const struct inotify_event& event) { Apply(event); });
    }

    void Apply(const struct inotify_event& event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            for (auto& token : m_tokens)
                token.second.standing = false;
            return;
        }
        const auto range = m_interests.equal_range(event.wd);
        for (auto it = range.first; it != range.second; ++it) {
            const Interest& interest = it->second;
            bool ends;
            if (event.len == 0)
                ends = interest.name.empty() ? (event.mask & (kOnSelf | kGone)) != 0 : (event.mask & kGone) != 0;
            else
                ends = !interest.name.empty() && (event.mask & kOnName) && interest.name == event.name;
            if (ends)
                m_tokens[interest.path].standing = false;
        }
    }

    std::mutex m_mutex;
    InotifyQueue m_queue;
    std::map<std::string, Token> m_tokens;
    std::multimap<int, Interest> m_interests;
};

Watch& TheWatch()
{
    static Watch* watch = new Watch; // used until the process ends
    return *watch;
}

} // namespace

void WatchForChange(const std::string& path)
{
    TheWatch().Start(path);
}

bool UnchangedSinceWatched(const std::string& path)
{
    return TheWatch().Unchanged(path);
}

void WatchFilesFromNowOn()
{
    g_watching = true;
}

bool WatchingFiles()
{
    return g_watching.load(std::memory_order_relaxed);
}

void NoteChanged(const std::string& path)
{
    TheWatch().Changed(path);
}

FileWatchRound::FileWatchRound()
{
    if (t_roundDepth++ == 0)
        t_roundRead = false;
}

FileWatchRound::~FileWatchRound()
{
    --t_roundDepth;
}

} // namespace posix_registry
