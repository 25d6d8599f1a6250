// Volatile keys (REG_OPTION_VOLATILE) of the file store: Wine keeps them in
// its server's memory and never saves them; the file store keeps them in
// this process, in a tree per prefix and hive that mirrors their paths
// (their ancestors from the file are names only there), and they end with
// the process. Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "RegistryPaths.h"

#include <vector>

namespace posix_registry {

// Makes path volatile from element existing on (the keys before it exist in
// the file or as volatile keys already); returns the key at path.
RegKey& MakeVolatileKey(HiveKind kind, const KeyPath& path, size_t existing);

// The volatile key at path, or null.
RegKey* FindVolatile(HiveKind kind, const KeyPath& path);

// The volatile keys directly below the key at path.
std::vector<const RegKey*> VolatileChildren(HiveKind kind, const KeyPath& path);

// Deletes a volatile key found by FindVolatile (one without subkeys).
void DeleteVolatile(HiveKind kind, RegKey& key);

} // namespace posix_registry
