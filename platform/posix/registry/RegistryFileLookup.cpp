// Look-ups in a hive without its whole tree: the key lines of the file are
// scanned for the wanted path, and only the blocks on it are kept.
#include "RegistryFileLookup.h"
#include "BracketScan.h"
#include "RegistryFileText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace posix_registry {

namespace {

// Whether the n bytes at a are those at b: short runs, compared inline.
bool SameBytes(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Finds the blocks of the keys on one path by their key lines alone: raw
// bytes are compared with the wanted names, ASCII case folded, and only a
// line whose path could match is decoded. Wants plain names (no escapes in
// their spelling); gives up (Scan returns false) wherever the full reader
// could see the file differently, and the caller then uses the full tree.
class KeyLineScanner {
public:
    KeyLineScanner(std::string_view content, size_t from, RegKey& tree, const std::vector<std::u16string>& path)
        : m_content(content), m_from(from), m_tree(tree)
    {
        for (const std::u16string& element : path)
            m_wanted.push_back(Fold(element));
        m_matchedSpelling.resize(m_wanted.size());
        MakePattern();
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
                const size_t at = NextStop(pos);
                if (at >= size)
                    break;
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
    // The wanted path as a key line spells it in plain names, folded: the
    // names joined by the file's separator (two backslashes), its first
    // kPatternBytes bytes. Each line is first compared with it 16 bytes at
    // a time (Parted), and most lines part from it there.
    static constexpr size_t kPatternBytes = 64;

    void MakePattern()
    {
        std::string joined;
        std::vector<unsigned char> depths;
        std::vector<bool> escapable; // a byte after one backslash: there it would start an escape
        // Only the first kPatternBytes bytes are compared: a path of
        // thousands of names stops there.
        for (size_t depth = 0; depth < m_wanted.size() && joined.size() < kPatternBytes; ++depth) {
            for (char16_t unit : m_wanted[depth]) {
                if (unit == '\\' || unit < 0x20 || unit >= 0x7F)
                    return; // not a plain name: every line is left to PartsAtOnce
                joined += char(unit);
                depths.push_back((unsigned char)depth);
                escapable.push_back(false);
            }
            if (depth + 1 < m_wanted.size()) {
                joined += "\\\\";
                depths.push_back((unsigned char)depth);
                depths.push_back((unsigned char)depth);
                escapable.push_back(false);
                escapable.push_back(true);
            }
        }
        const size_t used = std::min(joined.size(), kPatternBytes);
        std::memcpy(m_pattern, joined.data(), used);
        m_patternChunks = (used + 15) / 16;
        m_patternMask = used == 64 ? ~uint64_t(0) : (uint64_t(1) << used) - 1;
        for (size_t m = 0; m < used; ++m) {
            m_depthAt[m] = depths[m];
            if (escapable[m])
                m_escapable |= uint64_t(1) << m;
        }
        UpdateParting();
    }

    // The bytes at which a plain byte that differs from the pattern parts
    // the line from the path at a depth already sure.
    void UpdateParting()
    {
        m_parting = 0;
        for (size_t m = 0; m < kPatternBytes; ++m)
            if ((m_patternMask >> m & 1) && !(m_escapable >> m & 1) && m_depthAt[m] <= m_sureDepth)
                m_parting |= uint64_t(1) << m;
    }

    // Whether the key line whose path starts at p surely parts from the
    // wanted path at a depth already sure, judged on its first bytes at
    // once (ASCII case folded): the first byte that differs from the pattern
    // is plain (printable ASCII, not a backslash that may begin an escape or
    // a separator, not the closing bracket) and lies at such a depth. The
    // same answer as PartsAtOnce, or false.
    bool Parted(size_t p) const
    {
#if defined(__SSE2__)
        if (!m_parting || p + 16 * m_patternChunks > m_content.size())
            return false;
        const char* at = m_content.data() + p;
        // 'A'..'Z' moved to the bottom of the signed range: below this.
        const __m128i shift = _mm_set1_epi8(char(0x80 - 'A'));
        const __m128i afterZ = _mm_set1_epi8(char(-128 + 26));
        const __m128i caseBit = _mm_set1_epi8(0x20);
        for (size_t chunk = 0; chunk < m_patternChunks; ++chunk) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * chunk));
            const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(bytes, shift), afterZ);
            const __m128i folded = _mm_add_epi8(bytes, _mm_and_si128(upper, caseBit));
            const __m128i wanted = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_pattern + 16 * chunk));
            const uint64_t same = uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, wanted))));
            const uint64_t differ = ~(same << (16 * chunk)) & (uint64_t(0xFFFF) << (16 * chunk)) & m_patternMask;
            if (differ) {
                const unsigned m = unsigned(__builtin_ctzll(differ));
                const unsigned char c = static_cast<unsigned char>(at[m]);
                return (m_parting >> m & 1) && c >= 0x20 && c < 0x7F && c != '\\' && c != ']';
            }
        }
#else
        (void)p;
#endif
        return false;
    }

    // The next '[' at or after pos that may open a key line Scan must look
    // at (size when none): brackets whose line surely parts from the path
    // (Parted) are passed over. The brackets of a window of the file are
    // listed first (ListBrackets) and then tried in turn: the branches on
    // where the brackets fall, which no processor predicts, were most of
    // the cost.
    size_t NextStop(size_t pos) const
    {
        const char* data = m_content.data();
        const size_t size = m_content.size();
        uint16_t at[kBracketWindow];
        while (pos + 64 <= size) {
            const size_t end = std::min(pos + kBracketWindow, size - (size - pos) % 64);
            const size_t count = ListBrackets(data + pos, end - pos, at);
            if (const size_t stop = FirstStop(at, count, pos); stop != size)
                return stop;
            pos = end;
        }
        return NextStopInTail(pos);
    }

    // The first listed bracket whose line is not surely parted (size when none).
    size_t FirstStop(const uint16_t* at, size_t count, size_t window) const
    {
        for (size_t i = 0; i < count; ++i)
            if (!Parted(window + at[i] + 1))
                return window + at[i];
        return m_content.size();
    }

    size_t NextStopInTail(size_t pos) const
    {
        const char* data = m_content.data();
        const size_t size = m_content.size();
        const void* found = pos < size ? std::memchr(data + pos, '[', size - pos) : nullptr;
        return found ? size_t(static_cast<const char*>(found) - data) : size;
    }

    // Whether the key line whose path starts at p surely parts from the
    // wanted path before it shows a key not yet known: the common case,
    // decided on the raw bytes without finding the line's end. False leaves
    // the line to KeyLine.
    bool PartsAtOnce(size_t p)
    {
        const char* data = m_content.data();
        const size_t size = m_content.size();
        for (size_t depth = 0; depth < m_wanted.size(); ++depth) {
            const std::u16string& wanted = m_wanted[depth];
            // Most lines spell their first elements as the line before did:
            // bytes equal to a spelling that matched match again.
            const std::string& seen = m_matchedSpelling[depth];
            const size_t after = p + seen.size();
            if (!seen.empty() && after + 1 < size && SameBytes(data + p, seen.data(), seen.size()) &&
                (data[after] == ']' || (data[after] == '\\' && data[after + 1] == '\\'))) {
                if (data[after] == ']')
                    return false; // a block on the path
                p = after + 2;
                continue;
            }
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
                m_matchedSpelling[depth].assign(data + p, k);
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
        if (matched > m_sureDepth) {
            m_sureDepth = matched;
            UpdateParting();
        }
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
    // The raw bytes of the last key line element that matched each wanted
    // name (some spelling of it, without escapes).
    std::vector<std::string> m_matchedSpelling;
    RegKey* m_current = nullptr;
    size_t m_blockStart = 0;
    std::set<const RegKey*> m_seen;
    std::vector<std::pair<size_t, size_t>> m_bounds; // matched raw elements

    // How deep along the path lines surely read as key lines reach, and
    // lines that may not.
    size_t m_sureDepth = 0;
    size_t m_unsureDepth = 0;

    alignas(16) char m_pattern[kPatternBytes] = {};
    unsigned char m_depthAt[kPatternBytes] = {};
    size_t m_patternChunks = 0;
    uint64_t m_patternMask = 0; // the bytes of m_pattern in use
    uint64_t m_escapable = 0;   // bytes after a single backslash of the pattern
    uint64_t m_parting = 0;     // see UpdateParting
};

} // namespace

bool IsPlainName(const std::u16string& element)
{
    for (char16_t unit : element)
        if (unit < 0x20 || unit >= 0x7F || unit == '[' || unit == ']')
            return false;
    return !element.empty();
}

bool ScanKeyLines(std::string_view content, size_t from, const std::vector<std::u16string>& path, RegKey& tree)
{
    KeyLineScanner scanner(content, from, tree, path);
    return scanner.Scan();
}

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

bool MaySpellName(std::string_view body, const std::u16string& folded)
{
    // The longest run of ASCII characters without case: a name's spelling
    // holds it as it is, whatever case its letters take.
    std::string needle, run;
    for (char16_t unit : folded) {
        const bool caseless = unit >= 0x20 && unit < 0x7F && !(unit >= 'a' && unit <= 'z') &&
                              !(unit >= 'A' && unit <= 'Z') && unit != '\\' && unit != '[' && unit != ']';
        if (caseless)
            run += char(unit);
        else
            run.clear();
        if (run.size() > needle.size())
            needle = run;
    }
    if (needle.empty())
        return true;
    // The needle spelled as it is, the common answer, is found at the
    // speed of memchr; the other ways to spell it are looked for only then.
    if (body.find(needle) != std::string_view::npos)
        return true;
    // Raw bytes beyond ASCII may spell ASCII too (an overlong form), or
    // join two runs when the reader drops them as not UTF-8. Eight bytes at
    // a time: the look goes over the whole file.
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= body.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, body.data() + i, 8);
        high |= word;
    }
    for (; i < body.size(); ++i)
        high |= static_cast<unsigned char>(body[i]);
    if (high & 0x8080808080808080ull)
        return true;
    const auto InNeedle = [&](unsigned value) { return value < 0x80 && needle.find(char(value)) != std::string::npos; };
    // Escapes spell what they name: the separators' doubled backslash, a
    // value's line continuation and the control characters spell none of
    // the needle's characters; \x and octal are looked at digit by digit, as
    // any of their lengths might be read.
    for (size_t at = body.find('\\'); at != std::string_view::npos; at = body.find('\\', at)) {
        const char next = at + 1 < body.size() ? body[at + 1] : '\n';
        at += 2;
        if (next == '\\' || next == '\n' || next == '\r' || (next && std::strchr("abefnrtv", next)))
            continue;
        const bool hex = next == 'x';
        unsigned value = hex ? 0 : unsigned(next - '0');
        if (!hex && !(next >= '0' && next <= '7')) {
            if (InNeedle(static_cast<unsigned char>(next)))
                return true;
            continue;
        }
        if (!hex && InNeedle(value))
            return true;
        for (size_t k = at, digits = hex ? 0 : 1; k < body.size() && digits < (hex ? 4u : 3u); ++k, ++digits) {
            const char d = body[k];
            const char lower = char(d | 0x20);
            const int digit = d >= '0' && d <= (hex ? '9' : '7') ? d - '0'
                              : hex && lower >= 'a' && lower <= 'f' ? lower - 'a' + 10
                                                                     : -1;
            if (digit < 0)
                break;
            value = value * (hex ? 16 : 8) + unsigned(digit);
            if (InNeedle(value))
                return true;
        }
    }
    return false;
}

} // namespace posix_registry
