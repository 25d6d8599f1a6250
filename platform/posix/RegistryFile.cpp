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
#include <string_view>

namespace posix_registry {

namespace {

// FoldUnit finds entries by binary search over unit, so the table has to stay in ascending order
// of unit.
struct FoldPair {
    char16_t unit;
    char16_t lower;
};
const FoldPair kFoldTable[] = {
#include "CaseFoldTable.inc"
};

// The Unix epoch on the FILETIME scale: 11644473600 seconds from 1601 to 1970, times 10000000
// ticks of 100 ns.
const uint64_t kUnixEpochAsFiletime = 116444736000000000ull;

// Adds the wall clock to the epoch offset in 100 ns ticks: 1 second and 250 ns past 1970 add
// 10000000 + 2, the remainder being dropped.
uint64_t FiletimeNow()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpochAsFiletime + uint64_t(now.tv_sec) * 10000000ull + uint64_t(now.tv_nsec) / 100;
}

// The four backslashes of each literal are two in the file, which is one backslash escaped as in a
// key line.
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

// Callers use the -1 both to find the end of a number and to refuse a character, so it must stay
// below every digit value.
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
    // Beyond the first 0x10000 code points a surrogate pair is needed. U+1F600 leaves 0xF600: the
    // upper ten bits 0x3D give D83D, the lower ten 0x200 give DE00.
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
    // Each pass moves i forward or returns, so the loop ends. On success i stands just past the
    // delimiter, where callers go on parsing.
    while (i < s.size()) {
        // Most text is plain ASCII: copy a run of it at once.
        size_t run = i;
        while (run < s.size()) {
            const unsigned char r = static_cast<unsigned char>(s[run]);
            if (r == '\\' || r == static_cast<unsigned char>(delimiter) || r >= 0x80)
                break;
            ++run;
        }
        // An empty run means that the byte at i is the delimiter, a backslash or non-ASCII, and
        // the code below deals with it.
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
            // A backslash as the last character of the line escapes nothing, and the delimiter can
            // no longer come.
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
                // At most four hex digits belong to the escape, which is what lets Escape pad to
                // four: \x00e91 reads as U+00E9 and then the character 1. With no digit at all the
                // result is the letter x.
                while (digits < 4 && i < s.size() && HexValue(s[i]) >= 0) {
                    value = value * 16 + unsigned(HexValue(s[i]));
                    ++i;
                    ++digits;
                }
                out += digits ? char16_t(value) : u'x';
                continue;
            }
            default:
                // One to three octal digits, so \101 is 65, the letter A. A null inside a string
                // comes back this way from \0, which keeps the separators of REG_MULTI_SZ.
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
                // Any other escaped character stands for itself: this undoes the escaping of
                // backslashes, quotes and brackets.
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
        // Bytes from F5 up passed the c >= 0xE0 test above and got a need of 2, although no UTF-8
        // character starts with them.
        if (c >= 0xF5)
            need = 0;
        // The lead byte's own payload bits: three, four or five of them for two-, one- or
        // three-byte tails respectively taken from need 3, 2 and 1.
        char32_t cp = need == 3 ? (c & 0x07) : need == 2 ? (c & 0x0F) : (c & 0x1F);
        size_t j = 1;
        // j reaches need + 1 only if every continuation byte was there. E2 82 AC goes from 2 to
        // 0x82 to 0x20AC, the euro sign.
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
            // Only one byte is dropped, so that a delimiter or a good character right after a
            // broken sequence is still seen.
            i += 1;
        }
    }
    return false;
}

// Writes the low byte first whatever the host's byte order, as registry data holds UTF-16LE: the
// letter A with terminator becomes 41 00 00 00.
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
    // Keeps only a view, so the content must outlive the reader and the texts it hands out.
    explicit LineReader(std::string_view content) : m_content(content) {}

    // begin is the line's offset in the content, which Parse uses to cut key blocks. A last line
    // without a line feed is still returned, and a final line feed makes no extra empty line.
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
    size_t m_pos = 0;
};

// Parses "hex:" items from text[i]; continues over following lines while a
// line ends in a backslash. Returns false for malformed data.
bool ParseHex(LineReader& reader, std::string_view text, size_t i, std::vector<BYTE>& out)
{
    // Each pass takes one byte with its comma, or one step onto a continuation line.
    for (;;) {
        i = SkipBlanks(text, i);
        // Running out of text here is a good end, so "hex:" with nothing behind it is a value of
        // zero bytes.
        if (i >= text.size())
            return true;
        // Only blanks may follow the continuation backslash. The next line then replaces text, and
        // the caller's reader has moved past it.
        if (text[i] == '\\') {
            i = SkipBlanks(text, i + 1);
            if (i < text.size())
                return false;
            size_t begin;
            // If the input ends after a backslash, the bytes read so far stand.
            if (!reader.Next(text, begin))
                return true;
            i = 0;
            continue;
        }
        if (HexValue(text[i]) < 0)
            return false;
        unsigned value = 0;
        // The limit is on the number, not its digits: 0ff is 255, while 100 makes the data
        // malformed.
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
        // A backslash straight after a byte, without a comma, is left for the next pass to handle
        // as a continuation.
        if (text[i] != '\\')
            return false;
    }
}

bool StartsWith(std::string_view s, size_t i, std::string_view prefix)
{
    // substr throws when the position is past the end, so the range test has to come first.
    return i <= s.size() && s.substr(i, prefix.size()) == prefix;
}

// Parses the data part of a value line; false when malformed.
bool ParseData(LineReader& reader, std::string_view text, size_t i, DWORD& type,
               std::vector<BYTE>& data)
{
    // npos means that the data is not in quotes; otherwise this is the index just past the opening
    // quote, hence the prefix lengths 1, 5 and 8.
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
        // The file leaves out the final null of a string, and it is put back here. AppendValue
        // strips the same one again.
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
        // Stored low byte first, so dword:00000102 becomes 02 01 00 00. Without digits the value
        // is 0.
        data = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
        return true;
    }
    if (StartsWith(text, i, "hex:")) {
        type = REG_BINARY;
        return ParseHex(reader, text, i + 4, data);
    }
    if (StartsWith(text, i, "hex(")) {
        // The number in brackets is the value type in hex: hex(b): means type 11. Types without a
        // text form of their own pass through unchanged.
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
    // text[i] must exist: both callers skip blank lines before they call.
    if (text[i] != '@' && text[i] != '"')
        return false;
    // After @ the name stays empty, which is how the key's default value is stored and looked up.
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
    // Hex data that breaks on a continuation line has already moved the reader, so reading resumes
    // after the broken line.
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
void ReadBlockValues(std::string_view block, Store&& store)
{
    // The block also holds its key line, # lines and comments; they start with neither @ nor a
    // quote, so ReadValueLine turns them down.
    LineReader reader(block);
    std::string_view text;
    size_t begin;
    while (reader.Next(text, begin)) {
        const size_t i = SkipBlanks(text, 0);
        if (i < text.size())
            ReadValueLine(reader, text, i, store);
    }
}

// A cheap test that spares Parse the full reading of most value lines. It may also be true for a
// quoted string, which does no harm, as ReadValueLine then reads no further line.
bool EndsInBackslash(std::string_view text)
{
    size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    return end > 0 && text[end - 1] == '\\';
}

// ---- writing ---------------------------------------------------------------

void AppendHexByte(std::string& out, BYTE b)
{
    static const char digits[] = "0123456789abcdef";
    out += digits[b >> 4];
    out += digits[b & 15];
}

// The separators are doubled by hand because Escape sees only the single names: Software and Wine
// give Software\\Wine, which Unescape turns back into one backslash.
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

// Only whole units that end in a null can go in quotes, because reading adds a null of its own.
// Other string data is written as hex with its type, so its exact bytes survive.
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
        // The bound i + 2 leaves out the final null: 41 00 00 00 gives one unit, and a lone
        // terminator gives an empty string. Nulls further inside stay and are escaped.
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
    // A REG_DWORD of another length falls through to hex(4):, which keeps its bytes as they are.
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
    // A byte and its comma take three columns. After the 8 characters of "a"=hex: the 23rd comma
    // reaches column 77 and breaks the line; continuation lines start at column 2 and break after
    // 25 bytes.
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

// A key with subkeys but no values, class or link needs no block: the paths of its subkeys make it
// again on reading. A key without subkeys must have one, or it would be lost.
bool WineWritesKey(const RegKey& key)
{
    return !key.Values().empty() || key.subkeys.empty() || key.hasClass || key.isLink;
}

// The block starts with an empty line, which Parse counts as part of the block that follows it.
void AppendKeyBlock(std::string& out, const RegKey& key)
{
    char text[64];
    // The key line carries whole seconds only; the #time line below keeps the full precision and
    // takes precedence on reading.
    const uint32_t unixSeconds = uint32_t((key.filetime - kUnixEpochAsFiletime) / 10000000ull);
    out += "\n[" + KeyPathText(key) + "] ";
    std::snprintf(text, sizeof text, "%u\n#time=", unixSeconds);
    out += text;
    const uint32_t high = uint32_t(key.filetime >> 32);
    const uint32_t low = uint32_t(key.filetime);
    // The low half is padded to eight digits only behind a high half: high 1 and low 5 give
    // 100000005, which would otherwise read back as 0x15.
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
    // The last run of clean blocks is still pending when the tree ends, so the output is complete
    // only after the writer is destroyed.
    ~TreeWriter() { Flush(); }
    // A copy would hold the same pending run and append it a second time.
    TreeWriter(const TreeWriter&) = delete;
    TreeWriter& operator=(const TreeWriter&) = delete;

    void Raw(std::string_view block)
    {
        // Compares addresses: a block that begins where the run ends only lengthens the view. This
        // needs all raw views to point into one buffer, the hive's m_content.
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
        // The caller appends to the returned string directly, so the pending run must be written
        // first or the blocks would change order.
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
        Flush();
        // The last block of a file may lack its line feed; without one here, the next key line
        // would be glued to its last value.
        if (!m_out.empty() && m_out.back() != '\n')
            m_out += '\n';
    }

    std::string& m_out;
    std::string_view m_run;
};

void AppendTree(TreeWriter& writer, const RegKey& key)
{
    // A clean key with no raw bytes was only implied by the path of a subkey, and writes nothing.
    // Subkeys are visited in any case, since a clean key can have changed ones below it.
    if (!key.dirty) {
        if (!key.raw.empty())
            writer.Raw(key.raw);
    } else if (WineWritesKey(key)) {
        AppendKeyBlock(writer.Fresh(), key);
    }
    for (const auto& child : key.subkeys)
        AppendTree(writer, *child);
}

const std::u16string& Folded(const RegValue& v) { return v.folded; }
const std::u16string& Folded(const std::unique_ptr<RegKey>& k) { return k->folded; }

template <typename T>
typename std::vector<T>::const_iterator LowerBound(const std::vector<T>& items,
                                                   const std::u16string& folded)
{
    // Gives the first item not below folded, by plain comparison of UTF-16 units. That may be a
    // different item or the end, so callers still compare the names.
    return std::lower_bound(items.begin(), items.end(), folded,
                            [](const T& item, const std::u16string& f) {
                                return Folded(item) < f;
                            });
}

} // namespace

char16_t FoldUnit(char16_t unit)
{
    // ASCII is folded without the table; any other unit that has no entry stands for itself.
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

// The counterpart of Unescape. Each unit is escaped by itself, so even half a surrogate pair
// survives writing and reading.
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
            // Three octal digits when an octal digit follows: unit 1 before the character 2 is
            // written \0012. The short form \12 would be read as a line feed.
            default:
                std::snprintf(buffer, sizeof buffer,
                              hasNext && next >= '0' && next <= '7' ? "\\%03o" : "\\%o", unsigned(u));
                out += buffer;
            }
        } else if (u == '\\') {
            out += "\\\\";
        } else if (keyName ? (u == '[' || u == ']') : u == '"') {
            // Only what would end the text early is escaped: brackets in a key line, quotes in a
            // quoted string. The other kind is written plainly.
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
    // The name must already be folded by the caller; an unfolded one just finds nothing.
    auto it = LowerBound(subkeys, foldedName);
    return it != subkeys.end() && (*it)->folded == foldedName ? it->get() : nullptr;
}

// Returns the existing key, with its first spelling, if the folded name is taken. It marks nothing
// as changed: a caller that edits the hive has to call Hive::Touch, as Walk does.
RegKey* RegKey::AddSubkey(const std::u16string& spelling)
{
    const std::u16string folded = Fold(spelling);
    // Files list subkeys in order: a new one usually goes last.
    auto it = !subkeys.empty() && subkeys.back()->folded < folded ? subkeys.end()
                                                                 : LowerBound(subkeys, folded);
    if (it != subkeys.end() && (*it)->folded == folded)
        return it->get();
    // Keys live on the heap behind unique_ptr, so their addresses hold when the vector grows. The
    // parent links, and the key pointers Parse remembers, depend on that.
    auto key = std::make_unique<RegKey>();
    key->name = spelling;
    key->folded = folded;
    key->parent = this;
    RegKey* raw = key.get();
    subkeys.insert(subkeys.begin() + (it - subkeys.begin()), std::move(key));
    return raw;
}

// Destroys the child and everything below it, so the caller must take what it needs, such as the
// path and parent, beforehand.
void RegKey::RemoveSubkey(const RegKey* child)
{
    auto it = LowerBound(subkeys, child->folded);
    if (it != subkeys.end() && it->get() == child)
        subkeys.erase(subkeys.begin() + (it - subkeys.begin()));
}

RegValue* RegKey::FindValue(const std::u16string& foldedName)
{
    // The returned pointer goes into the vector, and holds only until a value is added or removed.
    ReadPendingValues();
    auto it = LowerBound(m_values, foldedName);
    return it != m_values.end() && it->folded == foldedName
               ? &m_values[size_t(it - m_values.begin())]
               : nullptr;
}

const std::vector<RegValue>& RegKey::Values() const
{
    ReadPendingValues();
    return m_values;
}

const RegValue* RegKey::FindValue(const std::u16string& foldedName) const
{
    return const_cast<RegKey*>(this)->FindValue(foldedName);
}

void RegKey::ReadPendingValues() const
{
    // Even const lookups may load the values, so call_once lets one thread do it while others
    // wait. The text comes from raw, which must still be valid then.
    std::call_once(m_valuesRead, [this] {
        if (!valuesPending)
            return;
        RegKey& self = const_cast<RegKey&>(*this);
        ReadBlockValues(raw, [&](const std::u16string& name, DWORD type, std::vector<BYTE> data) {
            // StoreValue and not SetValue: SetValue would enter the same call_once again from
            // inside it and hang.
            self.StoreValue(name, type, std::move(data));
        });
        self.valuesPending = false;
    });
}

RegValue& RegKey::SetValue(const std::u16string& spelling, DWORD type, std::vector<BYTE> data)
{
    // The values from the file must be in place first; loaded later, they would overwrite the new
    // one.
    ReadPendingValues();
    return StoreValue(spelling, type, std::move(data));
}

RegValue& RegKey::StoreValue(const std::u16string& spelling, DWORD type, std::vector<BYTE> data)
{
    std::u16string folded = Fold(spelling);
    auto it = !m_values.empty() && m_values.back().folded < folded ? m_values.end()
                                                                 : LowerBound(m_values, folded);
    // Kept as an index because the insert below may invalidate the iterator.
    const size_t index = size_t(it - m_values.begin());
    // A value already there keeps its spelling and place and gets the new type and data. So when a
    // block names a value twice, the last line wins.
    if (it == m_values.end() || it->folded != folded) {
        RegValue value;
        value.name = spelling;
        value.folded = std::move(folded);
        m_values.insert(m_values.begin() + index, std::move(value));
    }
    RegValue& value = m_values[index];
    value.type = type;
    value.data = std::move(data);
    return value;
}

bool RegKey::DeleteValue(const std::u16string& foldedName)
{
    ReadPendingValues();
    auto it = LowerBound(m_values, foldedName);
    if (it == m_values.end() || it->folded != foldedName)
        return false;
    m_values.erase(m_values.begin() + (it - m_values.begin()));
    return true;
}

std::vector<std::u16string> RegKey::Path() const
{
    std::vector<std::u16string> path;
    // The root has no parent and adds no name, so its own path is empty.
    for (const RegKey* key = this; key->parent; key = key->parent)
        path.push_back(key->name);
    std::reverse(path.begin(), path.end());
    return path;
}

// ---- Hive --------------------------------------------------------------------

Hive::Hive(HiveKind kind) : m_kind(kind), m_root(std::make_unique<RegKey>()) {}

// dirty has the key's block written anew, while changed tells Serialize that the hive differs from
// the file at all. Parse sets dirty alone for a key named twice, which by itself causes no
// rewriting.
void Hive::Touch(RegKey& key)
{
    key.dirty = true;
    key.changed = true;
    key.filetime = FiletimeNow();
    key.hasTime = true;
}

// arch has to be win32 or win64, or Parse would refuse the file made from this header. With no
// m_content, Serialize builds its output from the header and the tree.
void Hive::StartEmpty(const char* arch)
{
    m_content.reset();
    m_valid = true;
    m_arch = arch;
    m_header = std::string("WINE REGISTRY Version 2\n") + RootComment(m_kind) + "\n\n#arch=" +
               arch + "\n";
    m_root = std::make_unique<RegKey>();
}

bool Hive::Parse(std::string file)
{
    m_root = std::make_unique<RegKey>();
    m_arch.clear();
    m_header.clear();
    m_valid = false;
    // The raw views of the keys point into this string, so it must stay unchanged for as long as
    // the tree is used.
    m_content = std::make_unique<const std::string>(std::move(file));
    const std::string_view content(*m_content);
    LineReader reader(content);
    std::string_view text;
    size_t lineBegin = 0;
    if (!reader.Next(text, lineBegin) || text != "WINE REGISTRY Version 2")
        return false;

    // Null until the first key line; everything before that line belongs to the header.
    RegKey* current = nullptr;
    // Where the current block's bytes begin: its key line, or the blank lines
    // just before it.
    size_t blockStart = std::string::npos;
    size_t pendingBlank = std::string::npos;
    bool blockHasValues = false;
    auto closeBlock = [&](size_t end) {
        if (!current || blockStart == std::string::npos)
            return;
        const std::string_view block = content.substr(blockStart, end - blockStart);
        // The first block of a key is only noted, not parsed; its values wait for
        // ReadPendingValues. A key known so far only from a subkey's path has no raw yet and comes
        // here too.
        if (current->raw.empty() && !current->dirty) {
            current->raw = block;
            current->valuesPending = blockHasValues;
        } else {
            // A key the file names twice: its blocks are merged now, and
            // written merged (as Wine does) once the hive changes.
            ReadBlockValues(block, [&](const std::u16string& name, DWORD type, std::vector<BYTE> data) {
                current->SetValue(name, type, std::move(data));
            });
            current->dirty = true;
        }
        blockHasValues = false;
    };
    // The previous key line's path, element by element, with the keys they
    // name: the file lists keys in tree order, so most of a path repeats the
    // one before and needs no fold or search.
    std::vector<std::u16string> previousPath;
    // Runs parallel to previousPath: entry n is the key that the first n + 1 elements name.
    std::vector<RegKey*> previousKeys;
    std::u16string path;

    while (reader.Next(text, lineBegin)) {
        const size_t i = SkipBlanks(text, 0);
        if (i >= text.size()) {
            // Remembers only the first of several blank lines, so that all of them go with the
            // next key line.
            if (pendingBlank == std::string::npos)
                pendingBlank = lineBegin;
            continue;
        }
        if (text[i] == '[') {
            // The old block ends exactly where the new one begins, without a gap. TreeWriter can
            // therefore join neighbouring clean blocks into one run.
            const size_t start = pendingBlank != std::string::npos ? pendingBlank : lineBegin;
            if (current)
                closeBlock(start);
            else
                m_header.assign(content.substr(0, start));
            path.clear();
            size_t pos = i + 1;
            Unescape(text, pos, ']', path);
            RegKey* key = m_root.get();
            size_t depth = 0;
            size_t from = 0;
            while (from <= path.size()) {
                size_t sep = path.find(u'\\', from);
                if (sep == std::u16string::npos)
                    sep = path.size();
                if (sep > from) {
                    const std::u16string_view element(path.data() + from, sep - from);
                    // After Software\Wine\Debug, the line Software\Wine\Drivers reuses two keys
                    // and looks up only Drivers. The comparison is exact; a name in another case
                    // goes to AddSubkey, which folds it and finds the same key.
                    if (depth < previousPath.size() && previousKeys[depth]->parent == key &&
                        std::u16string_view(previousPath[depth]) == element) {
                        key = previousKeys[depth];
                    } else {
                        key = key->AddSubkey(std::u16string(element));
                        // The remembered elements from here on belong to another branch, so they
                        // are cut off before the new one is added.
                        previousPath.resize(depth);
                        previousKeys.resize(depth);
                        previousPath.emplace_back(element);
                        previousKeys.push_back(key);
                    }
                    ++depth;
                }
                from = sep + 1;
            }
            // A shorter path leaves old elements behind: A\B after A\B\C must drop C.
            previousPath.resize(depth);
            previousKeys.resize(depth);
            current = key;
            blockStart = start;
            // For a key named twice, the seconds of a later key line do not replace the time it
            // already has.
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
        // The blank lines were followed by something other than a key line, so they stay inside
        // the current block or the header.
        pendingBlank = std::string::npos;
        if (text[i] == ';')
            continue;
        if (text[i] == '#') {
            if (!current) {
                if (StartsWith(text, i, "#arch=")) {
                    // The whole rest of the line is the value, and anything but these two names
                    // makes Parse fail with an empty tree and m_valid still false.
                    m_arch.assign(text.substr(i + 6));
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
                // A flag of its own, so that an empty class is still written back as a #class
                // line.
                current->hasClass = true;
            } else if (text.substr(i) == "#link") {
                // Walk and WalkConst go on at the link's target when this is set, and
                // RegSetValueExW refuses to write to such a key.
                current->isLink = true;
            }
            continue;
        }
        if (!current || (text[i] != '@' && text[i] != '"'))
            continue; // a value without key, or unrecognised input: ignored
        // Value lines are read later, from the key's block; here only the
        // lines a value continues onto are stepped over, exactly as that
        // reading will.
        blockHasValues = true;
        if (EndsInBackslash(text))
            ReadValueLine(reader, text, i, [](const std::u16string&, DWORD, std::vector<BYTE>) {});
    }
    // The last block runs to the end of the content, with any blank lines there. A file without
    // key lines is all header.
    if (current)
        closeBlock(content.size());
    else
        m_header.assign(content);
    m_valid = true;
    return true;
}

namespace {
// Looks at changed, not dirty. A removed key can no longer be found here, so whoever removes one
// must touch its parent.
bool AnyChanged(const RegKey& key)
{
    if (key.changed)
        return true;
    for (const auto& child : key.subkeys)
        if (AnyChanged(*child))
            return true;
    return false;
}
} // namespace

std::string Hive::Serialize() const
{
    // Nothing changed: the file as it was read, whatever its order of blocks
    // or lines this reader skips.
    if (m_content && !AnyChanged(*m_root))
        return *m_content;
    // Each block starts on a line of its own (AppendTree adds the line feed
    // it needs); a file without blocks keeps its last line as it was.
    std::string out;
    out.reserve((m_content ? m_content->size() : 0) + 4096);
    out = m_header;
    {
        // The inner scope destroys the writer, and so flushes its last run, before out is
        // returned.
        TreeWriter writer(out);
        AppendTree(writer, *m_root);
    }
    return out;
}

} // namespace posix_registry
