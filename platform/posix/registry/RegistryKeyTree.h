// The key tree of a hive: keys and values with their names' case fold and
// the splitting of key paths. Knows nothing of files; the file format
// (RegistryFile.h) fills it and writes it back.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "platform/posix/Win32Api.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace posix_registry {

// Names compare by a per-unit lowercase fold (surrogates untouched), as Wine's
// server does; keys and values keep the spelling they were created with.
char16_t FoldUnit(char16_t unit);
std::u16string Fold(const std::u16string& name);

// The elements of a backslash-separated path; empty elements are skipped.
std::vector<std::u16string> SplitKeyPath(const std::u16string& path);

struct RegValue {
    std::u16string name;
    std::u16string folded;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct RegKey {
    RegKey() = default;
    // Frees the subtree without recursion: a file may nest keys 100,000 deep.
    ~RegKey();
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    std::u16string name;
    std::u16string folded;
    RegKey* parent = nullptr;
    std::vector<std::unique_ptr<RegKey>> subkeys; // sorted by folded name
    uint64_t filetime = 0;                        // last write, 100 ns since 1601
    bool hasTime = false;
    bool hasClass = false;
    std::u16string keyClass;
    bool isLink = false;
    // A clean key is written back as the bytes of its own block (raw, a view
    // into the content its hive was parsed from); a dirty one is written as
    // Wine writes a key. A key the file names twice is dirty.
    bool dirty = false;
    std::string_view raw;
    // Changed since the file was read (Hive::Touch): a hive without such a
    // key writes back the very bytes it was read from.
    bool changed = false;
    // The value lines of raw are read on the first use of the values: most
    // keys of a hive are never looked at, and their values are most of the
    // reading time. Thread-safe, since parsed hives are shared read-only.
    bool valuesPending = false;

    // Sorted by folded name; "@" first.
    const std::vector<RegValue>& Values() const;

    RegKey* FindSubkey(const std::u16string& foldedName) const;
    RegKey* AddSubkey(const std::u16string& spelling); // the existing one when present
    void RemoveSubkey(const RegKey* child);
    RegValue* FindValue(const std::u16string& foldedName);
    const RegValue* FindValue(const std::u16string& foldedName) const;
    // Keeps an existing value's spelling; the last data wins.
    RegValue& SetValue(const std::u16string& spelling, DWORD type, std::vector<BYTE> data);
    bool DeleteValue(const std::u16string& foldedName);
    // The path below the hive root, as real names.
    std::vector<std::u16string> Path() const;

private:
    void ReadPendingValues() const;
    RegValue& StoreValue(const std::u16string& spelling, DWORD type, std::vector<BYTE> data);

    mutable std::vector<RegValue> m_values;
    mutable std::once_flag m_valuesRead;
};

// Visits key and every key below it in file order (pre-order, subkeys
// sorted), without recursion; visit returns false to stop.
template <typename Visit>
bool ForEachKey(const RegKey& key, Visit&& visit)
{
    std::vector<const RegKey*> pending{&key};
    while (!pending.empty()) {
        const RegKey* next = pending.back();
        pending.pop_back();
        if (!visit(*next))
            return false;
        for (auto it = next->subkeys.rbegin(); it != next->subkeys.rend(); ++it)
            pending.push_back(it->get());
    }
    return true;
}

} // namespace posix_registry
