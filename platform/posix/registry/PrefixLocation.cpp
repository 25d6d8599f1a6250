// The prefix's location: WINEPREFIX's rules, the home folder as Wine takes it.
#include "PrefixLocation.h"
#include "FileCalls.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace posix_registry {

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

std::string PrefixDirectory()
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix && *prefix) {
        std::string path(prefix);
        if (path[0] != '/')
            return std::string(); // Wine refuses a relative one
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.wine";
}

std::string PrefixProblem()
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix && *prefix && prefix[0] != '/')
        return std::string("WINEPREFIX is not an absolute path: ") + prefix;
    if (PrefixDirectory().empty())
        return "no Wine prefix: HOME is not set and the user has no home folder";
    return std::string();
}

} // namespace posix_registry
