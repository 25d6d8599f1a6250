// One line an entry: the file's path, its identity, the two folders, by tabs,
// with backslash escapes for a tab, a line feed and the backslash itself
// (a Linux folder name may hold any of them). A line that does not read is
// passed over.
#include "ExcelFolderCache.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace posix_registry {

namespace {

// The cache is small; a larger file is not ours to read whole.
const std::streamoff kLimit = 1 << 20;

std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

} // namespace

ExcelFolderCache::ExcelFolderCache(std::string path) : m_path(std::move(path))
{
    if (m_path.empty())
        return;
    std::ifstream in(m_path, std::ios::binary);
    if (!in || !in.seekg(0, std::ios::end) || in.tellg() > kLimit || !in.seekg(0))
        return;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> fields = Fields(line);
        if (fields.size() != 4 || fields[0].empty())
            continue;
        m_entries[Unescape(fields[0])] = {fields[1], {Unescape(fields[2]), Unescape(fields[3])}};
    }
}

std::string ExcelFolderCache::Identity(const struct stat& st)
{
    char identity[128];
    std::snprintf(identity, sizeof identity, "%llu:%llu:%lld:%lld.%09ld", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec);
    return identity;
}

std::optional<ExcelFolders> ExcelFolderCache::Find(const std::string& key, const struct stat& st) const
{
    auto it = m_entries.find(key);
    if (it == m_entries.end() || it->second.identity != Identity(st))
        return std::nullopt;
    m_used[key] = true;
    return it->second.folders;
}

void ExcelFolderCache::Keep(const std::string& key, const struct stat& st, const ExcelFolders& folders)
{
    m_entries[key] = {Identity(st), folders};
    m_used[key] = true;
    m_changed = true;
}

void ExcelFolderCache::Save() const
{
    if (m_path.empty() || !(m_changed || m_used.size() != m_entries.size()))
        return;
    const size_t slash = m_path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        // The cache folder and its parent (~/.cache), as a first run finds them.
        const std::string folder = m_path.substr(0, slash);
        const size_t up = folder.rfind('/');
        if (up != std::string::npos && up > 0)
            ::mkdir(folder.substr(0, up).c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
    }
    std::ostringstream out;
    for (const auto& entry : m_entries)
        if (m_used.count(entry.first))
            out << Escape(entry.first) << '\t' << entry.second.identity << '\t' << Escape(entry.second.folders.bits32)
            << '\t' << Escape(entry.second.folders.bits64) << '\n';
    const std::string temporary = m_path + ".tmp" + std::to_string(::getpid());
    bool written;
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        written = bool(file << out.str() << std::flush);
    }
    if (!written || std::rename(temporary.c_str(), m_path.c_str()) != 0)
        std::remove(temporary.c_str());
}

} // namespace posix_registry
