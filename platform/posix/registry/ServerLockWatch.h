// Who holds Wine's lock in the server folders of a prefix, asked before every
// registry call, answered without opening the lock files again while nothing
// has happened to them: once a look finds none held, inotify tells of every
// open of a lock file, and of every file or folder made, removed or renamed
// on the way to it, and only such an event (or another list of folders, or
// another table of system calls) makes the next answer a new look.
//
// A holder must open the file before it takes the lock, so a lock taken
// since the look shows as an open since it. Wine's server opens the file,
// takes the lock at once and then makes its socket beside it, so even a
// server that opened the file just before the look and locked it just after
// shows, by its socket.
//
// Without inotify (a process that does not watch, FileWatch.h; no instance
// left to this user; a watch refused) every answer is a new look.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace posix_registry {

// The holder of Wine's lock in one server folder, looked at now: its pid, -1
// for a holder whose pid we cannot know (one outside our pid namespace), 0
// for nobody we can see (no lock file, no folder on the way, none we may
// open, a lock that cannot be asked about).
pid_t LockHolder(const std::string& folder);

// LockHolder of each of folders, in their order, as a look now would give
// them; held ones only, as (index in folders, holder).
std::vector<std::pair<size_t, pid_t>> HeldServerLocks(const std::vector<std::string>& folders);

} // namespace posix_registry
