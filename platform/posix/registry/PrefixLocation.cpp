// The prefix's location: WINEPREFIX's rules, the home folder as Wine takes
// it, and the checks Wine makes of the folder before it runs it.
#include "PrefixLocation.h"
#include "FileCalls.h"
#include "WholeFiles.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix_registry {

// An empty HOME counts as unset. The password entry's text belongs to the C library and a later
// lookup may overwrite it, so the result is a copy.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd* entry = StoreFileCalls().getpwuid(getuid()))
        if (entry->pw_dir && *entry->pw_dir)
            return entry->pw_dir;
    return std::string();
}

namespace {

std::mutex g_chosenMutex;
// Empty means nothing chosen; read and written only under g_chosenMutex.
std::string g_chosen;

} // namespace

// Stores folder as given, without the absolute-path test and slash trimming that WINEPREFIX gets
// in PrefixDirectory. An empty folder takes the choice back.
void UseChosenPrefix(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_chosenMutex);
    g_chosen = folder;
}

std::string PrefixDirectory()
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix && *prefix) {
        std::string path(prefix);
        // Ends here instead of falling through, so a relative WINEPREFIX is never replaced by the
        // chosen prefix or ~/.wine.
        if (path[0] != '/')
            return std::string(); // Wine refuses a relative one
        // "/data/pfx//" becomes "/data/pfx"; the size test keeps "/" from becoming empty, which
        // would mean no prefix.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }
    {
        std::lock_guard<std::mutex> lock(g_chosenMutex);
        if (!g_chosen.empty())
            return g_chosen;
    }
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.wine";
}

std::string PrefixProblem()
{
    const char* prefix = std::getenv("WINEPREFIX");
    // Tested first because PrefixDirectory answers empty for a relative path as well as for a
    // missing home.
    if (prefix && *prefix && prefix[0] != '/')
        return std::string("WINEPREFIX is not an absolute path: ") + prefix;
    if (PrefixDirectory().empty())
        return "no Wine prefix: HOME is not set and the user has no home folder";
    return std::string();
}

PrefixCheck PrefixFolderRefusal(const std::string& prefix)
{
    FileCalls& calls = StoreFileCalls();
    PrefixCheck check;
    check.prefix = prefix;
    check.folder = prefix;
    // Returns a copy of check as filled in so far, so folder and exists must be set before a
    // refusal that depends on them.
    const auto refuse = [&check](PrefixRefusal refusal, int error = 0) {
        check.refusal = refusal;
        check.error = error;
        return check;
    };
    struct stat st;
    if (calls.stat(prefix.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return refuse(PrefixRefusal::NotAFolder);
        return st.st_uid == getuid() ? check : refuse(PrefixRefusal::NotOwned);
    }
    check.exists = false;
    // Saved at once, since a later call may overwrite errno.
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR)
        return refuse(PrefixRefusal::Unreachable, error);
    // Wine makes the prefix folder itself, never the folders above it, and
    // only in a folder of the user's own.
    check.folder = FolderOf(prefix);
    if (error == ENOTDIR)
        return refuse(PrefixRefusal::Missing); // a file on the way: no parent folder
    // From here st and errno describe the parent. With /data missing, a prefix of /data/a/b gives
    // folder /data/a and Missing.
    if (calls.stat(check.folder.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? refuse(PrefixRefusal::Missing)
                                                   : refuse(PrefixRefusal::Unreachable, errno);
    if (!S_ISDIR(st.st_mode))
        return refuse(PrefixRefusal::Missing);
    // Success here leaves exists false with refusal None: a prefix still to be made.
    return st.st_uid == getuid() ? check : refuse(PrefixRefusal::ParentNotOwned);
}

PrefixCheck CheckPrefix()
{
    const char* variable = std::getenv("WINEPREFIX");
    const std::string prefix = PrefixDirectory();
    if (prefix.empty()) {
        PrefixCheck check;
        // PrefixDirectory is empty with WINEPREFIX set only when the path is relative, so the
        // variable alone tells the two reasons apart.
        const bool relative = variable && *variable;
        check.refusal = relative ? PrefixRefusal::RelativePath : PrefixRefusal::NoHomeFolder;
        check.prefix = relative ? variable : "";
        check.folder = check.prefix;
        return check;
    }
    // The folder is not looked at here, so exists keeps its default of true even if nothing is
    // there.
    if (!variable || !*variable) {
        PrefixCheck check;
        check.prefix = prefix;
        check.folder = prefix;
        return check;
    }
    return PrefixFolderRefusal(prefix);
}

std::string PrefixRefusalLine(const PrefixCheck& check)
{
    switch (check.refusal) {
    case PrefixRefusal::None:
        return std::string();
    case PrefixRefusal::RelativePath:
        return "WINEPREFIX is not an absolute path: " + check.prefix;
    case PrefixRefusal::NoHomeFolder:
        return "no Wine prefix: HOME is not set and the user has no home folder";
    case PrefixRefusal::Missing:
        return "the Wine prefix does not exist: " + check.prefix;
    case PrefixRefusal::ParentNotOwned:
        return "the Wine prefix does not exist, and Wine makes none in a folder that is not yours: " + check.prefix;
    case PrefixRefusal::NotAFolder:
        return "the Wine prefix is not a folder: " + check.prefix;
    case PrefixRefusal::NotOwned:
        return "the Wine prefix is not yours, and Wine runs only a prefix of your own: " + check.prefix;
    case PrefixRefusal::Unreachable:
        // Names folder, not prefix, because the failed look may have been at the parent; error is
        // the errno kept from that look.
        return "the Wine prefix cannot be looked at: " + check.folder + ": " + std::strerror(check.error);
    }
    return std::string();
}

} // namespace posix_registry
