// The looks at Wine's lock files, and the inotify watch that lets a look
// that found none held stand until something happens to them.
#include "ServerLockWatch.h"
#include "FileCalls.h"
#include "FileWatch.h"
#include "InotifyQueue.h"
#include "RegistryServerLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>

namespace posix_registry {

namespace {

// Opens, makings, removals and renames in a folder; the folder's own end.
// Closes and reads are not watched: the looks' own closes would be events.
constexpr uint32_t kWatchedEvents =
    IN_OPEN | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Events that end a watch, or say events were lost.
constexpr uint32_t kWatchEnds = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT | IN_Q_OVERFLOW;

pid_t HolderOf(int fd)
{
    struct flock probe = WineLockByte(F_WRLCK);
    if (StoreFileCalls().fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
        return 0;
    return probe.l_pid > 0 ? probe.l_pid : -1;
}

int OpenLockFile(const std::string& folder)
{
    return StoreFileCalls().open((folder + kServerLockFile).c_str(), O_RDONLY | O_CLOEXEC, 0);
}

std::vector<std::pair<size_t, pid_t>> LookNow(const std::vector<std::string>& folders)
{
    std::vector<std::pair<size_t, pid_t>> held;
    for (size_t i = 0; i < folders.size(); ++i)
        if (const pid_t holder = LockHolder(folders[i]))
            held.emplace_back(i, holder);
    return held;
}

class LockWatch {
public:
    std::vector<std::pair<size_t, pid_t>> Held(const std::vector<std::string>& folders)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!Ready())
            return LookNow(folders);
        ReadEvents(false);
        const FileCalls& calls = StoreFileCalls();
        if (m_noneHeld && folders == m_folders && calls.open == m_open && calls.fcntl == m_fcntl)
            return {};
        m_noneHeld = false;
        const bool watched = Watch(folders);
        // The lock files are opened before the events so far are put
        // aside, so that the looks' own opens are put aside with them; an
        // open by anyone else after that stays, and ends the answer.
        std::vector<int> fds;
        for (const std::string& folder : folders)
            fds.push_back(OpenLockFile(folder));
        ReadEvents(true);
        std::vector<std::pair<size_t, pid_t>> held;
        for (size_t i = 0; i < folders.size(); ++i) {
            // A lock file made since the first try: opened now, and that
            // open is an event of its own, so the answer is looked at again.
            if (fds[i] < 0)
                fds[i] = OpenLockFile(folders[i]);
            if (fds[i] < 0)
                continue;
            if (const pid_t holder = HolderOf(fds[i]))
                held.emplace_back(i, holder);
            StoreFileCalls().close(fds[i]);
        }
        if (held.empty() && watched) {
            m_noneHeld = true;
            m_folders = folders;
            m_open = calls.open;
            m_fcntl = calls.fcntl;
        }
        return held;
    }

private:
    bool Ready()
    {
        bool renewed = false;
        const bool ready = m_queue.Ready(renewed);
        if (renewed) {
            m_interests.clear();
            m_noneHeld = false;
        }
        return ready;
    }

    // Watches what a holder of each folder's lock must change: the server
    // folder itself when it is there (any name in it), else the nearest
    // folder on its way that is, for the name of the next one. False when
    // a watch could not be set.
    bool Watch(const std::vector<std::string>& folders)
    {
        std::multimap<int, std::string> interests;
        bool all = true;
        for (const std::string& folder : folders) {
            std::string next;
            const int wd = m_queue.WatchOnTheWay(folder, kWatchedEvents, next);
            if (wd >= 0)
                interests.emplace(wd, next);
            else
                all = false;
        }
        // Watches no folder needs any more (a base made since, say) go.
        std::set<int> kept;
        for (const auto& interest : interests)
            kept.insert(interest.first);
        for (const auto& interest : m_interests)
            if (!kept.count(interest.first))
                inotify_rm_watch(m_queue.Fd(), interest.first);
        m_interests = std::move(interests);
        return all;
    }

    // Reads the events queued; one that touches a watched name, ends a
    // watch or says events were lost ends the answer. With putAside, all
    // are read and none counts.
    void ReadEvents(bool putAside)
    {
        m_queue.ReadAll([this, putAside](const struct inotify_event& event) {
            if (!putAside && m_noneHeld && Ends(event))
                m_noneHeld = false;
        });
    }

    bool Ends(const struct inotify_event& event) const
    {
        if (event.mask & IN_Q_OVERFLOW)
            return true;
        const auto range = m_interests.equal_range(event.wd);
        if (range.first == range.second)
            return false; // a watch let go already
        if (event.mask & kWatchEnds)
            return true;
        if (event.len == 0)
            return false; // the folder itself opened (listed, say)
        for (auto it = range.first; it != range.second; ++it)
            if (it->second.empty() || it->second == event.name)
                return true;
        return false;
    }

    std::mutex m_mutex;
    InotifyQueue m_queue;
    // Per watch, the names in its folder that matter ("" for any).
    std::multimap<int, std::string> m_interests;
    // The answer that stands: none of m_folders held, looked at through
    // these system calls.
    bool m_noneHeld = false;
    std::vector<std::string> m_folders;
    decltype(FileCalls::open) m_open = nullptr;
    decltype(FileCalls::fcntl) m_fcntl = nullptr;
};

LockWatch& TheWatch()
{
    static LockWatch* watch = new LockWatch; // used until the process ends
    return *watch;
}

} // namespace

pid_t LockHolder(const std::string& folder)
{
    const int fd = OpenLockFile(folder);
    if (fd < 0)
        return 0;
    const pid_t holder = HolderOf(fd);
    StoreFileCalls().close(fd);
    return holder;
}

std::vector<std::pair<size_t, pid_t>> HeldServerLocks(const std::vector<std::string>& folders)
{
    return TheWatch().Held(folders);
}

} // namespace posix_registry
