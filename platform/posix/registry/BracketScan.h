// Where the '[' bytes of a stretch of a file lie, found 64 bytes at a time
// with the widest vector instructions the processor has (AVX2, else SSE2):
// the key line scan passes most of a hive's bytes through here.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace posix_registry {

// The most bytes ListBrackets looks at in one call, and so the room its
// list needs.
constexpr size_t kBracketWindow = 2048;

// Lists the offsets of every '[' among the length bytes at data, in order,
// into at; returns how many there are. length is a multiple of 64 and at most
// kBracketWindow; all length bytes must be readable.
size_t ListBrackets(const char* data, size_t length, uint16_t* at);

// Whether ListBrackets may use AVX2 where the processor has it (the
// default). Tests turn it off to run the SSE2 loop that other processors use.
void AllowAvx2Scan(bool allow);

} // namespace posix_registry
