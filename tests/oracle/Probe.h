// The registry calls of the probe, each made once and written as one line:
// the call, its arguments in short form, its result and the outputs that
// matter, in a form that does not depend on where it ran (handles as slot
// names, times as zero or set, long data as its size and a checksum). The
// same source builds on Linux against this project's layer and with MinGW
// against Wine's advapi32, so the two outputs compare line by line.
#pragma once

#include "platform/Win32.h"

#include <cstdio>
#include <string>
#include <vector>

// Rights the layer's header may not name: their values are Windows'.
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#endif
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000u
#endif

namespace oracle {

using Text = std::basic_string<WCHAR>;
using Bytes = std::vector<BYTE>;

// Text from ASCII, and from UTF-16 units (what the tables spell).
Text Ascii(const char* text);
Text Units(std::initializer_list<unsigned> units);

// Where a call starts: a predefined root or the handle in a slot.
struct Place {
    int slot = -1; // -1: the root
    HKEY root = nullptr;
    const char* rootName = "";
};
Place Root(HKEY root);
Place Slot(int slot);

// How a query passes its buffer.
enum class Buffer {
    NoSize,  // no data, no size: the type only
    NoData,  // the size only
    Exact,   // as large as the value
    Small,   // one byte less
    Large,   // 8 bytes more
    OneByte, // one byte
    Zero,    // a buffer with a size of 0
};
const char* BufferName(Buffer buffer);

class Probe {
public:
    static const int kSlots = 8;

    explicit Probe(FILE* out) : m_out(out) {}
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // A line of its own, to show where a section starts.
    void Note(const std::string& text);

    // The handle made goes to slot `into`; one there already is closed first
    // (without a line).
    LONG Open(int into, const Place& parent, const Text* subKey, REGSAM access);
    LONG Create(int into, const Place& parent, const Text* subKey, DWORD options, REGSAM access);
    // data is the caller's memory (it may go past size: a text whose
    // terminator lies beyond the counted bytes).
    LONG Set(const Place& key, const Text* name, DWORD type, const Bytes& data, DWORD size);
    // known: the size the value has (for Exact, Small, Large).
    LONG Query(const Place& key, const Text* name, Buffer buffer, DWORD known);
    LONG DeleteValue(const Place& key, const Text* name);
    LONG EnumKey(const Place& key, DWORD index, DWORD capacity);
    LONG DeleteKey(const Place& key, const Text& subKey);
    // An empty slot is closed too: the call's answer for a null handle.
    LONG Close(int slot);
    // The slots that hold a handle, each with its line.
    void CloseAll();

    bool Occupied(int slot) const { return m_slots[slot] != nullptr; }
    // The handle behind a place, for looks that make no line.
    HKEY HandleOf(const Place& place) const { return Handle(place); }

private:
    HKEY Handle(const Place& place) const;
    std::string Name(const Place& place) const;
    LONG Made(const char* call, int into, const Place& parent, const Text* subKey, DWORD options, REGSAM access,
              bool create);
    void Line(const std::string& line);

    FILE* m_out;
    HKEY m_slots[kSlots] = {};
};

// How a text prints: quoted, ASCII as it is, other units as \uXXXX; a long
// one as its start, its length and a checksum.
std::string Quote(const Text* text);
std::string Hex(const BYTE* data, size_t size);

// Removes a key and everything below it, without lines (the probe's own
// subtree from an earlier run).
void RemoveTree(HKEY root, const Text& path, REGSAM view);

} // namespace oracle
