// A hive: its file parsed on demand (the header first, the tree when asked
// for, look-ups by key line scan before that) and written back.
#include "Hive.h"
#include "RegistryFileLookup.h"
#include "RegistryFileReader.h"
#include "RegistryFileWriter.h"

#include <algorithm>

namespace posix_registry {

Hive::Hive(HiveKind kind) : m_kind(kind), m_root(std::make_unique<RegKey>()) {}

bool Hive::Parse(FileBytes file)
{
    std::lock_guard<std::mutex> lock(m_lazy);
    m_root = std::make_unique<RegKey>();
    m_partial.reset();
    m_covered.clear();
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
    // Nothing changed: the file as it was read, whatever its order of blocks
    // or lines the reader skips.
    const RegKey& root = Root();
    if (m_content && !AnyKeyChanged(root))
        return std::string(m_content->View());
    return WriteHiveFile(m_header, root, m_content ? m_content->Size() : 0);
}

void Hive::StartEmpty(const char* arch)
{
    std::lock_guard<std::mutex> lock(m_lazy);
    m_content.reset();
    m_partial.reset();
    m_covered.clear();
    m_treeBuilt = true;
    m_valid = true;
    m_arch = arch;
    m_header = NewFileHeader(m_kind, arch);
    m_root = std::make_unique<RegKey>();
}

void Hive::FailRead(DWORD error)
{
    Reject();
    m_readError = error;
}

void Hive::Reject()
{
    std::lock_guard<std::mutex> lock(m_lazy);
    m_partial.reset();
    m_covered.clear();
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

const RegKey& Hive::Cover(const std::vector<std::u16string>& path) const
{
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

} // namespace posix_registry
