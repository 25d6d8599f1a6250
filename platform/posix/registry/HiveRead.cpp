// Reading the prefix's hive files: the cache checked against each file's
// version, and the reads of one call.
#include "HiveRead.h"
#include "FileCalls.h"
#include "FileWatch.h"
#include "HiveCache.h"
#include "PrefixLocation.h"
#include "WholeFiles.h"

#include <cerrno>

namespace posix_registry {

namespace {

// The hives read in the current call of this thread (HiveReadScope), by
// kind, with the prefix they were read from.
struct CallReads {
    int depth = 0;
    std::string prefix;
    std::shared_ptr<const Hive> hives[3];

    void Forget()
    {
        for (std::shared_ptr<const Hive>& hive : hives)
            hive.reset();
    }
};
thread_local CallReads t_callReads;

std::shared_ptr<Hive> InvalidHive(HiveKind kind)
{
    auto hive = std::make_shared<Hive>(kind);
    hive->Reject();
    return hive;
}

// A file that is there but could not be read: nothing of it may be taken
// as missing (a state shown from it would be a guess, and a write of that
// guess would replace the real one), nor may it be written.
std::shared_ptr<Hive> UnreadableHive(HiveKind kind, int error)
{
    auto hive = std::make_shared<Hive>(kind);
    hive->FailRead(ErrorFromErrno(error));
    return hive;
}

std::shared_ptr<const Hive> ReadHiveNow(HiveKind kind, const std::string& prefix)
{
    const std::string path = prefix + "/" + HiveFileName(kind);
    const std::string machineArch = RequiredArch(kind);
    // Nothing happened to the file since it was last looked at: its parse
    // stands, without a look at the file.
    if (UnchangedSinceWatched(path))
        if (std::shared_ptr<const Hive> cached = LastCachedHive(path, machineArch))
            return cached;
    WatchForChange(path);
    struct stat st;
    if (StoreFileCalls().stat(path.c_str(), &st) != 0) {
        // A missing file (or prefix folder) is an empty hive; one that
        // cannot be looked at is one that may not be read or written either.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return std::make_shared<Hive>(kind);
        return UnreadableHive(kind, error);
    }
    if (std::shared_ptr<const Hive> cached = CachedHive(path, st, machineArch))
        return cached;
    FileBytes content;

    if (const int error = ReadWholeFile(path, content, st)) {
        // Not a regular file: Wine rejects it, and so its hive is empty and
        // never overwritten. Unreadable: its reads fail.
        return error == ENODEV ? InvalidHive(kind) : UnreadableHive(kind, error);
    }
    std::shared_ptr<const Hive> hive = ParseHiveFile(kind, std::move(content), machineArch);
    RememberHive(path, st, machineArch, hive);
    return hive;
}

} // namespace

const char* HiveFileName(HiveKind kind)
{
    switch (kind) {
    case HiveKind::Machine: return "system.reg";
    case HiveKind::User: return "user.reg";
    case HiveKind::UserDefault: return "userdef.reg";
    }
    return "";
}

std::string RequiredArch(HiveKind kind)
{
    if (kind == HiveKind::Machine)
        return std::string();
    std::shared_ptr<const Hive> machine = ReadHive(HiveKind::Machine);
    return machine->IsValid() ? machine->Arch() : std::string();
}

std::shared_ptr<Hive> ParseHiveFile(HiveKind kind, FileBytes content, const std::string& requiredArch)
{
    auto hive = std::make_shared<Hive>(kind);
    if (hive->Parse(std::move(content)) && !requiredArch.empty() && !hive->Arch().empty() &&
        hive->Arch() != requiredArch)
        hive->Reject();
    return hive;
}

void ForgetCallReads()
{
    t_callReads.Forget();
}

HiveReadScope::HiveReadScope()
{
    ++t_callReads.depth;
}

HiveReadScope::~HiveReadScope()
{
    if (--t_callReads.depth == 0)
        t_callReads.Forget();
}

std::shared_ptr<const Hive> ReadHive(HiveKind kind)
{
    const std::string prefix = PrefixDirectory();
    if (prefix.empty())
        return std::make_shared<Hive>(kind);
    if (t_callReads.depth == 0)
        return ReadHiveNow(kind, prefix);
    std::shared_ptr<const Hive>& seen = t_callReads.hives[int(kind)];
    if (t_callReads.prefix != prefix) {
        t_callReads.Forget();
        t_callReads.prefix = prefix;
    }
    if (!seen)
        seen = ReadHiveNow(kind, prefix);
    return seen;
}

void ForgetCachedHives()
{
    t_callReads.Forget();
    ForgetAllHives();
}

} // namespace posix_registry
