// The file format's writer: a hive file written as Wine writes it, byte for
// byte where nothing changed. Internal to the file format layer (Hive).
#pragma once

#include "Hive.h"
#include "RegistryKeyTree.h"

#include <cstdint>
#include <string>

namespace posix_registry {

// The file of header and the tree of root: clean keys as the bytes they
// were read as (blocks that lay one after another copied as one run),
// changed keys as Wine writes them, in file order. sizeHint: the size the
// file had when read.
std::string WriteHiveFile(const std::string& header, const RegKey& root, size_t sizeHint);

// Whether some key of the tree changed since it was read (Hive::Touch).
bool AnyKeyChanged(const RegKey& root);

// A new file's header as Wine writes it: its first line, the comment of the
// hive's root, and #arch.
std::string NewFileHeader(HiveKind kind, const char* arch);

// Now as a FILETIME, for a key changed now.
uint64_t FiletimeNow();

} // namespace posix_registry
