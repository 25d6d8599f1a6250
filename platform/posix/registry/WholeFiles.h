// Files read and written whole through the store's system calls (FileCalls),
// knowing nothing of what they hold: a regular file read at once, a buffer
// written to its end, a path's folder.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "FileBytes.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace posix_registry {

// Reads a regular file whole; st is its fstat. 0 or errno: ENODEV when it
// is not a regular file (a FIFO put in its place is refused, never waited
// on: the file is opened without blocking and checked after the open).
int ReadWholeFile(const std::string& path, FileBytes& content, struct stat& st);

// Writes all of content to fd; 0 or errno (ENOSPC for a write of nothing).
int WriteAll(int fd, std::string_view content);

// The folder that holds path: "." for a bare name, "/" for one in the root.
std::string FolderOf(const std::string& path);

} // namespace posix_registry
