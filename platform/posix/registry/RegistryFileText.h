// The text of the file format shared by its reader and its look-ups:
// blanks, hex digits, and the escaped strings of key paths, names and data.
// Internal to the file format layer.
#pragma once

#include <string>
#include <string_view>

namespace posix_registry {

inline int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

inline size_t SkipBlanks(std::string_view s, size_t i)
{
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    return i;
}

// Reads an escaped string from s[i] up to the first unescaped delimiter, which
// it consumes. Returns false when the line ends first.
bool Unescape(std::string_view s, size_t& i, char delimiter, std::u16string& out);

} // namespace posix_registry
