// The index of a hive file's key blocks (HiveBlockIndex.h).
#include "HiveBlockIndex.h"
#include "RegistryFileText.h"
#include "RegistryKeyTree.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace posix_registry {

namespace {

// One step of a plain path in Wine's order: a name's byte folded, the
// separator below every byte a name may hold, the path's end below that (a
// path sorts before the paths below it).
int Symbol(std::string_view path, size_t& at)
{
    if (at >= path.size())
        return -1;
    const char c = path[at];
    if (c == '\\') {
        at += 2;
        return 0;
    }
    ++at;
    return c >= 'A' && c <= 'Z' ? c + 32 : static_cast<unsigned char>(c);
}

// How many first bytes two texts share, 16 or 8 bytes at a time.
size_t SameBytes(std::string_view a, std::string_view b)
{
    const size_t shorter = std::min(a.size(), b.size());
    size_t same = 0;
#if defined(__SSE2__)
    for (; same + 16 <= shorter; same += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + same));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + same));
        const unsigned equal = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        if (equal != 0xFFFF)
            return same + size_t(__builtin_ctz(~equal));
    }
#endif
    while (same + 8 <= shorter && std::memcmp(a.data() + same, b.data() + same, 8) == 0)
        same += 8;
    while (same < shorter && a[same] == b[same])
        ++same;
    return same;
}

// Two plain paths whose first same bytes are equal (paths that follow one
// another share most of theirs).
int ComparePlain(std::string_view a, std::string_view b, size_t same)
{
    // Back to the start of a name's byte or a separator: a difference never
    // falls inside a separator of two plain paths.
    while (same > 0 && a[same - 1] == '\\')
        --same;
    size_t i = same, j = same;
    for (;;) {
        const int x = Symbol(a, i);
        const int y = Symbol(b, j);
        if (x != y)
            return x < y ? -1 : 1;
        if (x < 0)
            return 0;
    }
}

// Plain printable ASCII names without brackets, joined by the file's
// separator (two backslashes): the bytes are the names, in some case.
// known: how many of its first bytes are those of a plain path already
// looked at.
bool IsPlainPath(std::string_view path, size_t known)
{
    if (path.empty())
        return false;
    unsigned bad = 0;
    size_t i = known;
#if defined(__SSE2__)
    // 16 bytes to an instruction (the byte loop was most of the index's
    // time), ' '..'~' moved to the bottom of the signed range (-128..-34).
    // The last load ends at the path's end; the bytes it takes again, or
    // takes from the known ones, are plain.
    if (path.size() >= 16 && path.size() - known >= 8) {
        const __m128i shift = _mm_set1_epi8(char(0x80 - 0x20));
        const __m128i lastPlain = _mm_set1_epi8(char(0x80 - 0x20 + 0x7E));
        const __m128i bracket = _mm_set1_epi8('[');
        for (;; i += 16) {
            const size_t from = std::min(i, path.size() - 16);
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(path.data() + from));
            bad |= unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi8(_mm_add_epi8(bytes, shift), lastPlain),
                                                           _mm_cmpeq_epi8(bytes, bracket))));
            if (from + 16 >= path.size())
                break;
        }
        i = path.size();
    }
#endif
    for (; i < path.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(path[i]);
        bad |= unsigned(u - 0x20u >= 0x5Fu) | unsigned(u == '[');
    }
    if (bad)
        return false;
    // The separators of the known bytes are whole pairs; the look starts at
    // the first one the known bytes may cut or end with. A start on a
    // pair's second backslash would take it for a lone one, and every path
    // whose first name byte it shares with the path before for not plain.
    size_t from = known > 2 ? known - 2 : 0;
    while (from > 0 && path[from - 1] == '\\')
        --from;
    for (size_t at = path.find('\\', from); at != std::string_view::npos; at = path.find('\\', at + 2)) {
        // A separator between two names: not first or last, not three in a row.
        if (at == 0 || at + 2 >= path.size() || path[at + 1] != '\\' || path[at + 2] == '\\')
            return false;
    }
    return true;
}

} // namespace

HiveBlockIndex::HiveBlockIndex(std::string_view content, size_t bodyStart)
    : m_content(content), m_bodyStart(std::min(bodyStart, content.size()))
{
    const char* data = content.data();
    const size_t size = content.size();
    if (size >= UINT32_MAX) {
        m_inOrder = false; // beyond the index's offsets: the tree's
        return;
    }
    // Wine's blocks are some 200 bytes each.
    m_blocks.reserve(size / 160 + 16);
    size_t pos = m_bodyStart;
    while (m_inOrder && pos < size) {
        const void* found = std::memchr(data + pos, '[', size - pos);
        if (!found)
            break;
        const size_t bracket = size_t(static_cast<const char*>(found) - data);
        size_t lineBegin = bracket;
        while (lineBegin > m_bodyStart && IsBlank(data[lineBegin - 1]))
            --lineBegin;
        if (lineBegin == m_bodyStart || data[lineBegin - 1] == '\n') {
            m_inOrder = Add(bracket);
            pos = m_scanFrom;
            continue;
        }
        // The rest of the line is a value's text: no key line.
        const void* lf = std::memchr(data + bracket, '\n', size - bracket);
        pos = lf ? size_t(static_cast<const char*>(lf) - data) + 1 : size;
    }
    // The header ends where the first block begins; a body that does not
    // start with one holds lines the reader drops.
    if (m_inOrder && (m_blocks.empty() ? m_bodyStart != size : Begin(0) != m_bodyStart))
        m_inOrder = false;
    if (!m_inOrder)
        m_blocks.clear();
}

size_t HiveBlockIndex::BlockStart(size_t bracket) const
{
    const char* data = m_content.data();
    size_t lineBegin = bracket;
    while (lineBegin > m_bodyStart && IsBlank(data[lineBegin - 1]))
        --lineBegin;
    // The block takes the blank lines before its key line, as the reader
    // counts them; a line is looked at from its end, and most stop at once.
    size_t begin = lineBegin;
    while (begin > m_bodyStart) {
        size_t p = begin - 1; // the previous line's line feed
        if (p > m_bodyStart && data[p - 1] == '\r')
            --p;
        while (p > m_bodyStart && IsBlank(data[p - 1]))
            --p;
        if (p > m_bodyStart && data[p - 1] != '\n')
            break;
        begin = p;
    }
    return begin;
}

bool HiveBlockIndex::Add(size_t bracket)
{
    const char* data = m_content.data();
    const size_t begin = BlockStart(bracket);
    if (FollowsContinuedLine(begin))
        return false;

    Block block{uint32_t(bracket + 1), 0};
    const size_t size = m_content.size();
    // The first ']' ends a plain path; one on a later line is no path's end,
    // and the line feed before it makes the path not plain.
    const void* close = std::memchr(data + block.pathBegin, ']', size - block.pathBegin);
    size_t same = 0;
    if (close) {
        const size_t end = size_t(static_cast<const char*>(close) - data);
        const std::string_view path = m_content.substr(block.pathBegin, end - block.pathBegin);
        if (!m_blocks.empty() && m_blocks.back().pathEnd)
            same = SameBytes(PathOf(m_blocks.back()), path);
        if (IsPlainPath(path, same)) {
            block.pathEnd = uint32_t(end);
            m_scanFrom = end + 1; // the rest of a key line opens no other
        }
    }
    if (!block.pathEnd) {
        const void* lf = std::memchr(data + block.pathBegin, '\n', size - block.pathBegin);
        m_scanFrom = lf ? size_t(static_cast<const char*>(lf) - data) + 1 : size;
    }
    // Escapes, bytes beyond ASCII, empty names: decoded as the reader
    // decodes them; a line it drops, or the root's own block, is left to
    // the tree.
    if (!block.pathEnd && NamesOf(block).empty())
        return false;
    if (!m_blocks.empty()) {
        const Block& previous = m_blocks.back();
        const int order = previous.pathEnd && block.pathEnd ? ComparePlain(PathOf(previous), PathOf(block), same)
                                                            : Compare(previous, block);
        if (order >= 0)
            return false;
    }
    m_blocks.push_back(block);
    return true;
}

// Whether the last line with text before lineBegin ends in a backslash: the
// reader may take the lines after it as a value's data.
bool HiveBlockIndex::FollowsContinuedLine(size_t lineBegin) const
{
    size_t p = lineBegin;
    while (p > m_bodyStart && (m_content[p - 1] == '\n' || m_content[p - 1] == '\r' || IsBlank(m_content[p - 1])))
        --p;
    return p > m_bodyStart && m_content[p - 1] == '\\';
}

std::vector<std::u16string> HiveBlockIndex::NamesOf(const Block& block) const
{
    std::vector<std::u16string> names;
    if (block.pathEnd) {
        std::u16string name;
        for (size_t at = block.pathBegin; at < block.pathEnd; ++at) {
            if (m_content[at] == '\\') {
                names.push_back(std::move(name));
                name.clear();
                ++at;
            } else {
                name += char16_t(static_cast<unsigned char>(m_content[at]));
            }
        }
        names.push_back(std::move(name));
        return names;
    }
    size_t lineEnd = m_content.find('\n', block.pathBegin);
    if (lineEnd == std::string_view::npos)
        lineEnd = m_content.size();
    if (lineEnd > block.pathBegin && m_content[lineEnd - 1] == '\r')
        --lineEnd;
    std::u16string path;
    size_t at = block.pathBegin;
    if (!Unescape(m_content.substr(0, lineEnd), at, ']', path))
        return names;
    return SplitKeyPath(path);
}

FoldedPath HiveBlockIndex::FoldedOf(const Block& block) const
{
    FoldedPath path = NamesOf(block);
    for (std::u16string& name : path)
        name = Fold(name);
    return path;
}

int HiveBlockIndex::Compare(const Block& a, const Block& b) const
{
    if (a.pathEnd && b.pathEnd)
        return ComparePlain(PathOf(a), PathOf(b), 0);
    const FoldedPath fa = FoldedOf(a);
    const FoldedPath fb = FoldedOf(b);
    return fa < fb ? -1 : fa == fb ? 0 : 1;
}

size_t HiveBlockIndex::LowerBound(const FoldedPath& path) const
{
    size_t low = 0, high = m_blocks.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (Folded(middle) < path)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

bool HiveBlockIndex::Within(size_t i, const FoldedPath& path) const
{
    const FoldedPath folded = Folded(i);
    return folded.size() >= path.size() && std::equal(path.begin(), path.end(), folded.begin());
}

} // namespace posix_registry
