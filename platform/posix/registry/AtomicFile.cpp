// The atomic replacement of a file: temporary file, flush, rename, folder flush.
#include "AtomicFile.h"
#include "FileCalls.h"
#include "WholeFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace posix_registry {

namespace {

// Temporary files are `<target>.<pid>-<count>.tmp`, in lowercase hex: a name
// no other file of the folder has, and one RemoveLeftovers knows again.
const char kTemporaryEnd[] = ".tmp";

// base already ends in a dot. With base "user.reg.", the name "user.reg.1a2-3.tmp" leaves the
// middle "1a2-3" and matches; "user.reg.-3.tmp" and "user.reg.old.tmp" do not.
bool IsTemporaryOf(const std::string& name, const std::string& base)
{
    const size_t endSize = sizeof kTemporaryEnd - 1;
    // The length test comes first: it keeps prefix and ending from overlapping, so the middle
    // taken below has at least one character and its length cannot wrap.
    if (name.size() <= base.size() + endSize || name.compare(0, base.size(), base) != 0 ||
        name.compare(name.size() - endSize, endSize, kTemporaryEnd) != 0)
        return false;
    const std::string middle = name.substr(base.size(), name.size() - base.size() - endSize);
    const size_t dash = middle.find('-');
    // Exactly one dash, with hex digits on both sides of it.
    return dash != 0 && dash != std::string::npos && dash + 1 != middle.size() &&
           middle.find_first_not_of("0123456789abcdef-") == std::string::npos &&
           middle.find('-', dash + 1) == std::string::npos;
}

} // namespace

AtomicFile::AtomicFile(std::string target) : m_target(std::move(target)) {}

AtomicFile::~AtomicFile()
{
    if (!m_temporary.empty())
        StoreFileCalls().unlink(m_temporary.c_str());
}

int AtomicFile::Write(const std::string& content, mode_t mode)
{
    return Write(std::vector<std::string_view>{content}, mode);
}

int AtomicFile::Write(const std::vector<std::string_view>& pieces, mode_t mode)
{
    FileCalls& calls = StoreFileCalls();
    static unsigned counter = 0;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%x-%x%s", unsigned(getpid()), ++counter, kTemporaryEnd);
    const std::string temporary = m_target + suffix;
    // O_EXCL makes a name already in use fail with EEXIST instead of overwriting that file. Mode
    // 0600 keeps the content to its owner until fchmod sets the final mode.
    const int fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    // Set only once the file exists, so the destructor unlinks nothing this object did not create.
    // A failure from here on leaves the removal to the destructor.
    m_temporary = temporary;
    int error = 0;
    for (const std::string_view piece : pieces)
        if (!error && !piece.empty())
            error = WriteAll(fd, piece);
    // The umask does not apply to fchmod, so mode arrives whole; done ahead of fsync so that the
    // flush covers it.
    if (!error && calls.fchmod(fd, mode) != 0)
        error = errno;
    if (!error && calls.fsync(fd) != 0)
        error = errno;
    // Closed even after a failure, but the first error is the one reported.
    if (calls.close(fd) != 0 && !error)
        error = errno;
    return error;
}

int AtomicFile::Rename()
{
    if (m_temporary.empty())
        return EINVAL; // nothing written
    if (StoreFileCalls().rename(m_temporary.c_str(), m_target.c_str()) != 0)
        return errno;
    // The name is gone after the rename; clearing it stops the destructor from unlinking it and
    // makes a second Rename return EINVAL.
    m_temporary.clear();
    return 0;
}

void AtomicFile::FlushFolder() const
{
    FileCalls& calls = StoreFileCalls();
    const int folder = calls.open(FolderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder >= 0) {
        calls.fsync(folder);
        calls.close(folder);
    }
}

void AtomicFile::RemoveLeftovers(const std::string& target)
{
    FileCalls& calls = StoreFileCalls();
    const std::string folder = FolderOf(target);
    const size_t slash = target.rfind('/');
    // The dot keeps a neighbour's files out: for "user.reg", "user.reg2.1-1.tmp" does not match.
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    DIR* dir = calls.opendir(folder.c_str());
    if (!dir)
        return; // left for the next write: they harm nobody meanwhile
    while (const dirent* entry = calls.readdir(dir)) {
        const std::string name = entry->d_name;
        if (IsTemporaryOf(name, base))
            calls.unlink((folder + "/" + name).c_str());
    }
    calls.closedir(dir);
}

int WriteInPlace(const std::string& path, const std::string& content)
{
    FileCalls& calls = StoreFileCalls();
    // Without O_CREAT a missing file is an error, and an existing one keeps its inode and mode.
    // O_TRUNC empties it at once, so a later failure leaves it short.
    const int fd = calls.open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int error = WriteAll(fd, content);
    if (!error && calls.fsync(fd) != 0)
        error = errno;
    if (calls.close(fd) != 0 && !error)
        error = errno;
    return error;
}

} // namespace posix_registry
