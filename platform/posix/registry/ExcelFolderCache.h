// What discovery read from each prefix's system.reg, kept between runs in the
// user's cache folder: the install folders that Excel 15.0's InstallRoot
// names in each view, under the identity of the file they were read from
// (device, inode, size, modification time, as the store's own cache). A
// file with another identity is read again; a cache that cannot be read or
// written is only slower.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace posix_registry {

// The Path values of Excel 15.0's InstallRoot in a machine hive, in UTF-8;
// empty where the key or its value is missing.
struct ExcelFolders {
    std::string bits32; // the 32-bit view: the add-in's Excel
    std::string bits64; // the 64-bit view of a win64 prefix
};

class ExcelFolderCache {
public:
    // The cache file at path ("" for none: nothing is kept).
    explicit ExcelFolderCache(std::string path);

    // The folders read from the system.reg at key, when its identity is st's.
    std::optional<ExcelFolders> Find(const std::string& key, const struct stat& st) const;
    void Keep(const std::string& key, const struct stat& st, const ExcelFolders& folders);
    // Writes the entries found or kept, when something changed (a temporary
    // file renamed over the cache); errors are ignored.
    void Save() const;

private:
    struct Entry {
        std::string identity;
        ExcelFolders folders;
    };
    static std::string Identity(const struct stat& st);

    std::string m_path;
    std::map<std::string, Entry> m_entries;
    // The entries of this run's prefixes: those of prefixes gone since are
    // not written again.
    mutable std::map<std::string, bool> m_used;
    bool m_changed = false;
};

} // namespace posix_registry
