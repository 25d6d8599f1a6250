// The file format's reader: lines, key blocks, value lines, string and hex
// data, read as Wine's reader reads them.
#include "RegistryFileReader.h"
#include "RegistryFile.h"
#include "RegistryFileText.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace posix_registry {

namespace {

std::vector<BYTE> UnitsToBytes(const std::u16string& units, bool withTerminator)
{
    std::vector<BYTE> bytes;
    bytes.reserve((units.size() + 1) * 2);
    for (char16_t u : units) {
        bytes.push_back(BYTE(u & 0xFF));
        bytes.push_back(BYTE(u >> 8));
    }
    if (withTerminator) {
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return bytes;
}

// Reads a file line by line, without copying: each line's text excludes its
// CR LF.
class LineReader {
public:
    explicit LineReader(std::string_view content, size_t from = 0) : m_content(content), m_pos(from) {}

    bool Next(std::string_view& text, size_t& begin)
    {
        if (m_pos >= m_content.size())
            return false;
        begin = m_pos;
        const void* lf = std::memchr(m_content.data() + m_pos, '\n', m_content.size() - m_pos);
        size_t end = lf ? size_t(static_cast<const char*>(lf) - m_content.data()) : m_content.size();
        m_pos = lf ? end + 1 : end;
        if (end > begin && m_content[end - 1] == '\r')
            --end;
        text = m_content.substr(begin, end - begin);
        return true;
    }

private:
    std::string_view m_content;
    size_t m_pos;
};

// Parses "hex:" items from text[i]; continues over following lines while a
// line ends in a backslash. Returns false for malformed data.
bool ParseHex(LineReader& reader, std::string_view text, size_t i, std::vector<BYTE>& out)
{
    for (;;) {
        i = SkipBlanks(text, i);
        if (i >= text.size())
            return true;
        if (text[i] == '\\') {
            i = SkipBlanks(text, i + 1);
            if (i < text.size())
                return false;
            size_t begin;
            if (!reader.Next(text, begin))
                return true;
            i = 0;
            continue;
        }
        if (HexValue(text[i]) < 0)
            return false;
        unsigned value = 0;
        while (i < text.size() && HexValue(text[i]) >= 0) {
            value = value * 16 + unsigned(HexValue(text[i]));
            if (value > 0xFF)
                return false;
            ++i;
        }
        out.push_back(BYTE(value));
        i = SkipBlanks(text, i);
        if (i >= text.size())
            return true;
        if (text[i] == ',') {
            ++i;
            continue;
        }
        if (text[i] != '\\')
            return false;
    }
}

bool StartsWith(std::string_view s, size_t i, std::string_view prefix)
{
    return i <= s.size() && s.substr(i, prefix.size()) == prefix;
}

// Parses the data part of a value line; false when malformed.
bool ParseData(LineReader& reader, std::string_view text, size_t i, DWORD& type,
               std::vector<BYTE>& data)
{
    size_t quote = std::string::npos;
    if (StartsWith(text, i, "\"")) {
        type = REG_SZ;
        quote = i + 1;
    } else if (StartsWith(text, i, "str:\"")) {
        type = REG_SZ;
        quote = i + 5;
    } else if (StartsWith(text, i, "str(2):\"")) {
        type = REG_EXPAND_SZ;
        quote = i + 8;
    } else if (StartsWith(text, i, "str(7):\"")) {
        type = REG_MULTI_SZ;
        quote = i + 8;
    }
    if (quote != std::string::npos) {
        std::u16string units;
        size_t pos = quote;
        if (!Unescape(text, pos, '"', units))
            return false;
        data = UnitsToBytes(units, true);
        return true;
    }
    if (StartsWith(text, i, "dword:")) {
        // strtoul in base 16, cut to 32 bits: stops at the first non-hex digit.
        uint64_t value = 0;
        for (size_t p = i + 6; p < text.size() && HexValue(text[p]) >= 0; ++p)
            value = (value << 4) | uint64_t(HexValue(text[p]));
        const uint32_t v = uint32_t(value);
        type = REG_DWORD;
        data = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
        return true;
    }
    if (StartsWith(text, i, "hex:")) {
        type = REG_BINARY;
        return ParseHex(reader, text, i + 4, data);
    }
    if (StartsWith(text, i, "hex(")) {
        size_t p = i + 4;
        uint64_t value = 0;
        int digits = 0;
        while (p < text.size() && HexValue(text[p]) >= 0) {
            value = (value << 4) | uint64_t(HexValue(text[p]));
            ++p;
            ++digits;
        }
        if (!digits || !StartsWith(text, p, "):"))
            return false;
        type = DWORD(value);
        return ParseHex(reader, text, p + 2, data);
    }
    return false;
}

// Parses the value line text (from its first non-blank, i) and hands the
// value to store; the reader moves past the lines of hex data that the value
// continues onto. False when the line is not a value line.
template <typename Store>
bool ReadValueLine(LineReader& reader, std::string_view text, size_t i, Store&& store)
{
    if (text[i] != '@' && text[i] != '"')
        return false;
    std::u16string name;
    size_t pos = i + 1;
    if (text[i] == '"' && !Unescape(text, pos, '"', name))
        return false;
    pos = SkipBlanks(text, pos);
    if (pos >= text.size() || text[pos] != '=')
        return false;
    pos = SkipBlanks(text, pos + 1);
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (!ParseData(reader, text, pos, type, data)) {
        // Wine keeps a malformed value's name, as REG_NONE without data.
        type = REG_NONE;
        data.clear();
    }
    store(name, type, std::move(data));
    return true;
}

// Reads every value line of a key's block, handing each value to store.
template <typename Store>
void ReadValuesOf(std::string_view block, Store&& store)
{
    LineReader reader(block);
    std::string_view text;
    size_t begin;
    while (reader.Next(text, begin)) {
        const size_t i = SkipBlanks(text, 0);
        if (i < text.size())
            ReadValueLine(reader, text, i, store);
    }
}

bool EndsInBackslash(std::string_view text)
{
    size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    return end > 0 && text[end - 1] == '\\';
}

} // namespace

void ReadBlockValues(std::string_view block, const ValueSink& store)
{
    ReadValuesOf(block, store);
}

namespace {

// Reads one file: its header, and the tree of its keys, each clean key's
// block as a view of the file's bytes; values are read later, when asked for.
class HiveReader {
public:
    HiveReader(std::string_view content, HiveHeader& header, RegKey& root)
        : m_content(content), m_lines(content), m_header(header), m_root(root)
    {
    }

    // The lines before the first key block: the first line and #arch, as
    // Wine checks them. False for a file Wine rejects.
    bool ReadHeader();
    // The key blocks from the header's end, into the tree.
    void ReadBody();

private:
    void ReadKeyLine(std::string_view text, size_t i, size_t lineBegin);
    RegKey* KeyOfPath(const std::u16string& path);
    void ReadKeyTime(std::string_view text, size_t pos);
    bool ReadOptionLine(std::string_view text, size_t i);
    void EndHeader(size_t end);
    void CloseBlock(size_t end);

    std::string_view m_content;
    LineReader m_lines;
    HiveHeader& m_header;
    RegKey& m_root;
    bool m_inHeader = true;
    // The key whose block is being read; null in the header and after a key
    // line Wine rejects (its values are dropped with it).
    RegKey* m_current = nullptr;
    // Where the current block's bytes begin: its key line, or the blank lines
    // just before it.
    size_t m_blockStart = 0;
    size_t m_pendingBlank = std::string::npos;
    bool m_blockHasValues = false;
    // The previous key line's path, element by element, with the keys they
    // name: the file lists keys in tree order, so most of a path repeats the
    // one before and needs no fold or search.
    std::vector<std::u16string> m_previousPath;
    std::vector<RegKey*> m_previousKeys;
    std::u16string m_path;
};

bool HiveReader::ReadHeader()
{
    std::string_view text;
    size_t lineBegin = 0;
    if (!m_lines.Next(text, lineBegin) || text != "WINE REGISTRY Version 2")
        return false;
    while (m_lines.Next(text, lineBegin)) {
        const size_t i = SkipBlanks(text, 0);
        if (i >= text.size()) {
            if (m_pendingBlank == std::string::npos)
                m_pendingBlank = lineBegin;
            continue;
        }
        if (text[i] == '[') {
            EndHeader(m_pendingBlank != std::string::npos ? m_pendingBlank : lineBegin);
            return true;
        }
        m_pendingBlank = std::string::npos;
        if (text[i] == '#' && !ReadOptionLine(text, i))
            return false;
    }
    EndHeader(m_content.size());
    return true;
}

void HiveReader::ReadBody()
{
    m_inHeader = false;
    m_lines = LineReader(m_content, m_header.bodyStart);
    m_pendingBlank = std::string::npos;
    std::string_view text;
    size_t lineBegin = 0;
    while (m_lines.Next(text, lineBegin)) {
        const size_t i = SkipBlanks(text, 0);
        if (i >= text.size()) {
            if (m_pendingBlank == std::string::npos)
                m_pendingBlank = lineBegin;
            continue;
        }
        if (text[i] == '[') {
            ReadKeyLine(text, i, lineBegin);
            continue;
        }
        m_pendingBlank = std::string::npos;
        if (text[i] == ';')
            continue;
        if (text[i] == '#') {
            ReadOptionLine(text, i);
            continue;
        }
        if (!m_current || (text[i] != '@' && text[i] != '"'))
            continue; // a value without key, or unrecognised input: ignored
        // Value lines are read later, from the key's block; here only the
        // lines a value continues onto are stepped over, exactly as that
        // reading will.
        m_blockHasValues = true;
        if (EndsInBackslash(text))
            ReadValueLine(m_lines, text, i, [](const std::u16string&, DWORD, std::vector<BYTE>) {});
    }
    CloseBlock(m_content.size());
}

void HiveReader::EndHeader(size_t end)
{
    m_header.text.assign(m_content.substr(0, end));
    m_header.bodyStart = end;
    m_inHeader = false;
}

void HiveReader::ReadKeyLine(std::string_view text, size_t i, size_t lineBegin)
{
    const size_t start = m_pendingBlank != std::string::npos ? m_pendingBlank : lineBegin;
    m_pendingBlank = std::string::npos;
    CloseBlock(start);
    m_current = nullptr;
    m_path.clear();
    size_t pos = i + 1;
    // A key line without its closing bracket is malformed: Wine drops the
    // key and the values under it.
    if (!Unescape(text, pos, ']', m_path))
        return;
    m_current = KeyOfPath(m_path);
    m_blockStart = start;
    if (!m_current->hasTime)
        ReadKeyTime(text, pos);
}

RegKey* HiveReader::KeyOfPath(const std::u16string& path)
{
    RegKey* key = &m_root;
    size_t depth = 0;
    size_t from = 0;
    while (from <= path.size()) {
        size_t sep = path.find(u'\\', from);
        if (sep == std::u16string::npos)
            sep = path.size();
        if (sep > from) {
            const std::u16string_view element(path.data() + from, sep - from);
            if (depth < m_previousPath.size() && m_previousKeys[depth]->parent == key &&
                std::u16string_view(m_previousPath[depth]) == element) {
                key = m_previousKeys[depth];
            } else {
                key = key->AddSubkey(std::u16string(element));
                m_previousPath.resize(depth);
                m_previousKeys.resize(depth);
                m_previousPath.emplace_back(element);
                m_previousKeys.push_back(key);
            }
            ++depth;
        }
        from = sep + 1;
    }
    m_previousPath.resize(depth);
    m_previousKeys.resize(depth);
    return key;
}

void HiveReader::ReadKeyTime(std::string_view text, size_t pos)
{
    pos = SkipBlanks(text, pos);
    uint64_t seconds = 0;
    bool digits = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        seconds = seconds * 10 + uint64_t(text[pos] - '0');
        ++pos;
        digits = true;
    }
    if (digits) {
        m_current->filetime = kUnixEpochAsFiletime + seconds * 10000000ull;
        m_current->hasTime = true;
    }
}

// A # line: #arch in the header (false for one Wine rejects), #time, #class
// and #link in a block; others are ignored, as Wine ignores them.
bool HiveReader::ReadOptionLine(std::string_view text, size_t i)
{
    if (m_inHeader) {
        if (StartsWith(text, i, "#arch=")) {
            m_header.arch.assign(text.substr(i + 6));
            if (m_header.arch != "win32" && m_header.arch != "win64")
                return false;
        }
        return true;
    }
    if (!m_current)
        return true;
    if (StartsWith(text, i, "#time=")) {
        uint64_t value = 0;
        bool digits = false;
        for (size_t p = i + 6; p < text.size() && HexValue(text[p]) >= 0; ++p) {
            value = (value << 4) | uint64_t(HexValue(text[p]));
            digits = true;
        }
        // #time wins over the key line's seconds.
        if (digits) {
            m_current->filetime = value;
            m_current->hasTime = true;
        }
    } else if (StartsWith(text, i, "#class=\"")) {
        size_t pos = i + 8;
        std::u16string keyClass;
        Unescape(text, pos, '"', keyClass);
        m_current->keyClass = keyClass;
        m_current->hasClass = true;
    } else if (text.substr(i) == "#link") {
        m_current->isLink = true;
    }
    return true;
}

void HiveReader::CloseBlock(size_t end)
{
    if (!m_current)
        return;
    const std::string_view block = m_content.substr(m_blockStart, end - m_blockStart);
    if (m_current->raw.empty() && !m_current->dirty) {
        m_current->raw = block;
        m_current->valuesPending = m_blockHasValues;
    } else {
        // A key the file names twice: its blocks are merged now, and
        // written merged (as Wine does) once the hive changes.
        ReadValuesOf(block, [&](const std::u16string& name, DWORD type, std::vector<BYTE> data) {
            m_current->SetValue(name, type, std::move(data));
        });
        m_current->dirty = true;
    }
    m_blockHasValues = false;
}

} // namespace

bool ReadHiveHeader(std::string_view content, HiveHeader& header)
{
    header = HiveHeader();
    RegKey unused;
    return HiveReader(content, header, unused).ReadHeader();
}

void ReadHiveBody(std::string_view content, size_t bodyStart, RegKey& root)
{
    HiveHeader header;
    header.bodyStart = bodyStart;
    HiveReader(content, header, root).ReadBody();
}

} // namespace posix_registry
