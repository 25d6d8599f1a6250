// The Flatpak apps' Wine folders, listed, and the last listing kept a moment.
#include "FlatpakBases.h"
#include "FileCalls.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace posix_registry {

namespace {

struct Listing {
    std::string flatpak; // the .flatpak folder listed
    struct timespec changed = {};
    std::chrono::steady_clock::time_point when;
    std::vector<std::string> bases;
};

// The program asks from a thread of its own at start too.
std::mutex g_listingMutex;
Listing g_listing;

const auto kListingKept = std::chrono::seconds(1);

std::vector<std::string> ListBases(const std::string& flatpak, const std::string& uid)
{
    FileCalls& calls = StoreFileCalls();
    std::vector<std::string> bases;
    DIR* dir = calls.opendir(flatpak.c_str());
    if (!dir)
        return bases;
    while (const dirent* entry = calls.readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' || (name[0] >= '0' && name[0] <= '9'))
            continue; // a running instance's folder (a number), not an app's
        const std::string base = flatpak + "/" + name + "/tmp/.wine-" + uid;
        struct stat st;
        if (calls.stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            bases.push_back(base);
    }
    calls.closedir(dir);
    return bases;
}

} // namespace

std::vector<std::string> FlatpakWineBases(const std::string& uid, bool defaultRuntimeExists, bool fresh)
{
    const std::string defaultRuntime = "/run/user/" + uid;
    const char* named = std::getenv("XDG_RUNTIME_DIR");
    const bool own = named && *named == '/' && defaultRuntime != named;
    if (!own && !defaultRuntimeExists)
        return {}; // no session folder: nothing asked of the file system
    const std::string flatpak = (own ? std::string(named) : defaultRuntime) + "/.flatpak";
    struct stat st;
    if (StoreFileCalls().stat(flatpak.c_str(), &st) != 0)
        return {};
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_listingMutex);
    // An app that runs for the first time changes .flatpak; a Wine that
    // begins in an app that ran before does not, hence the time too.
    if (fresh || g_listing.flatpak != flatpak || g_listing.changed.tv_sec != st.st_mtim.tv_sec ||
        g_listing.changed.tv_nsec != st.st_mtim.tv_nsec || now - g_listing.when > kListingKept)
        g_listing = Listing{flatpak, st.st_mtim, now, ListBases(flatpak, uid)};
    return g_listing.bases;
}

} // namespace posix_registry
