// One change of a hive file under the prefix's writers' lock, written back
// atomically under Wine's lock.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "Hive.h"
#include "RegistryServerLock.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <sys/stat.h>

namespace posix_registry {

// One change of a hive file, held while the object lives: it takes our
// writers' lock on the prefix and loads the file afresh (or the cached parse
// when the file is unchanged); Commit writes it. The lock is released and an
// uncommitted change dropped when the object goes, also by an exception.
class HiveEdit {
public:
    explicit HiveEdit(HiveKind kind);
    ~HiveEdit();
    HiveEdit(const HiveEdit&) = delete;
    HiveEdit& operator=(const HiveEdit&) = delete;

    // Non-zero when the hive may not be changed: kErrorServerHoldsPrefix,
    // ERROR_ACCESS_DENIED (no write access), ERROR_REGISTRY_CORRUPT (a file
    // Wine would reject, never overwritten), ERROR_BAD_PATHNAME (no prefix
    // Wine would run: PrefixFolderRefusal; nothing is made then), or the
    // error of a failed system call. A missing prefix folder is made where
    // Wine would make it.
    LONG Error() const { return m_error; }
    // The hive to change; only when Error() is 0.
    Hive& Tree() { return *m_hive; }
    // Writes the changed hive: a temporary file flushed to disk, then, under
    // Wine's lock, a last check that no wineserver process holds the prefix
    // and that the file is still the one read, and the rename. A file with several hard links is written in place, as Wine
    // writes it. 0, or the error; the old file stays whole on any error.
    LONG Commit();
    // The change left the hive as it was read: the parse stays cached.
    void KeepUnchanged();

private:
    // The steps of the load, in their order.
    LONG Load();
    LONG LockPrefix();
    void FindFile();
    LONG LoadHive();
    LONG ReadFile();
    bool MayWrite() const;

    LONG CommitBlocks();
    LONG Replace(const std::string& content);
    LONG Replace(const std::vector<std::string_view>& content);
    LONG RewriteInPlace(const std::string& content);
    // Wine's lock taken (into wine) and the file found unchanged since it
    // was read: the moment to put the new file in place.
    LONG TakeWineLock(ServerLock& wine) const;
    bool StillTheFileRead() const;

    HiveKind m_kind;
    LONG m_error = 0;
    int m_prefixLock = -1;
    std::string m_prefix;
    std::string m_cacheKey; // the hive's path as ReadHive knows it
    std::string m_path;     // the real file behind links
    bool m_exists = false;
    struct stat m_read = {};
    std::string m_machineArch;
    std::shared_ptr<Hive> m_hive;
    bool m_reused = false;
    bool m_committed = false;
};

// A change of one hive as a function: change edits the hive and sets changed
// when it must be written, or returns a Win32 error to give up. 0, or
// HiveEdit's errors, or change's own.
LONG ModifyHive(HiveKind kind, const std::function<LONG(Hive&, bool& changed)>& change);

} // namespace posix_registry
