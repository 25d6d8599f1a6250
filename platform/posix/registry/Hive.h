// One hive file of a Wine prefix (system.reg, user.reg, userdef.reg) as the
// layer holds it: the file's bytes, its header, and its keys, built only as
// far as they are asked for.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "FileBytes.h"
#include "RegistryKeyTree.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace posix_registry {

enum class HiveKind { Machine, User, UserDefault };

class Hive {
public:
    explicit Hive(HiveKind kind);

    // Reads a file's content. False when Wine itself would reject the file (a
    // wrong first line, an unknown #arch): the hive is then empty and invalid.
    // Only the header is read here: the tree of keys is built when first
    // asked for (Root), and Cover answers look-ups without it.
    bool Parse(FileBytes content);
    bool Parse(std::string_view content) { return Parse(FileBytes(content)); }
    std::string Serialize() const;

    // A fresh file's content: Wine's header lines and #arch.
    void StartEmpty(const char* arch);
    // Makes the hive one Wine rejects (empty and invalid), for reasons found
    // outside its own bytes: a user.reg whose #arch is not system.reg's.
    void Reject();
    // Makes the hive one whose file could not be read (no right to it, an
    // input error): empty and invalid, and every read of it fails with
    // error, since its keys are not known to be missing.
    void FailRead(DWORD error);

    HiveKind Kind() const { return m_kind; }
    bool IsValid() const { return m_valid; }
    // The Win32 error of a file that could not be read; 0 for one read.
    DWORD ReadError() const { return m_readError; }
    // "win64", "win32", or empty when the file has no #arch line.
    const std::string& Arch() const { return m_arch; }
    // The whole tree, built on first use.
    RegKey& Root();
    const RegKey& Root() const;

    // A tree that holds every key of the file that lies on path (the keys
    // its prefixes name, with their values and #link), without building the
    // whole tree: the file's key lines are scanned, comparing raw bytes, and
    // only the blocks on path are kept. Keys there have no subkeys but
    // those on path: enumerate with Root. Falls back to Root where the scan
    // cannot be sure (escaped or non-ASCII names on path, a key on path
    // named twice, its key line malformed or continuing a value line).
    // Callers serialise their calls on one hive, as the registry calls do.
    const RegKey& Cover(const std::vector<std::u16string>& path) const;
    // The key at path in Cover's tree, links not followed; null when missing.
    const RegKey* Find(const std::vector<std::u16string>& path) const;
    // Whether some key of the file may be named folded (a folded name):
    // false only when the file's bytes surely spell no such name, because a
    // run of its characters that have no case (digits, say) appears nowhere
    // and no escape could spell one. A cheap look before building the whole
    // tree for a rare name.
    bool MayNameKey(const std::u16string& folded) const;
    // Whether the whole tree has been built (a read through Cover alone
    // leaves it unbuilt).
    bool TreeBuilt() const;

    // Marks a key as changed now: it is written anew, with the new time.
    static void Touch(RegKey& key);

private:
    void BuildTree() const;
    // The key blocks of the file, after its header.
    std::string_view Body() const;

    HiveKind m_kind;
    bool m_valid = true;
    DWORD m_readError = 0;
    std::string m_arch;
    std::string m_header; // everything before the first key block, as read
    // The parsed file, which the clean keys' raw views point into; on the heap
    // so that a view survives a move of the hive.
    std::unique_ptr<const FileBytes> m_content;
    size_t m_bodyStart = 0; // where the key blocks start in m_content
    mutable std::unique_ptr<RegKey> m_root;
    mutable std::mutex m_lazy;
    mutable bool m_treeBuilt = true;
    mutable std::unique_ptr<RegKey> m_partial; // Cover's tree
    mutable std::set<std::u16string> m_covered; // folded paths it holds
    mutable std::map<std::u16string, bool> m_mayName; // MayNameKey's answers
};

} // namespace posix_registry
