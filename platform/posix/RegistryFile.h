// The Wine registry file format (system.reg, user.reg, userdef.reg): a hive
// parsed into a tree of keys and written back as Wine writes it.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "Win32Api.h"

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

struct RegValue {
    std::u16string name;
    std::u16string folded;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct RegKey {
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

enum class HiveKind { Machine, User, UserDefault };

class Hive {
public:
    explicit Hive(HiveKind kind);

    // Reads a file's content. False when Wine itself would reject the file (a
    // wrong first line, an unknown #arch): the hive is then empty and invalid.
    bool Parse(std::string content);
    std::string Serialize() const;

    // A fresh file's content: Wine's header lines and #arch.
    void StartEmpty(const char* arch);

    bool IsValid() const { return m_valid; }
    // "win64", "win32", or empty when the file has no #arch line.
    const std::string& Arch() const { return m_arch; }
    RegKey& Root() { return *m_root; }
    const RegKey& Root() const { return *m_root; }

    // Marks a key as changed now: it is written anew, with the new time.
    static void Touch(RegKey& key);

private:
    HiveKind m_kind;
    bool m_valid = true;
    std::string m_arch;
    std::string m_header; // everything before the first key block, as read
    // The parsed file, which the clean keys' raw views point into; on the heap
    // so that a view survives a move of the hive.
    std::unique_ptr<const std::string> m_content;
    std::unique_ptr<RegKey> m_root;
};

// The elements of a backslash-separated path; empty elements are skipped.
std::vector<std::u16string> SplitKeyPath(const std::u16string& path);

// Escapes as Wine's writer does: non-ASCII as \x, controls as C escapes or
// octal, the delimiter and backslash with a backslash.
std::string Escape(const std::u16string& text, bool keyName);

} // namespace posix_registry
