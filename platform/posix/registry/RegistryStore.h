// Where the registry lives on Linux: the hive files of a Wine prefix, read
// afresh when they change and written atomically under the prefix's locks
// (ours, which orders our writers, and Wine's, which keeps a starting
// wineserver from loading a file we are replacing).
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "RegistryFile.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

struct flock;

namespace posix_registry {

// ERROR_BUSY: a wineserver holds the prefix, found before the write or when
// taking Wine's lock for the rename. Nothing was written; the files are the
// server's, and the call must go through Wine instead.
constexpr LONG kErrorServerHoldsPrefix = ERROR_BUSY;

// Every system call of the file store, replaceable by tests to reach the
// fault paths (a full disk, a failing rename or read) without a real fault.
struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* data, size_t size);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*stat)(const char* path, struct stat* st);
    int (*fstat)(int fd, struct stat* st);
    int (*mkdir)(const char* path, mode_t mode);
    // fcntl's record locks: F_GETLK, F_SETLK.
    int (*fcntl)(int fd, int command, struct flock* lock);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*flock)(int fd, int operation);
};
FileCalls& StoreFileCalls();
void RestoreFileCalls();

// errno as a Win32 error number.
DWORD ErrorFromErrno(int error);

// The prefix as Wine finds it: $WINEPREFIX (absolute), else ~/.wine with
// the home folder from HOME or the password database. Empty when there is
// none Wine would use: a relative WINEPREFIX, or no home folder at all.
std::string PrefixDirectory();
// Why there is no usable prefix, in one line for the user ("" when there
// is one). The calls then fail with ERROR_BAD_PATHNAME.
std::string PrefixProblem();

// Whether a wineserver holds this prefix (the lock on byte 0 of the lock file
// in its server folder): then the files are the server's, and writes fail.
bool WineServerRunning(const std::string& prefix);

// The parsed hive of the prefix as it is on disk now; an empty hive when the
// file is missing; an empty, invalid hive when Wine would reject the file
// (its bytes, its #arch beside system.reg's, or anything but a regular file).
std::shared_ptr<const Hive> ReadHive(HiveKind kind);

// Forgets every parsed hive, so the next read parses the files again.
void ForgetCachedHives();

// One registry call, held while the object lives on this thread: its reads
// of a hive after the first see the same hive without looking at the file
// again (one call reads one version of each file; the stats of the file
// were most of a call's cost). An edit of a hive and its commit forget
// what the call read, so the call sees its own write. Scopes may nest.
class HiveReadScope {
public:
    HiveReadScope();
    ~HiveReadScope();
    HiveReadScope(const HiveReadScope&) = delete;
    HiveReadScope& operator=(const HiveReadScope&) = delete;
};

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
    // Wine would reject, never overwritten), ERROR_BAD_PATHNAME (no usable
    // prefix), or the error of a failed system call.
    LONG Error() const { return m_error; }
    // The hive to change; only when Error() is 0.
    Hive& Tree() { return *m_hive; }
    // Writes the changed hive: a temporary file flushed to disk, then, under
    // Wine's lock, a last check that the file is still the one read and the
    // rename. A file with several hard links is written in place, as Wine
    // writes it. 0, or the error; the old file stays whole on any error.
    LONG Commit();
    // The change left the hive as it was read: the parse stays cached.
    void KeepUnchanged();

private:
    LONG Load();
    LONG Replace(const std::string& content);
    LONG WriteInPlace(const std::string& content);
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
