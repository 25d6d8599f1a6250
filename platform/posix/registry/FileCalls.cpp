// The store's system calls as the C library makes them, and their errors.
#include "FileCalls.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace posix_registry {

namespace {

// open and fcntl take their last argument as a variadic one.
int SystemOpen(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int SystemFcntl(int fd, int command, struct flock* lock)
{
    return ::fcntl(fd, command, lock);
}

// Filled by position, so the order must be that of FileCalls' members: fsync and close, or unlink
// and rmdir, share a signature, and swapping them would still compile.
const FileCalls kSystemCalls = {
    SystemOpen, ::read,   ::write,    ::fsync,   ::close,   ::stat,     ::fstat,
    ::mkdir,    SystemFcntl, ::rename, ::unlink, ::flock,   ::fchmod,   ::access,
    ::realpath, ::opendir, ::readdir, ::closedir, ::getpwuid, ::rmdir,
};
// The copy that callers go through and tests overwrite; kSystemCalls stays const so that
// RestoreFileCalls can put every entry back at once.
FileCalls g_calls = kSystemCalls;

} // namespace

// A reference to the live table, without a lock: a replaced entry takes effect at the next call
// through it.
FileCalls& StoreFileCalls()
{
    return g_calls;
}

void RestoreFileCalls()
{
    g_calls = kSystemCalls;
}

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    // EIO becomes a write fault even when a read failed, since only the number is known here.
    case EIO: return ERROR_WRITE_FAULT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    // Any errno not listed, such as EMFILE, ends here, so a failure never maps to ERROR_SUCCESS.
    default: return ERROR_CANTWRITE;
    }
}

} // namespace posix_registry
