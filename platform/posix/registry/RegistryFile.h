// The Wine registry file format (system.reg, user.reg, userdef.reg): the
// hive that holds one file, the value lines of a key's block, the escapes
// as Wine writes them, and the switch of the key line scan's instructions.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "BracketScan.h"
#include "FileBytes.h"
#include "Hive.h"
#include "RegistryKeyTree.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace posix_registry {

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
