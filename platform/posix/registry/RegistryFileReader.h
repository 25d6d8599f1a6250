// The file format's reader: a hive file's header and key blocks, read as
// Wine's reader reads them. Internal to the file format layer (Hive).
#pragma once

#include "RegistryKeyTree.h"

#include <string>
#include <string_view>

namespace posix_registry {

struct HiveHeader {
    std::string text;     // everything before the first key block, as read
    std::string arch;     // #arch's value; empty when there is none
    size_t bodyStart = 0; // where the key blocks begin
};

// Reads the lines before the first key block: the first line and #arch, as
// Wine checks them. False for a file Wine rejects.
bool ReadHiveHeader(std::string_view content, HiveHeader& header);

// Reads the key blocks of content from bodyStart into root: each key with
// its block as a view of content, which must outlive the tree.
void ReadHiveBody(std::string_view content, size_t bodyStart, RegKey& root);

} // namespace posix_registry
