// The key handles the calls give out: what each stands for, and the table
// of those open. Not thread-safe: the calls hold their mutex around every use.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "RegistryPaths.h"

#include <cstdint>
#include <memory>

struct HKEY__ {
    posix_registry::HiveKind hive;
    posix_registry::KeyPath path; // real names from the hive root
    REGSAM access;
    // Its key was deleted through this process: as on Windows, the handle
    // stays on the deleted key, also when a key of that path is made again.
    bool deleted = false;
    // A handle of the live bridge: its number there, and which bridge.
    bool live = false;
    uint64_t remote = 0;
    uint64_t bridge = 0;
    // A handle of HKEY_USERS itself (opened with an empty path).
    bool usersRoot = false;
};

namespace posix_registry {

bool IsPredefined(HKEY key);
// A predefined root as the bridge names it (its 32-bit value).
uint64_t PredefinedNumber(HKEY key);

// Whether key is a handle of the table (predefined roots are not).
bool IsOpenHandle(HKEY key);
bool IsUsersRoot(HKEY key);
bool IsLive(HKEY key);

// The rights a handle opened with `asked` has, as Wine grants them on the
// prefix's keys (the user owns them all): the generic rights mapped to the
// key rights they stand for, MAXIMUM_ALLOWED as every key right. The view
// flags stay as asked.
REGSAM GrantedAccess(REGSAM asked);

// New handles, entered in the table; file handles hold GrantedAccess.
HKEY NewFileHandle(HiveKind hive, const KeyPath& path, REGSAM access);
HKEY NewUsersRootHandle(REGSAM access);
HKEY NewLiveHandle(uint64_t remote, REGSAM access, uint64_t bridge);

// Takes key out of the table; null when it was not there.
std::unique_ptr<HKEY__> ReleaseHandle(HKEY key);

// The open file handles of a deleted key (a key without subkeys: only its
// own) now stand on a deleted key.
void MarkHandlesDeleted(HiveKind hive, const KeyPath& deletedPath);

} // namespace posix_registry
