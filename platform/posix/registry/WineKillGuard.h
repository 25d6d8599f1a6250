// While a writer of ours holds Wine's lock of a prefix, a SIGINT that a
// wineserver sends this process is dropped: `wineserver -k` signals
// whoever holds that lock, taking the holder for the prefix's server, and
// a writer holds it for the moment of its last check and rename. Left
// alone, the user's `wineserver -k` at the moment of an OK ended the
// dialog. Any other SIGINT does what it did before.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

namespace posix_registry {

class WineKillGuard {
public:
    WineKillGuard();
    ~WineKillGuard();
    WineKillGuard(const WineKillGuard&) = delete;
    WineKillGuard& operator=(const WineKillGuard&) = delete;
};

} // namespace posix_registry
