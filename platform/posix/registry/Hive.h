// One hive file of a Wine prefix (system.reg, user.reg, userdef.reg) as the
// layer holds it: the file's bytes, its header, and its keys, built only as
// far as they are asked for.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "FileBytes.h"
#include "HiveBlockIndex.h"
#include "RegistryKeyTree.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace posix_registry {

struct SplicedFile; // RegistryFileWriter.h

enum class HiveKind { Machine, User, UserDefault };

class Hive {
public:
    explicit Hive(HiveKind kind);
    ~Hive();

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
    // whole tree: the file's key lines are scanned, comparing raw bytes (or,
    // once IndexForEdits has indexed the blocks, the index is searched), and
    // only the blocks on path are kept. Keys there have no subkeys but
    // those on path: enumerate with Root. Falls back to Root where the scan
    // cannot be sure (escaped or non-ASCII names on path, a key on path
    // named twice, its key line malformed or continuing a value line).
    // Callers serialise their calls on one hive, as the registry calls do.
    const RegKey& Cover(const std::vector<std::u16string>& path) const;
    // Builds the block index now, for a caller about to change keys of the
    // file (an open that may create): Cover answers from it from then on,
    // without a scan of its own, and the change needs it anyway.
    void IndexForEdits() const;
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

    // The tree a change of the keys on path works in. For a file in Wine's
    // own order (HiveBlockIndex) it holds only the keys on path (and those
    // of earlier calls), each with its block, and Serialize writes the
    // changed keys' blocks into the file's bytes where the whole tree would
    // put them; other files get the whole tree (Root). Keys in it have
    // only some of their subkeys: ask HasSubkeys, and take a key out with
    // RemoveKey.
    RegKey& EditRoot(const std::vector<std::u16string>& path);
    // Whether a key of EditRoot's tree (or of Root's) has subkeys.
    bool HasSubkeys(const RegKey& key) const;
    // Takes a key of EditRoot's tree (one without subkeys) out of the hive.
    void RemoveKey(RegKey& key);
    // Whether changes are kept as blocks to write into the file's bytes.
    bool EditsBlocks() const { return m_edits != nullptr; }
    // Serialize's file as pieces, for a hive that EditsBlocks: views of the
    // hive's bytes (valid while it lives unchanged) and the new blocks.
    void Splice(SplicedFile& file) const { SpliceEdits(file); }
    // The hive becomes the file it was written as (content, from
    // Serialize): its blocks are read from there on, as from a new parse.
    void Rebase(std::string content);
    // The same for the file written from Splice's pieces, whose bytes are
    // put together only when first read: a look at the hive's #arch alone
    // (user.reg's check against system.reg) needs none of them.
    void RebaseLater(SplicedFile written);
    // For a key found by Cover or Find: whether it has subkeys, answered
    // by the file's block index without the whole tree. False when the
    // index cannot answer (the tree is built, or the file is not in
    // Wine's order): then use Root.
    bool SubkeysKnown(const RegKey& key, bool& hasSubkeys) const;

private:
    void BuildTree() const;
    // Drops what was made from the file's bytes (the partial tree, the
    // block index, the edits, the name answers); m_lazy held.
    void ForgetDerived();
    // Puts the bytes of a pending rebase together (RebaseLater).
    void Settle() const;
    // The index of the file's blocks, built on first use; null when the
    // file is not in Wine's order (or there is no file).
    const HiveBlockIndex* Index() const;
    void AddToEdits(const std::vector<std::u16string>& path);
    void CoverFromIndex(const std::vector<std::u16string>& path) const;
    void AddFromIndex(RegKey& tree, const std::vector<std::u16string>& path, bool skipRemoved) const;
    void ReadBlockInto(RegKey& key, size_t begin, size_t end) const;
    bool IndexHasSubkeys(const FoldedPath& path) const;
    size_t SkipRemoved(size_t block) const;
    void SpliceEdits(SplicedFile& file) const;
    // The block changes written into the bytes, which the whole tree is
    // then built from.
    void ApplyEdits();
    // The key blocks of the file, after its header.
    std::string_view Body() const;

    HiveKind m_kind;
    bool m_valid = true;
    DWORD m_readError = 0;
    std::string m_arch;
    std::string m_header; // everything before the first key block, as read
    // The parsed file, which the clean keys' raw views point into; on the heap
    // so that a view survives a move of the hive.
    mutable std::unique_ptr<const FileBytes> m_content;
    size_t m_bodyStart = 0; // where the key blocks start in m_content
    mutable std::unique_ptr<SplicedFile> m_pendingFile; // RebaseLater's
    mutable std::unique_ptr<RegKey> m_root;
    mutable std::mutex m_lazy;
    mutable bool m_treeBuilt = true;
    mutable std::unique_ptr<RegKey> m_partial; // Cover's tree
    mutable std::set<std::u16string> m_covered; // folded paths it holds
    mutable std::map<std::u16string, bool> m_mayName; // MayNameKey's answers
    mutable std::unique_ptr<HiveBlockIndex> m_index;
    mutable bool m_indexBuilt = false;
    // EditRoot's tree of keys with changed blocks, and the blocks taken out.
    mutable std::unique_ptr<RegKey> m_edits;
    std::set<size_t> m_removed;
};

} // namespace posix_registry
