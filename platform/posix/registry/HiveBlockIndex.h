// Where each key block of a hive file lies, found by one pass over its key
// lines without building the tree of keys, and whether the file is in
// Wine's own order: every key named once, the blocks in the order Wine
// writes them (pre-order, siblings by their lowercase fold). Only then is a
// change of some blocks inside the file's bytes the same file the whole
// tree would write.
// Internal to the file format layer (Hive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace posix_registry {

// A path as the index compares it: its names, folded.
using FoldedPath = std::vector<std::u16string>;

class HiveBlockIndex {
public:
    // Indexes the key blocks of content from bodyStart (the end of the
    // header). InOrder() says whether the index may be used.
    HiveBlockIndex(std::string_view content, size_t bodyStart);

    // False when the file is not in Wine's order, names a key twice, or
    // holds anything the full reader could read otherwise than the index
    // (a malformed key line, the root's own block, a key line after a line
    // that goes on, a value line before the first key): only the tree
    // answers for such a file.
    bool InOrder() const { return m_inOrder; }

    size_t Count() const { return m_blocks.size(); }
    // Where block i starts (its key line, or the blank lines just before
    // it) and ends (where the next one starts, or the file's end).
    size_t Begin(size_t i) const { return BlockStart(m_blocks[i].pathBegin - 1); }
    size_t End(size_t i) const { return i + 1 < m_blocks.size() ? Begin(i + 1) : m_content.size(); }
    // The path of block i's key, as real names.
    std::vector<std::u16string> Names(size_t i) const { return NamesOf(m_blocks[i]); }
    FoldedPath Folded(size_t i) const { return FoldedOf(m_blocks[i]); }

    // The first block whose path is not below path in Wine's order
    // (Count() when none): a key's block when the key has one, else where
    // a block for it would go.
    size_t LowerBound(const FoldedPath& path) const;
    // Whether block i's path is path or lies below it.
    bool Within(size_t i, const FoldedPath& path) const;

private:
    // Small, as the index of a big file is made of many: the memory a
    // process touches first is dear.
    struct Block {
        uint32_t pathBegin; // after the key line's '['
        uint32_t pathEnd;   // its ']' when the path is plain; 0 when it needs decoding
    };
    // Where the block of the key line with its '[' at bracket begins.
    size_t BlockStart(size_t bracket) const;

    bool Add(size_t bracket);
    std::vector<std::u16string> NamesOf(const Block& block) const;
    FoldedPath FoldedOf(const Block& block) const;
    bool FollowsContinuedLine(size_t lineBegin) const;
    int Compare(const Block& a, const Block& b) const;
    std::string_view PathOf(const Block& plain) const
    {
        return m_content.substr(plain.pathBegin, plain.pathEnd - plain.pathBegin);
    }

    std::string_view m_content;
    size_t m_bodyStart;
    std::vector<Block> m_blocks;
    bool m_inOrder = true;
    size_t m_scanFrom = 0; // where the look for key lines goes on after Add
};

} // namespace posix_registry
