// The process's inotify instances, made anew after a fork.
#include "InotifyQueue.h"
#include "FileWatch.h"

#include <atomic>
#include <pthread.h>

namespace posix_registry {

namespace {

// A number that changes in a forked child, asked without a system call
// (getpid is one).
std::atomic<unsigned> g_forkGeneration{1};
void InForkedChild()
{
    ++g_forkGeneration;
}
const int g_forkHandler = pthread_atfork(nullptr, nullptr, InForkedChild);

} // namespace

bool InotifyQueue::Ready(bool& renewed)
{
    renewed = false;
    if (!WatchingFiles())
        return false;
    const unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
    if (m_fd >= 0 && m_generation == generation)
        return true;
    if (m_fd >= 0)
        ::close(m_fd); // the parent's stays open in the parent
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_generation = generation;
    renewed = true;
    return m_fd >= 0;
}

int InotifyQueue::WatchOnTheWay(const std::string& path, uint32_t mask, std::string& next)
{
    std::string watched = path;
    next.clear();
    for (;;) {
        const int wd = inotify_add_watch(m_fd, watched.c_str(), mask);
        if (wd >= 0 || (errno != ENOENT && errno != ENOTDIR))
            return wd;
        const size_t slash = watched.rfind('/');
        if (slash == std::string::npos || watched == "/")
            return -1;
        next = watched.substr(slash + 1);
        watched.resize(slash == 0 ? 1 : slash);
    }
}

} // namespace posix_registry
