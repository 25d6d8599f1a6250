// Whether this process's last look at a file or folder still stands, told
// without another look: every registry call looked at the hive files and at
// the prefix's server folders (a stat each, most of a call that finds its
// answer in the parse it has), and they change seldom.
//
// WatchForChange(path), called before the look, sets inotify watches on the
// path itself (when it is there) and on its name in its folder (or, while
// it is missing, on the name of the next folder on its way in the nearest
// folder that is there). From then on UnchangedSinceWatched(path) is true
// until the path is written, truncated, given other attributes or times,
// made, removed, renamed or replaced, or its folder is removed or renamed:
// each of these queues an event at the moment it happens, before the call
// that made it returns. The events are read at the first question of each
// registry call (FileWatchRound), so one call reads one version, as the
// calls did when they looked.
//
// A path whose folders go through a symbolic link is never watched (a link
// pointed elsewhere changes no watched folder); nor is anything when the
// user has no inotify instance left, and then every answer is false and the
// callers look, as they always did. The answer is false too when the table
// of system calls (FileCalls.h) has another stat than at the watch's start.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <string>

namespace posix_registry {

// Whether this process watches at all: from WatchFilesFromNowOn, which a
// process that lives on and makes calls over a while (the dialog's) asks
// for. Until then nothing is watched and every answer is a look. An
// inotify instance costs its process some milliseconds at its exit (the
// kernel waits out a grace period as it tears the watches down): more
// than a command line's whole run of calls would save.
void WatchFilesFromNowOn();
bool WatchingFiles();

void WatchForChange(const std::string& path);
bool UnchangedSinceWatched(const std::string& path);
// For this process's own change of path: the answer ends at once, not at
// the next call's read of the events.
void NoteChanged(const std::string& path);

// One registry call on this thread: the events queued are read at its first
// question only. Outside any, each question reads them.
class FileWatchRound {
public:
    FileWatchRound();
    ~FileWatchRound();
    FileWatchRound(const FileWatchRound&) = delete;
    FileWatchRound& operator=(const FileWatchRound&) = delete;
};

} // namespace posix_registry
