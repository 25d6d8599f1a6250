// The file format's writer: a hive file written as Wine writes it, byte for
// byte where nothing changed. Internal to the file format layer (Hive).
#pragma once

#include "Hive.h"
#include "RegistryKeyTree.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace posix_registry {

// The file of header and the tree of root: clean keys as the bytes they
// were read as (blocks that lay one after another copied as one run),
// changed keys as Wine writes them, in file order. sizeHint: the size the
// file had when read.
std::string WriteHiveFile(const std::string& header, const RegKey& root, size_t sizeHint);

// One change of a file's bytes: the bytes from begin to end (a block, or
// nothing where a block is put in) give way to text (a block as Wine writes
// it, or nothing).
struct BlockSplice {
    size_t begin = 0;
    size_t end = 0;
    std::string text;
};

// A file as pieces written one after another: the header, views of the
// bytes of the file read, and the new blocks its splices hold.
struct SplicedFile {
    std::vector<BlockSplice> splices;
    std::vector<std::string_view> pieces;

    std::string Joined() const;
};

// The pieces of the file of header and content's blocks from bodyStart with
// file.splices (in order of place) made in them: the same bytes as
// WriteHiveFile for the tree of content with those keys changed, when
// content is in Wine's order. Views of header and content.
void SpliceHiveFile(const std::string& header, std::string_view content, size_t bodyStart, SplicedFile& file);

// A changed key's block as Wine writes it.
std::string KeyBlockText(const RegKey& key);

// Whether some key of the tree changed since it was read (Hive::Touch).
bool AnyKeyChanged(const RegKey& root);

// A new file's header as Wine writes it: its first line, the comment of the
// hive's root, and #arch.
std::string NewFileHeader(HiveKind kind, const char* arch);

// Now as a FILETIME, for a key changed now.
uint64_t FiletimeNow();
// Makes FiletimeNow give filetime (0: the clock again): tests that write
// one change two ways compare the files byte for byte.
void FixFiletimeForTests(uint64_t filetime);

} // namespace posix_registry
