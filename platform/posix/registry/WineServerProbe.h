// Whether a wineserver runs on a prefix, asked before every registry call:
// then the files are the server's, and the calls go through Wine.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "ServerProcesses.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace posix_registry {

// Whether a wineserver holds this prefix: the lock on byte 0 of the lock file
// in one of its server folders that Wine would use (ServerFolders.h), or in
// the folder of a server that ServerProcessHoldsPrefix found and that still
// runs. Never makes anything, and looks at no process: reads ask it.
// A writer of ours at its rename holds that lock too, and is waited for.
// Must not run while this process holds a ServerLock on the prefix (closing
// its descriptor would drop that lock).
bool WineServerRunning(const std::string& prefix);
// The same look, naming the server that holds the prefix: its process id,
// -1 for a holder whose id cannot be known here (one in another pid
// namespace), 0 when no server holds the prefix. A stopped server still
// holds its lock, and is still named.
pid_t PrefixServer(const std::string& prefix);

// Whether a wineserver process of this user holds the prefix, wherever it
// keeps its lock (a server started with another TMPDIR, a Flatpak's): the
// look at the running processes (ServerProcesses.h) that every write makes
// before it puts a file in place. The servers found are remembered for
// WineServerRunning, so that the calls go to Wine while they run. Opens no
// lock file, so it may run while a ServerLock is held.
bool ServerProcessHoldsPrefix(const std::string& prefix);

// The TMPDIR under which a Wine started by this process connects to the
// prefix's running server: the folder that holds the server's Debian base
// (the one the prefix's `wineserver` file names) when the server was
// started with another TMPDIR than this process's; "" when this process's
// own environment reaches it, or no such server runs.
std::string TemporaryFolderOfServer(const std::string& prefix);
// The same, of the servers found already (RunningServersOf, whose look goes
// through the machine's processes: one look serves several questions).
std::string TemporaryFolderOfServer(const std::string& prefix, const std::vector<RunningServer>& running);

// Whether a server that holds the prefix runs in a Flatpak's sandbox: its
// lock held in a Flatpak's /tmp (as the host sees it), or its process in
// another mount namespace. Only a Wine inside that sandbox reaches it; a
// Wine of the host would start a second server on the prefix. running: the
// servers RunningServersOf found.
bool ServerInSandbox(const std::string& prefix, const std::vector<RunningServer>& running);

} // namespace posix_registry
