// The hives of the prefix as they are on disk now, read afresh when their
// files change, and one registry call's view of them.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "FileBytes.h"
#include "Hive.h"

#include <memory>
#include <string>

namespace posix_registry {

// The parsed hive of the prefix as it is on disk now; an empty hive when the
// file is missing; an empty, invalid hive when Wine would reject the file
// (its bytes, its #arch beside system.reg's, or anything but a regular file).
std::shared_ptr<const Hive> ReadHive(HiveKind kind);

// Forgets every parsed hive, so the next read parses the files again.
void ForgetCachedHives();

// One registry call, held while the object lives on this thread: its reads
// of a hive after the first see the same hive without looking at the file
// again (one call reads one version of each file; the stats of the file
// were most of a call's cost). An edit of a hive and its commit forget
// what the call read, so the call sees its own write. Scopes may nest.
class HiveReadScope {
public:
    HiveReadScope();
    ~HiveReadScope();
    HiveReadScope(const HiveReadScope&) = delete;
    HiveReadScope& operator=(const HiveReadScope&) = delete;
};

// What the read and the edit of a hive share.
// The hive's file name in the prefix: system.reg, user.reg, userdef.reg.
const char* HiveFileName(HiveKind kind);
// The #arch that user.reg and userdef.reg must carry: system.reg's, when it
// is a valid file with one; empty when anything goes (and for system.reg).
std::string RequiredArch(HiveKind kind);
// Parses content as the hive of kind; Wine rejects a user hive whose #arch
// is not requiredArch ("Mismatched architecture").
std::shared_ptr<Hive> ParseHiveFile(HiveKind kind, FileBytes content, const std::string& requiredArch);
// Forgets what the current call of this thread has read (HiveReadScope).
void ForgetCallReads();

} // namespace posix_registry
