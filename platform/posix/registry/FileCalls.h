// Every system call of the registry's file store, its locks and the prefix's
// location, in one table that tests replace to reach the fault paths (a full
// disk, a failing rename or read, a folder that cannot be listed) without a
// real fault; and what a failed call's errno means as a Win32 error.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "platform/posix/Win32Api.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

struct flock;
struct passwd;

namespace posix_registry {

struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* data, size_t size);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*stat)(const char* path, struct stat* st);
    int (*fstat)(int fd, struct stat* st);
    int (*mkdir)(const char* path, mode_t mode);
    // fcntl's record locks: F_GETLK, F_SETLK.
    int (*fcntl)(int fd, int command, struct flock* lock);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*flock)(int fd, int operation);
    int (*fchmod)(int fd, mode_t mode);
    int (*access)(const char* path, int mode);
    // As realpath(path, nullptr): a buffer to free, or null with errno.
    char* (*realpath)(const char* path, char* resolved);
    DIR* (*opendir)(const char* path);
    // Null at the end, or with errno set on a failure.
    dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    // The password database, for the home folder when HOME is not set.
    passwd* (*getpwuid)(uid_t uid);
    int (*rmdir)(const char* path);
};
FileCalls& StoreFileCalls();
void RestoreFileCalls();

// errno as a Win32 error number.
DWORD ErrorFromErrno(int error);

} // namespace posix_registry
