// An edit of a hive file: the writers' lock, the load, the atomic write.
#include "HiveEdit.h"
#include "AtomicFile.h"
#include "FileCalls.h"
#include "FileWatch.h"
#include "HiveCache.h"
#include "HiveRead.h"
#include "PrefixLocation.h"
#include "RegistryFileWriter.h"
#include "WholeFiles.h"
#include "WineServerProbe.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace posix_registry {

namespace {

LONG Win32Error(int error)
{
    return LONG(ErrorFromErrno(error));
}

} // namespace

HiveEdit::HiveEdit(HiveKind kind) : m_kind(kind)
{
    // An edit reads the files afresh under the writers' lock; so does the
    // rest of its call, after it.
    ForgetCallReads();
    m_error = Load();
}

HiveEdit::~HiveEdit()
{
    ForgetCallReads();
    // A reused hive that a change may have touched is not the file: dropped,
    // and the next read parses the file again.
    if (m_reused && !m_committed)
        ForgetHive(m_cacheKey);
    if (m_prefixLock >= 0) {
        FileCalls& calls = StoreFileCalls();
        calls.flock(m_prefixLock, LOCK_UN);
        calls.close(m_prefixLock);
    }
}

LONG HiveEdit::Load()
{
    if (const LONG error = LockPrefix())
        return error;
    FindFile();
    // The file is looked at afresh under the writers' lock: the rest of the
    // call looks at it again too, not at what the call saw at its start.
    NoteChanged(m_cacheKey);
    AtomicFile::RemoveLeftovers(m_path);
    m_machineArch = RequiredArch(m_kind);
    if (const LONG error = LoadHive())
        return error;
    if (!MayWrite())
        return ERROR_ACCESS_DENIED;
    if (!m_exists)
        m_hive->StartEmpty(m_machineArch == "win32" ? "win32" : "win64");
    return ERROR_SUCCESS;
}

// The prefix, made when missing where Wine would make it, with our
// writers' lock on it; refused when Wine would not run it (nothing is made
// then) or a wineserver holds it.
LONG HiveEdit::LockPrefix()
{
    m_prefix = PrefixDirectory();
    if (m_prefix.empty())
        return ERROR_BAD_PATHNAME;
    const PrefixCheck check = PrefixFolderRefusal(m_prefix);
    if (check.refusal != PrefixRefusal::None)
        return check.refusal == PrefixRefusal::Unreachable ? Win32Error(check.error) : ERROR_BAD_PATHNAME;
    if (WineServerRunning(m_prefix))
        return kErrorServerHoldsPrefix;
    // As Wine makes it: the folder alone, with the user's umask.
    if (!check.exists) {
        const bool made = StoreFileCalls().mkdir(m_prefix.c_str(), 0777) == 0;
        const int error = errno;
        NoteChanged(m_prefix);
        if (!made && error != EEXIST)
            return Win32Error(error);
    }

    // Every writer of the prefix takes this lock on the prefix folder itself,
    // which no rename replaces.
    FileCalls& calls = StoreFileCalls();
    m_prefixLock = calls.open(m_prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (m_prefixLock < 0)
        return Win32Error(errno);
    while (calls.flock(m_prefixLock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            calls.close(m_prefixLock);
            m_prefixLock = -1;
            return Win32Error(error);
        }
    }
    return ERROR_SUCCESS;
}

// The hive's file: a symlinked hive stays a link, and the real file is the
// one replaced. When the link cannot be followed (or there is no file yet),
// the file is the one the prefix names.
void HiveEdit::FindFile()
{
    m_cacheKey = m_prefix + "/" + HiveFileName(m_kind); // as ReadHive knows it
    m_path = m_cacheKey;
    if (char* real = StoreFileCalls().realpath(m_path.c_str(), nullptr)) {
        m_path = real;
        std::free(real);
    }
}

// The parsed hive of the cache is this file still when nothing has replaced
// or changed it since (a write always renames a new inode in), and nobody
// else holds it: every call of the layer runs under one mutex, and none keeps
// a hive between calls. It is then changed in place, which spares reading
// and parsing the file again.
LONG HiveEdit::LoadHive()
{
    if (StoreFileCalls().stat(m_path.c_str(), &m_read) == 0) {
        if (!S_ISREG(m_read.st_mode))
            return ERROR_REGISTRY_CORRUPT;
        m_hive = TakeCachedHive(m_cacheKey, m_read, m_machineArch);
        if (m_hive) {
            m_exists = true;
            m_reused = true;
            return ERROR_SUCCESS;
        }
    } else if (errno != ENOENT) {
        return Win32Error(errno);
    }
    return ReadFile();
}

// The file read and parsed; a missing one is an empty hive.
LONG HiveEdit::ReadFile()
{
    FileBytes content;
    const int error = ReadWholeFile(m_path, content, m_read);
    if (error == ENODEV)
        return ERROR_REGISTRY_CORRUPT; // not a regular file
    if (error && error != ENOENT)
        return Win32Error(error);
    m_exists = error == 0;
    if (!m_exists) {
        m_hive = std::make_shared<Hive>(m_kind);
        return ERROR_SUCCESS;
    }
    m_hive = ParseHiveFile(m_kind, std::move(content), m_machineArch);
    return m_hive->IsValid() ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
}

// Whether the user may write the file (when there is one) and its folder,
// which the rename of a new file changes.
bool HiveEdit::MayWrite() const
{
    FileCalls& calls = StoreFileCalls();
    return (!m_exists || calls.access(m_path.c_str(), W_OK) == 0) &&
           calls.access(FolderOf(m_path).c_str(), W_OK) == 0;
}

void HiveEdit::KeepUnchanged()
{
    if (m_error || m_committed)
        return;
    if (m_reused)
        RememberHive(m_cacheKey, m_read, m_machineArch, m_hive);
    m_committed = true;
}

bool HiveEdit::StillTheFileRead() const
{
    struct stat now;
    if (StoreFileCalls().stat(m_path.c_str(), &now) != 0)
        return !m_exists && errno == ENOENT;
    return m_exists && SameFileVersion(now, m_read);
}

LONG HiveEdit::TakeWineLock(ServerLock& wine) const
{
    if (const LONG result = wine.Take(m_prefix))
        return result;
    // A server whose lock is in none of the folders we know (one started
    // with another TMPDIR, a Flatpak's of an app we did not list) is seen
    // by its process: looked for at the last moment, under our lock.
    if (ServerProcessHoldsPrefix(m_prefix))
        return kErrorServerHoldsPrefix;
    // A wineserver that ran since the file was read has saved over it.
    return StillTheFileRead() ? ERROR_SUCCESS : kErrorServerHoldsPrefix;
}

LONG HiveEdit::Commit()
{
    if (m_error)
        return m_error;
    if (m_hive->EditsBlocks())
        return CommitBlocks();
    const std::string content = m_hive->Serialize();
    const LONG result = m_exists && m_read.st_nlink > 1 ? RewriteInPlace(content) : Replace(content);
    if (result != ERROR_SUCCESS) {
        ForgetHive(m_cacheKey);
        return result;
    }
    m_committed = true;
    struct stat written;
    if (StoreFileCalls().stat(m_path.c_str(), &written) == 0)
        RememberHive(m_cacheKey, written, m_machineArch, m_hive);
    else
        ForgetHive(m_cacheKey);
    return ERROR_SUCCESS;
}

// Changes made in the file's bytes: the new file is written from the old
// one's bytes and the new blocks, never built whole in memory before the
// write (a fresh buffer the size of the file was most of the cost beyond
// the write itself); the hive becomes the file written, its bytes put
// together on its first read.
LONG HiveEdit::CommitBlocks()
{
    SplicedFile file;
    m_hive->Splice(file);
    const LONG result =
        m_exists && m_read.st_nlink > 1 ? RewriteInPlace(file.Joined()) : Replace(file.pieces);
    struct stat written;
    if (result != ERROR_SUCCESS || StoreFileCalls().stat(m_path.c_str(), &written) != 0) {
        ForgetHive(m_cacheKey);
        m_committed = result == ERROR_SUCCESS;
        return result;
    }
    m_committed = true;
    m_hive->RebaseLater(std::move(file));
    RememberHive(m_cacheKey, written, m_machineArch, m_hive);
    return ERROR_SUCCESS;
}

// A new file beside the hive, renamed over it under Wine's lock; the old
// file stays whole on any failure. A new file keeps the old one's mode.
LONG HiveEdit::Replace(const std::string& content)
{
    return Replace(std::vector<std::string_view>{content});
}

LONG HiveEdit::Replace(const std::vector<std::string_view>& content)
{
    AtomicFile file(m_path);
    if (const int error = file.Write(content, m_exists ? (m_read.st_mode & 07777) : 0644))
        return Win32Error(error);
    {
        // Held only for the last check and the rename: a wineserver that
        // starts meanwhile waits for it and then loads the new file.
        ServerLock wine;
        if (const LONG result = TakeWineLock(wine))
            return result;
        if (const int error = file.Rename())
            return Win32Error(error);
    }
    file.FlushFolder();
    return ERROR_SUCCESS;
}

// A hive with several hard links is rewritten in place, as Wine writes it, so
// that every name keeps seeing one file.
LONG HiveEdit::RewriteInPlace(const std::string& content)
{
    ServerLock wine;
    if (const LONG result = TakeWineLock(wine))
        return result;
    return Win32Error(WriteInPlace(m_path, content));
}

LONG ModifyHive(HiveKind kind, const std::function<LONG(Hive&, bool& changed)>& change)
{
    HiveEdit edit(kind);
    if (edit.Error())
        return edit.Error();
    bool changed = false;
    const LONG result = change(edit.Tree(), changed);
    if (result != ERROR_SUCCESS)
        return result;
    if (!changed) {
        edit.KeepUnchanged();
        return ERROR_SUCCESS;
    }
    return edit.Commit();
}

} // namespace posix_registry
