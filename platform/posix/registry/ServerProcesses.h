// Wineservers that run a prefix, found by their processes rather than by the
// folders where their lock may be: a server started with another TMPDIR, or
// inside a Flatpak's sandbox (whose /tmp is elsewhere on the host), keeps its
// lock where no fixed list of folders looks. Every server holds a POSIX write
// lock on byte 0 of the "lock" file in its server folder, which is also its
// working folder, except while it loads or saves the registry: it works in
// the prefix folder then. The lock lines of a process's descriptors
// (/proc/PID/fdinfo) and /proc/locks list each such lock with its holder's
// pid.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace posix_registry {

// A running wineserver of the prefix.
struct RunningServer {
    pid_t pid = 0;
    // Its server folder as the server names it (in its own mount namespace,
    // for a Flatpak's).
    std::string folder;
    // The same folder as this process reaches it, through the server's root
    // (/proc/PID/root/...): valid whatever namespace the server runs in and
    // wherever it works, for as long as it lives.
    std::string reachable;
};

// The running wineservers of this user (named wineserver, wineserver64 or
// wineserver32) that hold a write lock in the server folder of the prefix
// folder, server-DEV-INO. Looks only at the user's wineservers and at the
// locks they hold (their fdinfo; /proc/locks, which costs an RCU grace
// period, where that cannot be trusted). None when the prefix cannot be
// looked at.
std::vector<RunningServer> RunningServersOf(const std::string& prefix);
// Their folders as this process reaches them (RunningServer::reachable).
std::vector<std::string> ServerFoldersOfRunningServers(const std::string& prefix);

// Whether the process is stopped (by SIGSTOP, or traced and held): the
// state /proc gives it, T or t. False for one that runs, waits, has ended or
// cannot be looked at.
bool ProcessStopped(pid_t pid);
// Whether any process of the process group is stopped so. A Wine program is
// not always the process that was started: a 64-bit program under the
// 32-bit loader runs in a child of `start.exe /exec` (the same group), and
// that child is the one that hangs when stopped.
bool StoppedInGroup(pid_t group);

// Whether a server process still takes connections: false when its socket
// is in the folder of the lock it keeps open but no listening socket named
// "socket" (Wine binds it inside that folder) is among its descriptors. A
// server that is ending (wineserver -k) stops listening first and holds its
// lock a while longer, until it has saved the registry: a Wine started then
// would start a server of its own once that one is gone. True when this
// cannot be known (a pid of -1, a process that is not ours) and for a holder
// with no socket in its folder.
bool ServerTakesConnections(pid_t pid);

// The variable and value that every bridge's environment carries. A
// wineserver inherits the environment of the Wine that started it: one that
// carries this was started by a bridge's Wine, which met no server taking
// connections (the one it was started for had just ended), not by the user.
extern const char kBridgeMark[];
// Whether the process's environment carries kBridgeMark. False for one that
// is gone or cannot be looked at.
bool StartedByABridge(pid_t pid);

} // namespace posix_registry
