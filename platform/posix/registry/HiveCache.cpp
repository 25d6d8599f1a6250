// The cache of parsed hives, shared by the threads of the process.
#include "HiveCache.h"

#include <map>
#include <mutex>

namespace posix_registry {

namespace {

// A parse is good only for the file version and the machineArch it was stored with, so both are
// kept beside it and compared on look-up.
struct CachedParse {
    struct stat version = {};
    std::string machineArch;
    std::shared_ptr<const Hive> hive;
};
std::mutex g_cacheMutex;
std::map<std::string, CachedParse> g_cache;

// The entry for path when it holds this version's parse; end() otherwise.
std::map<std::string, CachedParse>::iterator Matching(const std::string& path, const struct stat& st,
                                                      const std::string& machineArch)
{
    // The caller must hold g_cacheMutex, and keep it while using the iterator: another thread's
    // erase could invalidate it.
    auto it = g_cache.find(path);
    if (it == g_cache.end() || !it->second.hive || !SameFileVersion(it->second.version, st) ||
        it->second.machineArch != machineArch)
        return g_cache.end();
    return it;
}

} // namespace

bool SameFileVersion(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::shared_ptr<const Hive> CachedHive(const std::string& path, const struct stat& st, const std::string& machineArch)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    const auto it = Matching(path, st, machineArch);
    return it == g_cache.end() ? nullptr : it->second.hive;
}

std::shared_ptr<const Hive> LastCachedHive(const std::string& path, const std::string& machineArch)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    const auto it = g_cache.find(path);
    // The file version is deliberately not compared, so the hive may be of older content than the
    // file now has; only machineArch must match.
    return it == g_cache.end() || it->second.machineArch != machineArch ? nullptr : it->second.hive;
}

std::shared_ptr<Hive> TakeCachedHive(const std::string& path, const struct stat& st, const std::string& machineArch)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    const auto it = Matching(path, st, machineArch);
    // A count of 1 means the cache holds the sole reference. Copies are handed out under the same
    // mutex, so no reader can gain one meanwhile; with one reader the count is 2, and the entry
    // stays.
    if (it == g_cache.end() || it->second.hive.use_count() != 1 || !it->second.hive->IsValid())
        return nullptr;
    std::shared_ptr<Hive> hive = std::const_pointer_cast<Hive>(it->second.hive);
    // The local pointer already shares the hive, so erasing the entry leaves the caller as sole
    // owner, free to change it unseen by later look-ups.
    g_cache.erase(it);
    return hive;
}

void RememberHive(const std::string& path, const struct stat& st, const std::string& machineArch,
                  std::shared_ptr<const Hive> hive)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    // An older entry for path is overwritten; readers still holding its hive keep it alive.
    CachedParse& cached = g_cache[path];
    cached.version = st;
    cached.machineArch = machineArch;
    cached.hive = std::move(hive);
}

void ForgetHive(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_cache.erase(path);
}

void ForgetAllHives()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_cache.clear();
}

} // namespace posix_registry
