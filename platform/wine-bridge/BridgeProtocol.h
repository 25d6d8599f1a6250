// The framing between the Linux registry layer and the registry bridge that
// runs under Wine; shared by both sides, so it uses only standard C++.
//
// The bridge's first words are kGreeting, before any frame: a `wine` that
// is a front-end's or a distribution's wrapper may print a line of its own
// on standard output before it starts the program, and the client passes
// over such words until the greeting (kMaxChatterBytes at most).
//
// Every message is a frame: a 32-bit byte count, then that many bytes. A
// request starts with one operation byte; its reply starts with the 32-bit
// Win32 result. Numbers are little-endian (both ends are x86), a text is a
// 32-bit unit count (kNoText for a null pointer) and its UTF-16 units, bytes
// are a 32-bit count and the bytes. Key handles travel as 64-bit numbers;
// the four predefined roots as their 32-bit values 0x80000000..0x80000003,
// which each side maps to its own HKEY.
//
//   Ping        ->                                             <- result
//   Open        parent, subKey, options, access, create(u8)     <- result, handle, disposition
//   Query       key, name, wantData(u8), capacity               <- result, type, size, data
//   Set         key, name, type, hasData(u8), data              <- result
//   DeleteValue key, name                                       <- result
//   EnumKey     key, index, nameCapacity, classCapacity         <- result, nameLength, name,
//                                                                  classLength, class, filetime(u64)
//   DeleteKey   key, subKey, view                               <- result
//   Close       key                                             <- result
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace registry_bridge {

enum class Operation : uint8_t {
    Ping = 1,
    Open = 2,
    Query = 3,
    Set = 4,
    DeleteValue = 5,
    EnumKey = 6,
    DeleteKey = 7,
    Close = 8,
};

// NULs on both sides: no wrapper prints them in a line of text.
const char kGreeting[] = "\0quorvex-registry-bridge 1\0";
const size_t kGreetingBytes = sizeof kGreeting - 1;
const size_t kMaxChatterBytes = 64 * 1024;

const uint32_t kNoText = 0xFFFFFFFFu;
// A frame longer than this is a broken peer, not a request (a value holds at
// most a few megabytes in practice; Windows allows about 1 MB per value).
const uint32_t kMaxFrameBytes = 64u * 1024u * 1024u;

const uint64_t kFirstPredefinedKey = 0x80000000u;
const uint64_t kLastPredefinedKey = 0x80000003u;

using Units = std::u16string;

// Builds one frame's body.
class Writer {
public:
    void U8(uint8_t value) { m_bytes.push_back(value); }
    void U32(uint32_t value) { Raw(&value, 4); }
    void I32(int32_t value) { Raw(&value, 4); }
    void U64(uint64_t value) { Raw(&value, 8); }
    void Text(const char16_t* units, uint32_t count)
    {
        U32(units ? count : kNoText);
        if (units)
            Raw(units, size_t(count) * 2);
    }
    void Bytes(const void* data, uint32_t count)
    {
        U32(count);
        Raw(data, count);
    }
    // The frame: its length, then the body.
    std::vector<uint8_t> Frame() const
    {
        std::vector<uint8_t> frame(4 + m_bytes.size());
        const uint32_t length = uint32_t(m_bytes.size());
        std::memcpy(frame.data(), &length, 4);
        if (!m_bytes.empty())
            std::memcpy(frame.data() + 4, m_bytes.data(), m_bytes.size());
        return frame;
    }

private:
    void Raw(const void* data, size_t count)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + count);
    }
    std::vector<uint8_t> m_bytes;
};

// Reads one frame's body; a read past its end sets failed() and gives zeros,
// so a short frame is refused as a whole rather than half used.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint8_t U8()
    {
        uint8_t value = 0;
        Raw(&value, 1);
        return value;
    }
    uint32_t U32()
    {
        uint32_t value = 0;
        Raw(&value, 4);
        return value;
    }
    int32_t I32()
    {
        int32_t value = 0;
        Raw(&value, 4);
        return value;
    }
    uint64_t U64()
    {
        uint64_t value = 0;
        Raw(&value, 8);
        return value;
    }
    // False for a null text.
    bool Text(Units& text)
    {
        text.clear();
        const uint32_t count = U32();
        if (count == kNoText || m_failed)
            return false;
        if (count > (m_size - m_offset) / 2) {
            m_failed = true;
            return false;
        }
        text.resize(count);
        Raw(&text[0], size_t(count) * 2);
        return true;
    }
    void Bytes(std::vector<uint8_t>& bytes)
    {
        bytes.clear();
        const uint32_t count = U32();
        if (m_failed || count > m_size - m_offset) {
            m_failed = true;
            return;
        }
        bytes.resize(count);
        if (count)
            Raw(bytes.data(), count);
    }
    bool Failed() const { return m_failed; }

private:
    void Raw(void* out, size_t count)
    {
        if (m_failed || count > m_size - m_offset) {
            m_failed = true;
            std::memset(out, 0, count);
            return;
        }
        std::memcpy(out, m_data + m_offset, count);
        m_offset += count;
    }
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
    bool m_failed = false;
};

} // namespace registry_bridge
