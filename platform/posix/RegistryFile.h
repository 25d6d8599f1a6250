// The Wine registry file format (system.reg, user.reg, userdef.reg): the
// reader that fills a key tree from a file's bytes and the writer that puts
// it back as Wine writes it, byte for byte where nothing changed.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "RegistryKeyTree.h"

#include <functional>
#include <memory>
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
    bool Parse(std::string content);
    std::string Serialize() const;

    // A fresh file's content: Wine's header lines and #arch.
    void StartEmpty(const char* arch);
    // Makes the hive one Wine rejects (empty and invalid), for reasons found
    // outside its own bytes: a user.reg whose #arch is not system.reg's.
    void Reject();

    HiveKind Kind() const { return m_kind; }
    bool IsValid() const { return m_valid; }
    // "win64", "win32", or empty when the file has no #arch line.
    const std::string& Arch() const { return m_arch; }
    RegKey& Root() { return *m_root; }
    const RegKey& Root() const { return *m_root; }

    // Marks a key as changed now: it is written anew, with the new time.
    static void Touch(RegKey& key);

private:
    friend class HiveReader;

    HiveKind m_kind;
    bool m_valid = true;
    std::string m_arch;
    std::string m_header; // everything before the first key block, as read
    // The parsed file, which the clean keys' raw views point into; on the heap
    // so that a view survives a move of the hive.
    std::unique_ptr<const std::string> m_content;
    std::unique_ptr<RegKey> m_root;
};

// Reads every value line of a key's block (its bytes from the file), handing
// each value to store in file order; a malformed value is REG_NONE without
// data, as Wine keeps it.
using ValueSink = std::function<void(const std::u16string& name, DWORD type, std::vector<BYTE> data)>;
void ReadBlockValues(std::string_view block, const ValueSink& store);

// Escapes as Wine's writer does: non-ASCII as \x, controls as C escapes or
// octal, the delimiter and backslash with a backslash.
std::string Escape(const std::u16string& text, bool keyName);

// FILETIME of the Unix epoch: key lines carry Unix seconds, #time FILETIME.
constexpr uint64_t kUnixEpochAsFiletime = 116444736000000000ull;

} // namespace posix_registry
