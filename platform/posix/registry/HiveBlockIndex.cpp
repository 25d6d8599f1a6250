// The index of a hive file's key blocks (HiveBlockIndex.h).
#include "HiveBlockIndex.h"
#include "RegistryFileText.h"
#include "RegistryKeyTree.h"

#include <algorithm>
#include <cstring>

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

int ComparePlain(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    for (;;) {
        const int x = Symbol(a, i);
        const int y = Symbol(b, j);
        if (x != y)
            return x < y ? -1 : 1;
        if (x < 0)
            return 0;
    }
}

bool IsBlankLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return std::all_of(line.begin(), line.end(), IsBlank);
}

} // namespace

HiveBlockIndex::HiveBlockIndex(std::string_view content, size_t bodyStart)
    : m_content(content), m_bodyStart(std::min(bodyStart, content.size()))
{
    const char* data = content.data();
    const size_t size = content.size();
    size_t pos = m_bodyStart;
    while (m_inOrder && pos < size) {
        const void* found = std::memchr(data + pos, '[', size - pos);
        if (!found)
            break;
        const size_t bracket = size_t(static_cast<const char*>(found) - data);
        size_t lineBegin = bracket;
        while (lineBegin > m_bodyStart && IsBlank(data[lineBegin - 1]))
            --lineBegin;
        if (lineBegin == m_bodyStart || data[lineBegin - 1] == '\n')
            m_inOrder = Add(bracket);
        // The rest of the line is its path or a value's text: no key line.
        const void* lf = std::memchr(data + bracket, '\n', size - bracket);
        pos = lf ? size_t(static_cast<const char*>(lf) - data) + 1 : size;
    }
    // The header ends where the first block begins; a body that does not
    // start with one holds lines the reader drops.
    if (m_inOrder && (m_blocks.empty() ? m_bodyStart != size : m_blocks.front().begin != m_bodyStart))
        m_inOrder = false;
    if (!m_inOrder)
        m_blocks.clear();
}

bool HiveBlockIndex::Add(size_t bracket)
{
    size_t lineBegin = bracket;
    while (lineBegin > m_bodyStart && IsBlank(m_content[lineBegin - 1]))
        --lineBegin;
    // The block takes the blank lines before its key line, as the reader
    // counts them.
    size_t begin = lineBegin;
    while (begin > m_bodyStart) {
        const size_t previousEnd = begin - 1; // its line feed
        const size_t lf = previousEnd > 0 ? m_content.rfind('\n', previousEnd - 1) : std::string_view::npos;
        const size_t previousBegin = lf == std::string_view::npos || lf < m_bodyStart ? m_bodyStart : lf + 1;
        if (!IsBlankLine(m_content.substr(previousBegin, previousEnd - previousBegin)))
            break;
        begin = previousBegin;
    }
    if (FollowsContinuedLine(begin))
        return false;

    Block block{begin, bracket + 1, 0};
    size_t at = block.pathBegin;
    bool elementStart = true;
    bool plain = true;
    while (plain && at < m_content.size() && m_content[at] != ']') {
        const char c = m_content[at];
        if (c == '\\' && !elementStart && at + 1 < m_content.size() && m_content[at + 1] == '\\') {
            at += 2;
            elementStart = true;
        } else if (c < 0x20 || c >= 0x7F || c == '\\' || c == '[') {
            plain = false;
        } else {
            elementStart = false;
            ++at;
        }
    }
    if (plain && at < m_content.size() && !elementStart) {
        block.pathEnd = at;
    } else {
        // Escapes, bytes beyond ASCII, empty names: decoded as the reader
        // decodes them; a line it drops, or the root's own block, is left
        // to the tree.
        if (NamesOf(block).empty())
            return false;
    }
    if (!m_blocks.empty() && Compare(m_blocks.back(), block) >= 0)
        return false;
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
        return ComparePlain(m_content.substr(a.pathBegin, a.pathEnd - a.pathBegin),
                            m_content.substr(b.pathBegin, b.pathEnd - b.pathBegin));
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
