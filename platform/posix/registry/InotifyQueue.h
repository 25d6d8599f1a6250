// One inotify instance of this process and the reading of its events, as
// the watches of the hive files (FileWatch.h) and of Wine's lock files
// (ServerLockWatch.h) each keep one.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "FileCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace posix_registry {

class InotifyQueue {
public:
    // Whether the instance is there for this process: made when missing,
    // and made anew in a forked child, which shares its parent's and would
    // take the parent's events from it. False when the process does not
    // watch (FileWatch.h) or no instance can be had. renewed: set when the
    // instance is a new one, whose watches are none of the old one's.
    bool Ready(bool& renewed);
    int Fd() const { return m_fd; }

    // Watches path for mask when it is there (next is then ""), else the
    // nearest folder on its way that is, with next the name in it of the
    // folder below on the way to path. The watch's descriptor; -1 when no
    // watch could be set (an error other than a missing folder, or no
    // folder at all on the way).
    int WatchOnTheWay(const std::string& path, uint32_t mask, std::string& next);

    // Reads the events queued now, handing each to handle. Those that come
    // while it reads are left for the next time: a program that writes in
    // a watched folder without pause (a log, a debugger's output) queues a
    // new event after every read, and a read until none is left would
    // never end.
    template <class Handle>
    void ReadAll(Handle handle)
    {
        alignas(struct inotify_event) char buffer[8192];
        int queued = 0;
        if (::ioctl(m_fd, FIONREAD, &queued) != 0 || queued <= 0)
            return;
        // The events come in the order they were queued, whole ones to a
        // read: the first queued bytes are the events queued before.
        for (size_t left = size_t(queued); left > 0;) {
            const ssize_t n = StoreFileCalls().read(m_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // EAGAIN: none left
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                at += ssize_t(sizeof(struct inotify_event) + event->len);
                handle(*event);
            }
            left -= std::min(left, size_t(n));
        }
    }

private:
    int m_fd = -1;
    unsigned m_generation = 0;
};

} // namespace posix_registry
