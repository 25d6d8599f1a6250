// A hive: its file parsed on demand (the header first, the tree when asked
// for, look-ups by key line scan before that) and written back.
#include "Hive.h"
#include "RegistryFileLookup.h"
#include "RegistryFileReader.h"
#include "RegistryFileWriter.h"

#include <algorithm>
#include <cstring>

namespace posix_registry {

Hive::Hive(HiveKind kind) : m_kind(kind), m_root(std::make_unique<RegKey>()) {}

Hive::~Hive() = default;

bool Hive::Parse(FileBytes file)
{
    std::lock_guard<std::mutex> lock(m_lazy);
    m_root = std::make_unique<RegKey>();
    ForgetDerived();
    m_pendingFile.reset();
    m_content = std::make_unique<const FileBytes>(std::move(file));
    HiveHeader header;
    m_valid = ReadHiveHeader(m_content->View(), header);
    m_arch = std::move(header.arch);
    m_header = std::move(header.text);
    m_bodyStart = header.bodyStart;
    m_treeBuilt = !m_valid;
    return m_valid;
}

void Hive::BuildTree() const
{
    Settle();
    std::lock_guard<std::mutex> lock(m_lazy);
    if (m_treeBuilt)
        return;
    ReadHiveBody(m_content->View(), m_bodyStart, *m_root);
    m_treeBuilt = true;
}

bool Hive::TreeBuilt() const
{
    std::lock_guard<std::mutex> lock(m_lazy);
    return m_treeBuilt;
}

RegKey& Hive::Root()
{
    ApplyEdits();
    BuildTree();
    return *m_root;
}

const RegKey& Hive::Root() const
{
    BuildTree();
    return *m_root;
}

std::string_view Hive::Body() const
{
    const std::string_view content = m_content ? m_content->View() : std::string_view();
    return content.substr(std::min(m_bodyStart, content.size()));
}

std::string Hive::Serialize() const
{
    Settle();
    // Nothing changed: the file as it was read, whatever its order of blocks
    // or lines the reader skips.
    if (m_edits) {
        SplicedFile file;
        SpliceEdits(file);
        return file.Joined();
    }
    const RegKey& root = Root();
    if (m_content && !AnyKeyChanged(root))
        return std::string(m_content->View());
    return WriteHiveFile(m_header, root, m_content ? m_content->Size() : 0);
}

void Hive::StartEmpty(const char* arch)
{
    std::lock_guard<std::mutex> lock(m_lazy);
    m_pendingFile.reset();
    ForgetDerived();
    m_content.reset();
    m_treeBuilt = true;
    m_valid = true;
    m_arch = arch;
    m_header = NewFileHeader(m_kind, arch);
    m_root = std::make_unique<RegKey>();
}

void Hive::ForgetDerived()
{
    m_partial.reset();
    m_covered.clear();
    m_mayName.clear();
    m_index.reset();
    m_indexBuilt = false;
    m_edits.reset();
    m_removed.clear();
}

void Hive::FailRead(DWORD error)
{
    Reject();
    m_readError = error;
}

void Hive::Reject()
{
    std::lock_guard<std::mutex> lock(m_lazy);
    m_pendingFile.reset();
    ForgetDerived();
    m_treeBuilt = true;
    m_valid = false;
    m_root = std::make_unique<RegKey>();
}

void Hive::Touch(RegKey& key)
{
    key.dirty = true;
    key.changed = true;
    key.filetime = FiletimeNow();
    key.hasTime = true;
}

bool Hive::MayNameKey(const std::u16string& folded) const
{
    Settle();
    std::lock_guard<std::mutex> lock(m_lazy);
    auto known = m_mayName.find(folded);
    if (known == m_mayName.end())
        known = m_mayName.emplace(folded, !m_content || MaySpellName(Body(), folded)).first;
    return known->second;
}

const RegKey* Hive::Find(const std::vector<std::u16string>& path) const
{
    const RegKey* key = &Cover(path);
    for (const std::u16string& element : path)
        if (!(key = key->FindSubkey(Fold(element))))
            return nullptr;
    return key;
}

namespace {

// Deeper paths are changed in the whole tree, and covered by the scan: each
// key of a path is found by a search of the index whose comparisons read
// whole paths, which would cost the square of the depth.
constexpr size_t kMaxBlockEditDepth = 64;

} // namespace

const RegKey& Hive::Cover(const std::vector<std::u16string>& path) const
{
    Settle();
    {
        std::lock_guard<std::mutex> lock(m_lazy);
        if (!m_treeBuilt) {
            std::u16string joined;
            bool plain = true;
            for (const std::u16string& element : path) {
                plain = plain && IsPlainName(element);
                joined += Fold(element) + u'\\';
            }
            if (plain && m_covered.count(joined))
                return *m_partial;
            if (plain && m_indexBuilt && m_index && path.size() <= kMaxBlockEditDepth) {
                // A change of these keys is on its way and has indexed the
                // file's blocks: they answer without a pass over the file.
                if (!m_partial)
                    m_partial = std::make_unique<RegKey>();
                CoverFromIndex(path);
                m_covered.insert(joined);
                return *m_partial;
            }
            if (plain) {
                if (!m_partial)
                    m_partial = std::make_unique<RegKey>();
                // A scan that gives up may leave keys of its own in the
                // partial tree; they are whole keys of the file all the same,
                // but the path is not marked as covered.
                auto scratch = std::make_unique<RegKey>();
                if (ScanKeyLines(m_content->View(), m_bodyStart, path, *scratch)) {
                    MergeChain(*m_partial, *scratch);
                    m_covered.insert(joined);
                    return *m_partial;
                }
            }
        }
    }
    return Root();
}

void Hive::IndexForEdits() const
{
    if (!TreeBuilt())
        Index();
}

const HiveBlockIndex* Hive::Index() const
{
    Settle();
    // Parsed hives are shared: the index is made once, under the lock.
    std::lock_guard<std::mutex> lock(m_lazy);
    if (!m_indexBuilt && m_content) {
        m_index = std::make_unique<HiveBlockIndex>(m_content->View(), m_bodyStart);
        if (!m_index->InOrder())
            m_index.reset();
    }
    m_indexBuilt = true;
    return m_index.get();
}

RegKey& Hive::EditRoot(const std::vector<std::u16string>& path)
{
    if (path.size() > kMaxBlockEditDepth || (!m_edits && (TreeBuilt() || !Index())))
        return Root();
    if (!m_edits)
        m_edits = std::make_unique<RegKey>();
    AddToEdits(path);
    return *m_edits;
}

// The block after block (itself when it stays) that was not taken out.
size_t Hive::SkipRemoved(size_t block) const
{
    while (m_removed.count(block))
        ++block;
    return block;
}

// The keys of path that the file has, each with its spelling: the first
// block that names a key (its own, else the first below it) spells it, as
// the reader would have.
void Hive::AddToEdits(const std::vector<std::u16string>& path)
{
    AddFromIndex(*m_edits, path, true);
}

// Cover's keys of path from the block index, as the scan of the key lines
// would find them. The scan reads the file's bytes as read, and so does
// this: blocks that edits not yet written took out are still there.
void Hive::CoverFromIndex(const std::vector<std::u16string>& path) const
{
    AddFromIndex(*m_partial, path, false);
}

// Into tree, the keys of path the index has that tree lacks, each with its
// own block read when it has one.
void Hive::AddFromIndex(RegKey& tree, const std::vector<std::u16string>& path, bool skipRemoved) const
{
    const HiveBlockIndex& index = *m_index;
    RegKey* key = &tree;
    FoldedPath prefix;
    for (size_t depth = 0; depth < path.size(); ++depth) {
        prefix.push_back(Fold(path[depth]));
        if (RegKey* known = key->FindSubkey(prefix.back())) {
            key = known;
            continue;
        }
        const size_t found = index.LowerBound(prefix);
        const size_t block = skipRemoved ? SkipRemoved(found) : found;
        if (block >= index.Count() || !index.Within(block, prefix))
            return;
        RegKey* child = key->AddSubkey(index.Names(block)[depth]);
        if (index.Folded(block).size() == prefix.size())
            ReadBlockInto(*child, index.Begin(block), index.End(block));
        key = child;
    }
}

// A key's own block read as the reader reads it: its time, class, link and
// (on first use) values, the block as its bytes.
void Hive::ReadBlockInto(RegKey& key, size_t begin, size_t end) const
{
    const std::string_view block = m_content->View().substr(begin, end - begin);
    RegKey scratch;
    ReadHiveBody(block, 0, scratch);
    const RegKey* read = &scratch;
    while (read->raw.empty() && !read->subkeys.empty())
        read = read->subkeys.front().get();
    key.raw = read->raw;
    key.valuesPending = read->valuesPending;
    key.filetime = read->filetime;
    key.hasTime = read->hasTime;
    key.hasClass = read->hasClass;
    key.keyClass = read->keyClass;
    key.isLink = read->isLink;
}

namespace {

FoldedPath FoldedPathOf(const RegKey& key)
{
    FoldedPath path;
    for (const RegKey* at = &key; at->parent; at = at->parent)
        path.push_back(at->folded);
    std::reverse(path.begin(), path.end());
    return path;
}

} // namespace

bool Hive::IndexHasSubkeys(const FoldedPath& path) const
{
    const HiveBlockIndex& index = *m_index;
    size_t block = SkipRemoved(index.LowerBound(path));
    if (block < index.Count() && index.Folded(block).size() == path.size())
        block = SkipRemoved(block + 1);
    return block < index.Count() && index.Within(block, path);
}

bool Hive::HasSubkeys(const RegKey& key) const
{
    if (!key.subkeys.empty())
        return true;
    return m_edits && IndexHasSubkeys(FoldedPathOf(key));
}

bool Hive::SubkeysKnown(const RegKey& key, bool& hasSubkeys) const
{
    if (TreeBuilt() || m_edits || !Index())
        return false;
    hasSubkeys = IndexHasSubkeys(FoldedPathOf(key));
    return true;
}

void Hive::RemoveKey(RegKey& key)
{
    if (m_edits && !key.raw.empty()) {
        const size_t begin = size_t(key.raw.data() - m_content->View().data());
        const size_t block = m_index->LowerBound(FoldedPathOf(key));
        if (block < m_index->Count() && m_index->Begin(block) == begin)
            m_removed.insert(block);
    }
    key.parent->RemoveSubkey(&key);
}

void Hive::SpliceEdits(SplicedFile& file) const
{
    const HiveBlockIndex& index = *m_index;
    const std::string_view content = m_content->View();
    std::vector<BlockSplice>& splices = file.splices;
    splices.clear();
    ForEachKey(*m_edits, [&](const RegKey& key) {
        if (!key.changed)
            return true;
        BlockSplice splice;
        if (!key.raw.empty()) {
            splice.begin = size_t(key.raw.data() - content.data());
            splice.end = splice.begin + key.raw.size();
        } else {
            const size_t block = index.LowerBound(FoldedPathOf(key));
            splice.begin = splice.end = block < index.Count() ? index.Begin(block) : content.size();
        }
        // As Wine writes a key: a key with nothing of its own but subkeys
        // has no block.
        if (!key.Values().empty() || !HasSubkeys(key) || key.hasClass || key.isLink)
            splice.text = KeyBlockText(key);
        else if (key.raw.empty())
            return true;
        splices.push_back(std::move(splice));
        return true;
    });
    for (const size_t block : m_removed)
        splices.push_back({index.Begin(block), index.End(block), std::string()});
    // By place; a new block goes before the block it is put in front of.
    std::stable_sort(splices.begin(), splices.end(), [](const BlockSplice& a, const BlockSplice& b) {
        if (a.begin != b.begin)
            return a.begin < b.begin;
        return a.begin == a.end && b.begin != b.end;
    });
    if (splices.empty()) {
        // Nothing changed: the file as it was read.
        file.pieces = {content};
        return;
    }
    SpliceHiveFile(m_header, content, m_bodyStart, file);
}

void Hive::ApplyEdits()
{
    if (m_edits)
        Rebase(Serialize());
}

void Hive::RebaseLater(SplicedFile written)
{
    std::lock_guard<std::mutex> lock(m_lazy);
    ForgetDerived();
    m_root = std::make_unique<RegKey>();
    m_treeBuilt = false;
    // The pieces view the old bytes, which stay until the new ones are made.
    m_pendingFile = std::make_unique<SplicedFile>(std::move(written));
}

void Hive::Settle() const
{
    std::lock_guard<std::mutex> lock(m_lazy);
    if (!m_pendingFile)
        return;
    size_t size = 0;
    for (const std::string_view piece : m_pendingFile->pieces)
        size += piece.size();
    FileBytes bytes(size);
    size_t at = 0;
    for (const std::string_view piece : m_pendingFile->pieces) {
        std::memcpy(bytes.Data() + at, piece.data(), piece.size());
        at += piece.size();
    }
    // The header is the same bytes (our writes never change it).
    m_content = std::make_unique<const FileBytes>(std::move(bytes));
    m_pendingFile.reset();
}

void Hive::Rebase(std::string content)
{
    // Parse reads the same header again; it keeps the hive valid.
    Parse(FileBytes(std::move(content)));
}

} // namespace posix_registry
