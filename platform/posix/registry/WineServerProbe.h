// Whether a wineserver runs on a prefix, asked before every registry call:
// then the files are the server's, and the calls go through Wine.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <string>

namespace posix_registry {

// Whether a wineserver holds this prefix (the lock on byte 0 of the lock file
// in one of its server folders that Wine would use); never makes anything.
// A writer of ours at its rename holds that lock too, and is waited for.
// Must not run while this process holds a ServerLock on the prefix (closing
// its descriptor would drop that lock).
bool WineServerRunning(const std::string& prefix);

} // namespace posix_registry
