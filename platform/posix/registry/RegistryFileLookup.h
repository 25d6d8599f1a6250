// Look-ups in a hive file without its whole tree: the decisions on its key
// lines, made on their raw bytes. Internal to the file format layer (Hive).
#pragma once

#include "RegistryKeyTree.h"

#include <string>
#include <string_view>
#include <vector>

namespace posix_registry {

// Plain printable ASCII without the brackets: the bytes of such a name in a
// key line are the name itself, in some case. The scan takes only paths of
// plain names.
bool IsPlainName(const std::u16string& element);

// Finds the blocks of the keys on path (plain names) among content's key
// lines from `from` on, and adds them to tree as one chain, each key with
// its block as a view of content. False where the full reader could see the
// file differently: then the tree may hold keys of its own, but only the
// full tree answers for path.
bool ScanKeyLines(std::string_view content, size_t from, const std::vector<std::u16string>& path, RegKey& tree);

// Adds the keys of a scan (a chain along one path) to the tree of earlier
// scans; a key already there came from the same file and stays.
void MergeChain(RegKey& tree, const RegKey& chain);

// Whether the key blocks in body may spell a key named folded (a folded
// name): false only when they surely do not (see Hive::MayNameKey).
bool MaySpellName(std::string_view body, const std::u16string& folded);

} // namespace posix_registry
