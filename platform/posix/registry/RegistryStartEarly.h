// The program's start beside a running wineserver: its registry calls all
// go through the bridge, whose start (a Wine process, a warm one some 150 ms)
// the first call would wait for. Begun early, on a thread of its own, the
// start runs while the toolkit starts.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

namespace posix_registry {

// Starts the bridge for the prefix (PrefixDirectory) when a wineserver
// holds it; nothing otherwise. The registry calls wait for it to be done
// (they share its lock), then find the bridge running. A failed start is
// what the first call would have met: the calls answer it as they would.
void StartBridgeEarly();

} // namespace posix_registry
