// The file format's reader: lines, key blocks, value lines, string and hex
// data, read as Wine's reader reads them.
#include "RegistryFile.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace posix_registry {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

size_t SkipBlanks(std::string_view s, size_t i)
{
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    return i;
}

// Appends the code point as UTF-16.
void AppendCodePoint(std::u16string& out, char32_t cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += char16_t(0xD800 + (cp >> 10));
        out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
        out += char16_t(cp);
    }
}

// Reads an escaped string from s[i] up to the first unescaped delimiter, which
// it consumes. Returns false when the line ends first.
bool Unescape(std::string_view s, size_t& i, char delimiter, std::u16string& out)
{
    while (i < s.size()) {
        // Most text is plain ASCII: copy a run of it at once.
        size_t run = i;
        while (run < s.size()) {
            const unsigned char r = static_cast<unsigned char>(s[run]);
            if (r == '\\' || r == static_cast<unsigned char>(delimiter) || r >= 0x80)
                break;
            ++run;
        }
        if (run > i) {
            const size_t old = out.size();
            out.resize(old + (run - i));
            for (size_t k = i; k < run; ++k)
                out[old + (k - i)] = char16_t(static_cast<unsigned char>(s[k]));
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == static_cast<unsigned char>(delimiter)) {
            ++i;
            return true;
        }
        if (c == '\\') {
            ++i;
            if (i >= s.size())
                return false;
            const char e = s[i];
            switch (e) {
            case 'a': out += u'\a'; ++i; continue;
            case 'b': out += u'\b'; ++i; continue;
            case 'e': out += char16_t(27); ++i; continue;
            case 'f': out += u'\f'; ++i; continue;
            case 'n': out += u'\n'; ++i; continue;
            case 'r': out += u'\r'; ++i; continue;
            case 't': out += u'\t'; ++i; continue;
            case 'v': out += u'\v'; ++i; continue;
            case 'x': {
                ++i;
                unsigned value = 0;
                int digits = 0;
                while (digits < 4 && i < s.size() && HexValue(s[i]) >= 0) {
                    value = value * 16 + unsigned(HexValue(s[i]));
                    ++i;
                    ++digits;
                }
                out += digits ? char16_t(value) : u'x';
                continue;
            }
            default:
                if (e >= '0' && e <= '7') {
                    unsigned value = 0;
                    int digits = 0;
                    while (digits < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') {
                        value = value * 8 + unsigned(s[i] - '0');
                        ++i;
                        ++digits;
                    }
                    out += char16_t(value & 0xFFFF);
                    continue;
                }
                out += char16_t(static_cast<unsigned char>(e));
                ++i;
                continue;
            }
        }
        if (c < 0x80) {
            out += char16_t(c);
            ++i;
            continue;
        }
        // Raw UTF-8, as Wine accepts it; bytes that do not form a character
        // are dropped.
        size_t need = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
        if (c >= 0xF5)
            need = 0;
        char32_t cp = need == 3 ? (c & 0x07) : need == 2 ? (c & 0x0F) : (c & 0x1F);
        size_t j = 1;
        for (; need && j <= need && i + j < s.size(); ++j) {
            const unsigned char t = static_cast<unsigned char>(s[i + j]);
            if ((t & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (need && j == need + 1) {
            AppendCodePoint(out, cp);
            i += need + 1;
        } else {
            i += 1;
        }
    }
    return false;
}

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

// Reads one file into a hive: the tree of its keys, each clean key's block
// as a view of the file's bytes; values are read later, when asked for.
class HiveReader {
public:
    HiveReader(Hive& hive, std::string_view content)
        : m_hive(hive), m_content(content), m_lines(content)
    {
    }

    // The lines before the first key block: the first line and #arch, as
    // Wine checks them. False for a file Wine rejects.
    bool ReadHeader();
    // The key blocks, into the hive's tree.
    void ReadBody();

private:
    void ReadKeyLine(std::string_view text, size_t i, size_t lineBegin);
    RegKey* KeyOfPath(const std::u16string& path);
    void ReadKeyTime(std::string_view text, size_t pos);
    bool ReadOptionLine(std::string_view text, size_t i);
    void EndHeader(size_t end);
    void CloseBlock(size_t end);

    Hive& m_hive;
    std::string_view m_content;
    LineReader m_lines;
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
    m_lines = LineReader(m_content, m_hive.m_bodyStart);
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
    m_hive.m_header.assign(m_content.substr(0, end));
    m_hive.m_bodyStart = end;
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
    RegKey* key = m_hive.m_root.get();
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
            m_hive.m_arch.assign(text.substr(i + 6));
            if (m_hive.m_arch != "win32" && m_hive.m_arch != "win64")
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

// Finds the blocks of the keys on one path by their key lines alone: raw
// bytes are compared with the wanted names, ASCII case folded, and only a
// line whose path could match is decoded. Wants plain names (no escapes in
// their spelling); gives up (Scan returns false) wherever the full reader
// could see the file differently, and the caller then uses the full tree.
class KeyLineScanner {
public:
    KeyLineScanner(const Hive& hive, RegKey& tree, const std::vector<std::u16string>& path)
        : m_content(*hive.m_content), m_from(hive.m_bodyStart), m_tree(tree)
    {
        for (const std::u16string& element : path)
            m_wanted.push_back(Fold(element));
    }

    // Plain printable ASCII without the brackets: the bytes of such a name
    // in a key line are the name itself, in some case.
    static bool Plain(const std::u16string& element)
    {
        for (char16_t unit : element)
            if (unit < 0x20 || unit >= 0x7F || unit == '[' || unit == ']')
                return false;
        return !element.empty();
    }

    bool Scan()
    {
        const char* data = m_content.data();
        const size_t size = m_content.size();
        size_t pos = m_from;
        while (pos < size) {
            if (!m_current) {
                // Outside the path's blocks only key lines matter: jump from
                // bracket to bracket, keeping those that open a line.
                const void* bracket = std::memchr(data + pos, '[', size - pos);
                if (!bracket)
                    break;
                const size_t at = size_t(static_cast<const char*>(bracket) - data);
                size_t lineBegin = at;
                while (lineBegin > m_from && IsBlank(data[lineBegin - 1]))
                    --lineBegin;
                if ((lineBegin > m_from && data[lineBegin - 1] != '\n') || PartsAtOnce(at + 1)) {
                    pos = at + 1;
                    continue;
                }
                pos = lineBegin;
            }
            // pos starts a line: a key line, or a line of the current block.
            const void* lf = std::memchr(data + pos, '\n', size - pos);
            const size_t next = lf ? size_t(static_cast<const char*>(lf) - data) + 1 : size;
            size_t end = lf ? next - 1 : size;
            if (end > pos && data[end - 1] == '\r')
                --end;
            const std::string_view text(data + pos, end - pos);
            const size_t i = SkipBlanks(text, 0);
            if (i < text.size()) {
                if (text[i] == '[') {
                    const bool follows = PreviousLineContinues(pos);
                    // A key line after a value that goes on: the full reader
                    // may take it as the value's last line.
                    if (follows && m_current)
                        return false;
                    if (!KeyLine(text, i, pos, follows))
                        return false;
                } else if (m_current) {
                    if (text[i] == '#' && text.substr(i) == "#link") {
                        if (PreviousLineContinues(pos))
                            return false;
                        m_current->isLink = true;
                    } else if (text[i] == '@' || text[i] == '"') {
                        m_current->valuesPending = true;
                    }
                }
            }
            pos = next;
        }
        CloseBlock(size);
        return m_unsureDepth <= m_sureDepth;
    }

private:
    // Whether the key line whose path starts at p surely parts from the
    // wanted path before it shows a key not yet known: the common case,
    // decided on the raw bytes without finding the line's end. False leaves
    // the line to KeyLine.
    bool PartsAtOnce(size_t p) const
    {
        const char* data = m_content.data();
        const size_t size = m_content.size();
        for (size_t depth = 0; depth < m_wanted.size(); ++depth) {
            const std::u16string& wanted = m_wanted[depth];
            size_t k = 0;
            for (; k < wanted.size() && p + k < size; ++k) {
                char c = data[p + k];
                if (c >= 'A' && c <= 'Z')
                    c = char(c + 32);
                if (char16_t(static_cast<unsigned char>(c)) != wanted[k])
                    break;
            }
            if (p + k >= size)
                return false;
            const unsigned char c = static_cast<unsigned char>(data[p + k]);
            const bool separator = c == '\\' && p + k + 1 < size && data[p + k + 1] == '\\';
            if (k == wanted.size() && (separator || c == ']')) {
                if (c == ']')
                    return false; // a block on the path
                p += k + 2;
                continue;
            }
            // The bytes part from the name here; they say so surely only when
            // the byte is plain (not an escape, not beyond ASCII, and the
            // element is not empty).
            if ((c == '\\' && !separator) || c >= 0x80 || c == '\n' || (k == 0 && separator))
                return false;
            return depth <= m_sureDepth;
        }
        // The line goes on below the wanted key (when its next element has a
        // plain first byte: an escape or a stray byte may decode to nothing)
        // and shows nothing new once the whole path is known.
        if (p >= size)
            return false;
        const unsigned char next = static_cast<unsigned char>(data[p]);
        return !m_wanted.empty() && m_wanted.size() <= m_sureDepth && next < 0x80 && next != '\\' &&
               next != ']' && next != '\n';
    }

    // Whether the line before the one at lineBegin ends in a backslash.
    bool PreviousLineContinues(size_t lineBegin) const
    {
        if (lineBegin <= m_from)
            return false;
        size_t p = lineBegin - 1; // its line feed
        while (p > m_from && (m_content[p - 1] == '\r' || IsBlank(m_content[p - 1])))
            --p;
        return p > m_from && m_content[p - 1] == '\\';
    }

    // Compares one raw element (bytes without escapes) with a wanted folded
    // name.
    static bool SameName(std::string_view raw, const std::u16string& folded)
    {
        if (raw.size() != folded.size())
            return false;
        for (size_t k = 0; k < raw.size(); ++k) {
            char c = raw[k];
            if (c >= 'A' && c <= 'Z')
                c = char(c + 32);
            if (char16_t(static_cast<unsigned char>(c)) != folded[k])
                return false;
        }
        return true;
    }

    bool KeyLine(std::string_view text, size_t i, size_t lineBegin, bool follows)
    {
        CloseBlock(lineBegin);
        m_current = nullptr;
        m_bounds.clear();
        // Element by element over the raw bytes, stopping as soon as the line
        // can show nothing new: most lines part from the path at once.
        size_t p = i + 1, count = 0;
        bool diverged = false;
        for (;;) {
            while (p + 1 < text.size() && text[p] == '\\' && text[p + 1] == '\\')
                p += 2; // separators; empty elements are skipped, as the reader skips them
            if (p >= text.size())
                return true; // no closing bracket: Wine drops the key, and so do we
            if (text[p] == ']')
                break;
            const size_t start = p;
            while (p < text.size() && text[p] != ']' && text[p] != '\\' && static_cast<unsigned char>(text[p]) < 0x80)
                ++p;
            if (p < text.size() && text[p] != ']' && !(text[p] == '\\' && p + 1 < text.size() && text[p + 1] == '\\')) {
                // An escape or a byte beyond ASCII: the line needs decoding,
                // unless it parted from the path already.
                if (diverged && m_bounds.size() <= m_sureDepth)
                    return true;
                return Decoded(text, i, lineBegin, follows);
            }
            if (!diverged && count < m_wanted.size() && SameName(text.substr(start, p - start), m_wanted[count])) {
                m_bounds.emplace_back(start, p - start);
            } else if (!diverged) {
                diverged = true;
                if (m_bounds.size() <= m_sureDepth)
                    return true; // shows no key of the path that is not known
            }
            ++count;
        }
        std::u16string spelling;
        return Matched(count, m_bounds.size(), lineBegin, follows, [&](size_t d) -> const std::u16string& {
            spelling.assign(text.begin() + long(m_bounds[d].first),
                            text.begin() + long(m_bounds[d].first + m_bounds[d].second));
            return spelling;
        });
    }

    // A key line with escapes or bytes beyond ASCII, decoded as the full
    // reader decodes it.
    bool Decoded(std::string_view text, size_t i, size_t lineBegin, bool follows)
    {
        std::u16string path;
        size_t pos = i + 1;
        if (!Unescape(text, pos, ']', path))
            return true; // malformed: dropped
        const std::vector<std::u16string> elements = SplitKeyPath(path);
        size_t matched = 0;
        while (matched < elements.size() && matched < m_wanted.size() && Fold(elements[matched]) == m_wanted[matched])
            ++matched;
        return Matched(elements.size(), matched, lineBegin, follows,
                       [&](size_t d) -> const std::u16string& { return elements[d]; });
    }

    // A key line of count elements, the first matched of which are the
    // path's (spelling(d) spells them): the keys it shows on the path are
    // added; when it is the block of one of them, that block is read.
    template <typename Spelling>
    bool Matched(size_t count, size_t matched, size_t lineBegin, bool follows, Spelling&& spelling)
    {
        if (count == 0)
            return false; // the root's own block: left to the full reader
        if (matched == 0)
            return true;
        if (follows) {
            // The full reader may take this line as a value's last line: it
            // may not count, unless other lines show the same keys.
            if (matched == count)
                return false;
            m_unsureDepth = std::max(m_unsureDepth, matched);
            return true;
        }
        RegKey* key = &m_tree;
        for (size_t d = 0; d < matched; ++d)
            key = key->AddSubkey(spelling(d));
        m_sureDepth = std::max(m_sureDepth, matched);
        if (matched == count) {
            // This line is the block of a key on the path.
            if (!m_seen.insert(key).second)
                return false; // named twice: the full reader merges the blocks
            m_current = key;
            m_blockStart = lineBegin;
        }
        return true;
    }

    void CloseBlock(size_t end)
    {
        if (m_current)
            m_current->raw = m_content.substr(m_blockStart, end - m_blockStart);
    }

    std::string_view m_content;
    size_t m_from;
    RegKey& m_tree;
    std::vector<std::u16string> m_wanted;
    RegKey* m_current = nullptr;
    size_t m_blockStart = 0;
    std::set<const RegKey*> m_seen;
    std::vector<std::pair<size_t, size_t>> m_bounds; // matched raw elements

    // How deep along the path lines surely read as key lines reach, and
    // lines that may not.
    size_t m_sureDepth = 0;
    size_t m_unsureDepth = 0;
};

namespace {

// Adds the keys of a scan (a chain along one path) to the tree of earlier
// scans; a key already there came from the same file and stays.
void MergeChain(RegKey& tree, const RegKey& chain)
{
    RegKey* into = &tree;
    for (const RegKey* from = &chain; !from->subkeys.empty();) {
        from = from->subkeys.front().get();
        RegKey* existing = into->FindSubkey(from->folded);
        if (!existing) {
            existing = into->AddSubkey(from->name);
            existing->raw = from->raw;
            existing->isLink = from->isLink;
            existing->valuesPending = from->valuesPending;
        }
        into = existing;
    }
}

} // namespace

const RegKey* Hive::Find(const std::vector<std::u16string>& path) const
{
    const RegKey* key = &Cover(path);
    for (const std::u16string& element : path)
        if (!(key = key->FindSubkey(Fold(element))))
            return nullptr;
    return key;
}

const RegKey& Hive::Cover(const std::vector<std::u16string>& path) const
{
    {
        std::lock_guard<std::mutex> lock(m_lazy);
        if (!m_treeBuilt) {
            std::u16string joined;
            bool plain = true;
            for (const std::u16string& element : path) {
                plain = plain && KeyLineScanner::Plain(element);
                joined += Fold(element) + u'\\';
            }
            if (plain && m_covered.count(joined))
                return *m_partial;
            if (plain) {
                if (!m_partial)
                    m_partial = std::make_unique<RegKey>();
                // A scan that gives up may leave keys of its own in the
                // partial tree; they are whole keys of the file all the same,
                // but the path is not marked as covered.
                auto scratch = std::make_unique<RegKey>();
                KeyLineScanner scanner(*this, *scratch, path);
                if (scanner.Scan()) {
                    MergeChain(*m_partial, *scratch);
                    m_covered.insert(joined);
                    return *m_partial;
                }
            }
        }
    }
    return Root();
}

bool Hive::Parse(std::string file)
{
    std::lock_guard<std::mutex> lock(m_lazy);
    m_root = std::make_unique<RegKey>();
    m_partial.reset();
    m_covered.clear();
    m_arch.clear();
    m_header.clear();
    m_bodyStart = 0;
    m_content = std::make_unique<const std::string>(std::move(file));
    HiveReader reader(*this, *m_content);
    m_valid = reader.ReadHeader();
    m_treeBuilt = !m_valid;
    if (!m_valid)
        m_root = std::make_unique<RegKey>();
    return m_valid;
}

void Hive::BuildTree() const
{
    std::lock_guard<std::mutex> lock(m_lazy);
    if (m_treeBuilt)
        return;
    Hive& self = const_cast<Hive&>(*this);
    HiveReader reader(self, *m_content);
    reader.ReadBody();
    m_treeBuilt = true;
}

bool Hive::TreeBuilt() const
{
    std::lock_guard<std::mutex> lock(m_lazy);
    return m_treeBuilt;
}

RegKey& Hive::Root()
{
    BuildTree();
    return *m_root;
}

const RegKey& Hive::Root() const
{
    BuildTree();
    return *m_root;
}

} // namespace posix_registry
