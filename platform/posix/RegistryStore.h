// Where the registry lives on Linux: the hive files of a Wine prefix, read
// afresh when they change and written atomically under the prefix's lock.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "RegistryFile.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace posix_registry {

// ModifyHive's answer when a wineserver holds the prefix: nothing was written.
const LONG kErrorServerHoldsPrefix = ERROR_BUSY;

// The system calls of the file store, replaceable by tests to reach the fault
// paths (a full disk, a failing rename) without a real fault.
struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*flock)(int fd, int operation);
};
FileCalls& StoreFileCalls();
void RestoreFileCalls();

// errno as a Win32 error number.
DWORD ErrorFromErrno(int error);

// $WINEPREFIX, else ~/.wine.
std::string PrefixDirectory();

// Whether a wineserver holds this prefix (the lock on byte 0 of the lock file
// in its server folder): then the files are the server's, and writes fail.
bool WineServerRunning(const std::string& prefix);

// The parsed hive of the prefix as it is on disk now; an empty hive when the
// file is missing; an empty, invalid hive when Wine would reject the file.
std::shared_ptr<const Hive> ReadHive(HiveKind kind);

// Changes a hive: under the prefix's exclusive lock, reads the file afresh,
// lets change() edit it (it returns 0, or a Win32 error to give up, and sets
// changed when something must be written), then writes the file atomically.
// Fails with ERROR_ACCESS_DENIED when a wineserver runs or the file or its
// folder may not be written, and with ERROR_REGISTRY_CORRUPT for a file that
// Wine would reject (it is never overwritten).
LONG ModifyHive(HiveKind kind, const std::function<LONG(Hive&, bool& changed)>& change);

} // namespace posix_registry
