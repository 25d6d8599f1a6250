// The file format's writer: clean keys as their bytes, changed keys as Wine
// writes them (its key line and #time, values sorted, its escapes and hex
// wrapping).
#include "RegistryFileWriter.h"
#include "RegistryFile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace posix_registry {

namespace {

const char* RootComment(HiveKind kind)
{
    // Four backslashes in these literals are two in the file.
    switch (kind) {
    case HiveKind::Machine: return ";; All keys relative to REGISTRY\\\\Machine";
    case HiveKind::User: return ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000";
    case HiveKind::UserDefault: return ";; All keys relative to REGISTRY\\\\User\\\\.Default";
    }
    return "";
}

bool IsHexDigit(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Lower-case digits, high half first: 0xAF becomes af.
void AppendHexByte(std::string& out, BYTE b)
{
    static const char digits[] = "0123456789abcdef";
    out += digits[b >> 4];
    out += digits[b & 15];
}

// Elements are escaped one by one and joined by two backslash characters, the file's escaped form
// of the path separator.
std::string KeyPathText(const RegKey& key)
{
    std::string text;
    bool first = true;
    for (const std::u16string& element : key.Path()) {
        if (!first)
            text += "\\\\";
        text += Escape(element, true);
        first = false;
    }
    return text;
}

// True only for whole UTF-16 units ending in a zero unit. The quoted form leaves that last zero
// out, so string data without it has to go out as hex to keep its exact bytes.
bool IsTerminatedString(const RegValue& value)
{
    const size_t size = value.data.size();
    return size >= 2 && size % 2 == 0 && value.data[size - 2] == 0 && value.data[size - 1] == 0;
}

void AppendValue(std::string& out, const RegValue& value)
{
    std::string line = value.name.empty() ? "@=" : "\"" + Escape(value.name, false) + "\"=";
    const DWORD type = value.type;
    if ((type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) &&
        IsTerminatedString(value)) {
        std::u16string units;
        // Stops before the final zero unit: 61 00 00 00 gives just the letter a, and 00 00 gives
        // an empty string. A REG_MULTI_SZ loses only its last zero; the earlier ones are written
        // as escapes.
        for (size_t i = 0; i + 2 < value.data.size(); i += 2)
            units += char16_t(value.data[i] | (value.data[i + 1] << 8));
        if (type == REG_EXPAND_SZ)
            line += "str(2):";
        else if (type == REG_MULTI_SZ)
            line += "str(7):";
        line += "\"" + Escape(units, false) + "\"\n";
        out += line;
        return;
    }
    // A REG_DWORD of any other size falls through to the hex form, which can hold any length.
    if (type == REG_DWORD && value.data.size() == 4) {
        char text[16];
        // The bytes are little-endian: 01 02 00 00 is written as dword:00000201.
        const uint32_t v = uint32_t(value.data[0]) | uint32_t(value.data[1]) << 8 |
                           uint32_t(value.data[2]) << 16 | uint32_t(value.data[3]) << 24;
        std::snprintf(text, sizeof text, "dword:%08x\n", v);
        out += line + text;
        return;
    }
    if (type == REG_BINARY) {
        line += "hex:";
    } else {
        char tag[24];
        std::snprintf(tag, sizeof tag, "hex(%x):", unsigned(type));
        line += tag;
    }
    // Wine's wrapping: a line break after the comma that takes the column past 76.
    size_t column = line.size();
    for (size_t i = 0; i < value.data.size(); ++i) {
        AppendHexByte(line, value.data[i]);
        column += 2;
        // The last byte gets no comma, and so never a line break after it.
        if (i + 1 < value.data.size()) {
            line += ',';
            ++column;
            // The name and the tag count towards the first line. A continuation line starts at
            // column 2 and each byte with its comma takes 3, so it breaks after 25 bytes, at
            // column 77.
            if (column > 76) {
                line += "\\\n  ";
                column = 2;
            }
        }
    }
    out += line + "\n";
}

// A key that has only subkeys gets no block, since the paths of the subkeys' own blocks imply it.
// A key without subkeys always gets one, or an empty key would be lost.
bool WineWritesKey(const RegKey& key)
{
    return !key.Values().empty() || key.subkeys.empty() || key.hasClass || key.isLink;
}

void AppendKeyBlock(std::string& out, const RegKey& key)
{
    char text[64];
    // A FILETIME counts units of 100 ns, so ten million of them make the second shown on the key
    // line.
    const uint32_t unixSeconds = uint32_t((key.filetime - kUnixEpochAsFiletime) / 10000000ull);
    // The leading line feed leaves a blank line before the block, provided the output already ends
    // with one; TreeWriter and PieceWriter see to that.
    out += "\n[" + KeyPathText(key) + "] ";
    std::snprintf(text, sizeof text, "%u\n#time=", unixSeconds);
    out += text;
    const uint32_t high = uint32_t(key.filetime >> 32);
    const uint32_t low = uint32_t(key.filetime);
    // The time is hex without leading zeros, but below a nonzero high half the low half must keep
    // all eight digits: 0x1d00000 and 1 give 1d0000000000001.
    if (high)
        std::snprintf(text, sizeof text, "%x%08x\n", high, low);
    else
        std::snprintf(text, sizeof text, "%x\n", low);
    out += text;
    if (key.hasClass)
        out += "#class=\"" + Escape(key.keyClass, false) + "\"\n";
    if (key.isLink)
        out += "#link\n";
    for (const RegValue& value : key.Values())
        AppendValue(out, value);
}

// Writes blocks one after another, each starting on a line of its own.
// Clean blocks that lie one after another in the file that was read are
// copied as one run, which makes a big hive with one changed key cheap.
class TreeWriter {
public:
    explicit TreeWriter(std::string& out) : m_out(out) {}
    ~TreeWriter() { Flush(); }
    TreeWriter(const TreeWriter&) = delete;
    TreeWriter& operator=(const TreeWriter&) = delete;

    void Raw(std::string_view block)
    {
        // Adjacent means adjacent in memory, so clean blocks must be views of one buffer, which
        // has to stay alive until the run is flushed. A block at offset 150 extends a run of 50
        // bytes that starts at offset 100.
        if (!m_run.empty() && m_run.data() + m_run.size() == block.data()) {
            m_run = std::string_view(m_run.data(), m_run.size() + block.size());
            return;
        }
        StartBlock();
        m_run = block;
    }
    // The output, for a block written anew.
    std::string& Fresh()
    {
        // Flushing the pending run first keeps file order, as the caller appends straight to
        // m_out.
        StartBlock();
        return m_out;
    }

private:
    void Flush()
    {
        m_out.append(m_run);
        m_run = std::string_view();
    }
    void StartBlock()
    {
        // The flush has to come before the test, which looks at the last character really written.
        // The last block of a file read may lack its line feed.
        Flush();
        if (!m_out.empty() && m_out.back() != '\n')
            m_out += '\n';
    }

    std::string& m_out;
    std::string_view m_run;
};

// Every key in file order, without recursion (keys may nest 100,000 deep):
// clean ones as their bytes, changed ones as Wine writes them.
void AppendTree(TreeWriter& writer, const RegKey& root)
{
    ForEachKey(root, [&](const RegKey& key) {
        if (!key.dirty) {
            // A clean key without bytes of its own has no block to copy.
            if (!key.raw.empty())
                writer.Raw(key.raw);
        } else if (WineWritesKey(key)) {
            AppendKeyBlock(writer.Fresh(), key);
        }
        return true;
    });
}

} // namespace

namespace {
std::atomic<uint64_t> g_fixedFiletime{0};
} // namespace

// Stays in force for later FiletimeNow calls until it is called again with 0.
void FixFiletimeForTests(uint64_t filetime)
{
    g_fixedFiletime = filetime;
}

uint64_t FiletimeNow()
{
    // Read once into a local, so the value tested is the value returned even if another thread
    // changes it.
    if (const uint64_t fixed = g_fixedFiletime)
        return fixed;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpochAsFiletime + uint64_t(now.tv_sec) * 10000000ull + uint64_t(now.tv_nsec) / 100;
}

bool AnyKeyChanged(const RegKey& root)
{
    // The lambda gives false for a changed key and the walk's result is negated. This tests
    // changed, while AppendTree goes by dirty.
    return !ForEachKey(root, [](const RegKey& key) { return !key.changed; });
}

std::string NewFileHeader(HiveKind kind, const char* arch)
{
    return std::string("WINE REGISTRY Version 2\n") + RootComment(kind) + "\n\n#arch=" + arch + "\n";
}

std::string WriteHiveFile(const std::string& header, const RegKey& root, size_t sizeHint)
{
    // Each block starts on a line of its own (AppendTree adds the line feed
    // it needs); a file without blocks keeps its last line as it was.
    std::string out;
    out.reserve(sizeHint + 4096);
    out = header;
    {
        // The inner scope matters: TreeWriter's destructor writes the last pending run, which must
        // be in out before it is returned.
        TreeWriter writer(out);
        AppendTree(writer, root);
    }
    return out;
}

namespace {

// TreeWriter's rules over pieces: blocks that lay one after another in the
// file read go as one view, and a block starts on a line of its own.
class PieceWriter {
public:
    explicit PieceWriter(std::vector<std::string_view>& pieces) : m_pieces(pieces) {}

    void Raw(std::string_view bytes)
    {
        // m_lastRaw keeps file bytes from being merged with a header or new text that merely
        // happens to end at the same address.
        if (!m_pieces.empty() && m_lastRaw && m_pieces.back().data() + m_pieces.back().size() == bytes.data()) {
            m_pieces.back() = std::string_view(m_pieces.back().data(), m_pieces.back().size() + bytes.size());
            return;
        }
        StartBlock();
        Add(bytes, true);
    }
    void Fresh(std::string_view text)
    {
        StartBlock();
        Add(text, false);
    }
    void Header(std::string_view header) { Add(header, false); }

private:
    void Add(std::string_view piece, bool raw)
    {
        // Empty pieces are never stored, so StartBlock can look at the last character of the last
        // piece.
        if (piece.empty())
            return;
        m_pieces.push_back(piece);
        m_lastRaw = raw;
    }
    void StartBlock()
    {
        // The line feed is a piece of its own, a view of a string literal, because the bytes read
        // cannot be changed.
        if (!m_pieces.empty() && m_pieces.back().back() != '\n')
            Add("\n", false);
    }

    std::vector<std::string_view>& m_pieces;
    bool m_lastRaw = false;
};

} // namespace

std::string SplicedFile::Joined() const
{
    size_t size = 0;
    for (const std::string_view piece : pieces)
        size += piece.size();
    std::string out;
    out.reserve(size);
    for (const std::string_view piece : pieces)
        out += piece;
    return out;
}

void SpliceHiveFile(const std::string& header, std::string_view content, size_t bodyStart, SplicedFile& file)
{
    // The new pieces point into header, content and the text of file.splices, so all three must
    // stay unchanged while the pieces are in use.
    file.pieces.clear();
    PieceWriter writer(file.pieces);
    writer.Header(header);
    size_t cursor = std::min(bodyStart, content.size());
    // cursor is the first byte of content not yet dealt with. With bodyStart 100, 400 bytes and
    // one splice from 200 to 250, the pieces are the header, 100 to 200, the new text, and 250 to
    // 400. Equal begin and end insert; empty text deletes.
    for (const BlockSplice& splice : file.splices) {
        if (splice.begin > cursor)
            writer.Raw(content.substr(cursor, splice.begin - cursor));
        if (!splice.text.empty())
            writer.Fresh(splice.text);
        // The maximum keeps cursor from moving back, so no byte is copied twice.
        cursor = std::max(cursor, splice.end);
    }
    if (cursor < content.size())
        writer.Raw(content.substr(cursor));
}

std::string KeyBlockText(const RegKey& key)
{
    std::string text;
    AppendKeyBlock(text, key);
    return text;
}

std::string Escape(const std::u16string& text, bool keyName)
{
    std::string out;
    out.reserve(text.size());
    char buffer[16];
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        const bool hasNext = i + 1 < text.size();
        const char16_t next = hasNext ? text[i + 1] : 0;
        // Before a digit or a to f, U+00E9 is written \x00e9; the short \xe9 followed by a would
        // be read back as 0xe9a. Surrogates are escaped one unit at a time.
        if (u > 127) {
            // Four digits when a hex digit follows, so a reader cannot run on.
            std::snprintf(buffer, sizeof buffer, hasNext && IsHexDigit(next) ? "\\x%04x" : "\\x%x",
                          unsigned(u));
            out += buffer;
        } else if (u < 32) {
            switch (u) {
            case 7: out += "\\a"; break;
            case 8: out += "\\b"; break;
            case 9: out += "\\t"; break;
            case 10: out += "\\n"; break;
            case 11: out += "\\v"; break;
            case 12: out += "\\f"; break;
            case 13: out += "\\r"; break;
            case 27: out += "\\e"; break;
            default:
                // Padded for the same reason: unit 1 before the character 2 is \0012, as \12 would
                // be read back as a line feed. The digits 8 and 9 are not octal and need no
                // padding.
                std::snprintf(buffer, sizeof buffer,
                              hasNext && next >= '0' && next <= '7' ? "\\%03o" : "\\%o", unsigned(u));
                out += buffer;
            }
        } else if (u == '\\') {
            out += "\\\\";
        } else if (keyName ? (u == '[' || u == ']') : u == '"') {
            out += '\\';
            out += char(u);
        } else {
            out += char(u);
        }
    }
    return out;
}

} // namespace posix_registry
