// The parsed hives of the process, by path, each with the version of the
// file it was parsed from: a file whose device, inode, size and modification
// time are unchanged need not be parsed again. For user.reg and userdef.reg
// the #arch of system.reg they were checked against is part of the version.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "Hive.h"

#include <memory>
#include <string>
#include <sys/stat.h>

namespace posix_registry {

// Whether two stats show one version of one file.
bool SameFileVersion(const struct stat& a, const struct stat& b);

// The parse of path when it was parsed from the version st shows, checked
// against machineArch; null otherwise.
std::shared_ptr<const Hive> CachedHive(const std::string& path, const struct stat& st, const std::string& machineArch);
// The parse of path last remembered, whatever version of the file it was
// parsed from (for a caller that knows the file unchanged since), checked
// against machineArch; null when there is none.
std::shared_ptr<const Hive> LastCachedHive(const std::string& path, const std::string& machineArch);
// As CachedHive, but taken out of the cache to be changed in place: only a
// valid parse that nobody else holds (null otherwise, and it stays).
std::shared_ptr<Hive> TakeCachedHive(const std::string& path, const struct stat& st, const std::string& machineArch);

void RememberHive(const std::string& path, const struct stat& st, const std::string& machineArch,
                  std::shared_ptr<const Hive> hive);
void ForgetHive(const std::string& path);
void ForgetAllHives();

} // namespace posix_registry
