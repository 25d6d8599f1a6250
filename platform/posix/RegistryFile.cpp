// The Wine registry file format: parsing and writing a hive. Part of the POSIX
// layer; knows nothing of utility/ or app/.
//
// Map of this file:
//  - names: the case fold of the server;
//  - RegKey: the tree, with values and subkeys kept sorted as Wine sorts them;
//  - reading: lines, key blocks, value lines, string and hex data;
//  - writing: clean keys as their bytes, changed keys as Wine writes them.
#include "RegistryFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace posix_registry {

namespace {

struct FoldPair {
    char16_t unit;
    char16_t lower;
};
const FoldPair kFoldTable[] = {
#include "CaseFoldTable.inc"
};

const uint64_t kUnixEpochAsFiletime = 116444736000000000ull;

uint64_t FiletimeNow()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpochAsFiletime + uint64_t(now.tv_sec) * 10000000ull + uint64_t(now.tv_nsec) / 100;
}

const char* RootComment(HiveKind kind)
{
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

size_t SkipBlanks(const std::string& s, size_t i)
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
bool Unescape(const std::string& s, size_t& i, char delimiter, std::u16string& out)
{
    while (i < s.size()) {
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

// The key lines of the file, with the offsets of each line.
struct Line {
    size_t begin;  // first byte
    size_t end;    // one past the last byte of the line's text (CR and LF excluded)
    size_t next;   // first byte of the next line
};

std::vector<Line> SplitLines(const std::string& content)
{
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t lf = content.find('\n', pos);
        const size_t next = lf == std::string::npos ? content.size() : lf + 1;
        size_t end = lf == std::string::npos ? content.size() : lf;
        if (end > pos && content[end - 1] == '\r')
            --end;
        lines.push_back({pos, end, next});
        pos = next;
    }
    return lines;
}

// Parses "hex:" items from text[i]; continues over following lines while a
// line ends in a backslash. Returns false for malformed data.
bool ParseHex(const std::string& content, const std::vector<Line>& lines, size_t& lineIndex,
              std::string text, size_t i, std::vector<BYTE>& out)
{
    for (;;) {
        i = SkipBlanks(text, i);
        if (i >= text.size())
            return true;
        if (text[i] == '\\') {
            i = SkipBlanks(text, i + 1);
            if (i < text.size())
                return false;
            if (lineIndex + 1 >= lines.size())
                return true;
            ++lineIndex;
            const Line& l = lines[lineIndex];
            text = content.substr(l.begin, l.end - l.begin);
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

bool StartsWith(const std::string& s, size_t i, const char* prefix)
{
    return s.compare(i, std::strlen(prefix), prefix) == 0;
}

// Parses the data part of a value line; false when malformed.
bool ParseData(const std::string& content, const std::vector<Line>& lines, size_t& lineIndex,
               const std::string& text, size_t i, DWORD& type, std::vector<BYTE>& data)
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
        return ParseHex(content, lines, lineIndex, text, i + 4, data);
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
        return ParseHex(content, lines, lineIndex, text, p + 2, data);
    }
    return false;
}

// ---- writing ---------------------------------------------------------------

void AppendHexByte(std::string& out, BYTE b)
{
    static const char digits[] = "0123456789abcdef";
    out += digits[b >> 4];
    out += digits[b & 15];
}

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
    if (type == REG_DWORD && value.data.size() == 4) {
        char text[16];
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
        if (i + 1 < value.data.size()) {
            line += ',';
            ++column;
            if (column > 76) {
                line += "\\\n  ";
                column = 2;
            }
        }
    }
    out += line + "\n";
}

bool WineWritesKey(const RegKey& key)
{
    return !key.values.empty() || key.subkeys.empty() || key.hasClass || key.isLink;
}

void AppendKeyBlock(std::string& out, const RegKey& key)
{
    char text[64];
    const uint32_t unixSeconds = uint32_t((key.filetime - kUnixEpochAsFiletime) / 10000000ull);
    out += "\n[" + KeyPathText(key) + "] ";
    std::snprintf(text, sizeof text, "%u\n#time=", unixSeconds);
    out += text;
    const uint32_t high = uint32_t(key.filetime >> 32);
    const uint32_t low = uint32_t(key.filetime);
    if (high)
        std::snprintf(text, sizeof text, "%x%08x\n", high, low);
    else
        std::snprintf(text, sizeof text, "%x\n", low);
    out += text;
    if (key.hasClass)
        out += "#class=\"" + Escape(key.keyClass, false) + "\"\n";
    if (key.isLink)
        out += "#link\n";
    for (const RegValue& value : key.values)
        AppendValue(out, value);
}

void AppendTree(std::string& out, const RegKey& key)
{
    if (!key.dirty) {
        if (!key.raw.empty()) {
            if (!out.empty() && out.back() != '\n')
                out += '\n';
            out += key.raw;
        }
    } else if (WineWritesKey(key)) {
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        AppendKeyBlock(out, key);
    }
    for (const auto& child : key.subkeys)
        AppendTree(out, *child);
}

const std::u16string& Folded(const RegValue& v) { return v.folded; }
const std::u16string& Folded(const std::unique_ptr<RegKey>& k) { return k->folded; }

template <typename T>
typename std::vector<T>::const_iterator LowerBound(const std::vector<T>& items,
                                                   const std::u16string& folded)
{
    return std::lower_bound(items.begin(), items.end(), folded,
                            [](const T& item, const std::u16string& f) {
                                return Folded(item) < f;
                            });
}

} // namespace

char16_t FoldUnit(char16_t unit)
{
    if (unit < 0x80)
        return unit >= 'A' && unit <= 'Z' ? char16_t(unit + 32) : unit;
    const FoldPair* end = kFoldTable + sizeof kFoldTable / sizeof kFoldTable[0];
    const FoldPair* it = std::lower_bound(kFoldTable, end, unit,
                                          [](const FoldPair& p, char16_t u) { return p.unit < u; });
    return it != end && it->unit == unit ? it->lower : unit;
}

std::u16string Fold(const std::u16string& name)
{
    std::u16string folded(name);
    for (char16_t& unit : folded)
        unit = FoldUnit(unit);
    return folded;
}

std::vector<std::u16string> SplitKeyPath(const std::u16string& path)
{
    std::vector<std::u16string> elements;
    size_t from = 0;
    while (from <= path.size()) {
        size_t sep = path.find(u'\\', from);
        if (sep == std::u16string::npos)
            sep = path.size();
        if (sep > from)
            elements.push_back(path.substr(from, sep - from));
        from = sep + 1;
    }
    return elements;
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

// ---- RegKey ----------------------------------------------------------------

RegKey* RegKey::FindSubkey(const std::u16string& foldedName) const
{
    auto it = LowerBound(subkeys, foldedName);
    return it != subkeys.end() && (*it)->folded == foldedName ? it->get() : nullptr;
}

RegKey* RegKey::AddSubkey(const std::u16string& spelling)
{
    const std::u16string folded = Fold(spelling);
    auto it = LowerBound(subkeys, folded);
    if (it != subkeys.end() && (*it)->folded == folded)
        return it->get();
    auto key = std::make_unique<RegKey>();
    key->name = spelling;
    key->folded = folded;
    key->parent = this;
    RegKey* raw = key.get();
    subkeys.insert(subkeys.begin() + (it - subkeys.begin()), std::move(key));
    return raw;
}

void RegKey::RemoveSubkey(const RegKey* child)
{
    auto it = LowerBound(subkeys, child->folded);
    if (it != subkeys.end() && it->get() == child)
        subkeys.erase(subkeys.begin() + (it - subkeys.begin()));
}

RegValue* RegKey::FindValue(const std::u16string& foldedName)
{
    auto it = LowerBound(values, foldedName);
    return it != values.end() && it->folded == foldedName
               ? &values[size_t(it - values.begin())]
               : nullptr;
}

const RegValue* RegKey::FindValue(const std::u16string& foldedName) const
{
    return const_cast<RegKey*>(this)->FindValue(foldedName);
}

RegValue& RegKey::SetValue(const std::u16string& spelling, DWORD type, std::vector<BYTE> data)
{
    const std::u16string folded = Fold(spelling);
    auto it = LowerBound(values, folded);
    const size_t index = size_t(it - values.begin());
    if (it == values.end() || it->folded != folded) {
        RegValue value;
        value.name = spelling;
        value.folded = folded;
        values.insert(values.begin() + index, std::move(value));
    }
    RegValue& value = values[index];
    value.type = type;
    value.data = std::move(data);
    return value;
}

bool RegKey::DeleteValue(const std::u16string& foldedName)
{
    auto it = LowerBound(values, foldedName);
    if (it == values.end() || it->folded != foldedName)
        return false;
    values.erase(values.begin() + (it - values.begin()));
    return true;
}

std::vector<std::u16string> RegKey::Path() const
{
    std::vector<std::u16string> path;
    for (const RegKey* key = this; key->parent; key = key->parent)
        path.push_back(key->name);
    std::reverse(path.begin(), path.end());
    return path;
}

// ---- Hive --------------------------------------------------------------------

Hive::Hive(HiveKind kind) : m_kind(kind), m_root(std::make_unique<RegKey>()) {}

void Hive::Touch(RegKey& key)
{
    key.dirty = true;
    key.filetime = FiletimeNow();
    key.hasTime = true;
}

void Hive::StartEmpty(const char* arch)
{
    m_valid = true;
    m_arch = arch;
    m_header = std::string("WINE REGISTRY Version 2\n") + RootComment(m_kind) + "\n\n#arch=" +
               arch + "\n";
    m_root = std::make_unique<RegKey>();
}

bool Hive::Parse(const std::string& content)
{
    m_root = std::make_unique<RegKey>();
    m_arch.clear();
    m_header.clear();
    m_valid = false;
    const std::vector<Line> lines = SplitLines(content);
    if (lines.empty() ||
        content.compare(lines[0].begin, lines[0].end - lines[0].begin, "WINE REGISTRY Version 2") !=
            0 ||
        lines[0].end - lines[0].begin != 23)
        return false;

    RegKey* current = nullptr;
    // Where the current block's bytes begin: its key line, or the blank lines
    // just before it.
    size_t blockStart = std::string::npos;
    size_t pendingBlank = std::string::npos;
    auto closeBlock = [&](size_t end) {
        if (current && blockStart != std::string::npos)
            current->raw.append(content, blockStart, end - blockStart);
    };

    for (size_t index = 1; index < lines.size(); ++index) {
        const Line& line = lines[index];
        const std::string text = content.substr(line.begin, line.end - line.begin);
        const size_t i = SkipBlanks(text, 0);
        if (i >= text.size()) {
            if (pendingBlank == std::string::npos)
                pendingBlank = line.begin;
            continue;
        }
        if (text[i] == '[') {
            const size_t start = pendingBlank != std::string::npos ? pendingBlank : line.begin;
            if (current)
                closeBlock(start);
            else
                m_header = content.substr(0, start);
            std::u16string path;
            size_t pos = i + 1;
            Unescape(text, pos, ']', path);
            RegKey* key = m_root.get();
            for (const std::u16string& element : SplitKeyPath(path))
                key = key->AddSubkey(element);
            current = key;
            blockStart = start;
            if (!current->hasTime) {
                pos = SkipBlanks(text, pos);
                uint64_t seconds = 0;
                bool digits = false;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    seconds = seconds * 10 + uint64_t(text[pos] - '0');
                    ++pos;
                    digits = true;
                }
                if (digits) {
                    current->filetime = kUnixEpochAsFiletime + seconds * 10000000ull;
                    current->hasTime = true;
                }
            }
            pendingBlank = std::string::npos;
            continue;
        }
        pendingBlank = std::string::npos;
        if (text[i] == ';')
            continue;
        if (text[i] == '#') {
            if (!current) {
                if (StartsWith(text, i, "#arch=")) {
                    m_arch = text.substr(i + 6);
                    if (m_arch != "win32" && m_arch != "win64") {
                        m_root = std::make_unique<RegKey>();
                        return false;
                    }
                }
            } else if (StartsWith(text, i, "#time=")) {
                uint64_t value = 0;
                bool digits = false;
                for (size_t p = i + 6; p < text.size() && HexValue(text[p]) >= 0; ++p) {
                    value = (value << 4) | uint64_t(HexValue(text[p]));
                    digits = true;
                }
                // #time wins over the key line's seconds.
                if (digits) {
                    current->filetime = value;
                    current->hasTime = true;
                }
            } else if (StartsWith(text, i, "#class=\"")) {
                size_t pos = i + 8;
                std::u16string keyClass;
                Unescape(text, pos, '"', keyClass);
                current->keyClass = keyClass;
                current->hasClass = true;
            } else if (text.compare(i, std::string::npos, "#link") == 0) {
                current->isLink = true;
            }
            continue;
        }
        if (!current || (text[i] != '@' && text[i] != '"'))
            continue; // a value without key, or unrecognised input: ignored
        std::u16string name;
        size_t pos = i + 1;
        if (text[i] == '"' && !Unescape(text, pos, '"', name))
            continue;
        pos = SkipBlanks(text, pos);
        if (pos >= text.size() || text[pos] != '=')
            continue;
        pos = SkipBlanks(text, pos + 1);
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
        if (!ParseData(content, lines, index, text, pos, type, data)) {
            // Wine keeps a malformed value's name, as REG_NONE without data.
            type = REG_NONE;
            data.clear();
        }
        current->SetValue(name, type, std::move(data));
    }
    if (current)
        closeBlock(content.size());
    else
        m_header = content;
    m_valid = true;
    return true;
}

std::string Hive::Serialize() const
{
    std::string out = m_header;
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    AppendTree(out, *m_root);
    return out;
}

} // namespace posix_registry
