// The command line's platform on Linux: the arguments of main, the
// standard streams as UTF-8, and the Wine prefixes it works on, chosen as
// the dialog chooses but without asking anyone (PrefixDiscovery.h).
#include "platform/afx/Afx.h"
#include "platform/afx/posix/CommandLine.h"
#include "platform/posix/CodePage.h"
#include "platform/posix/registry/PrefixDiscovery.h"
#include "platform/posix/registry/PrefixLocation.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace afx_posix {

namespace {

int g_argc = 0;
char** g_argv = nullptr;
// What discovery found, kept so that a prefix of a front-end runs its
// bridge with that front-end's Wine.
std::vector<posix_registry::FoundPrefix> g_found;

} // namespace

void KeepCommandLine(int argc, char** argv)
{
    g_argc = argc;
    g_argv = argv;
}

} // namespace afx_posix

namespace {

std::string WithoutTrailingSlashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A prefix the command line may work on: one Wine runs as it is. A missing
// one is refused too, though Wine would make it: a mistyped name must not
// become a new, empty prefix that no Office reads.
// named: where the folder came from, for a relative one.
std::string Refusal(const std::string& folder, const char* named)
{
    if (folder.empty() || folder[0] != '/')
        return std::string(named) + " is not an absolute path: " + folder;
    const posix_registry::PrefixCheck check = posix_registry::PrefixFolderRefusal(folder);
    if (check.refusal != posix_registry::PrefixRefusal::None)
        return posix_registry::PrefixRefusalLine(check);
    if (!check.exists)
        return "the Wine prefix does not exist: " + folder;
    return std::string();
}

AfxRegistryChoice Refused(const std::string& line)
{
    AfxRegistryChoice choice;
    choice.problem = PosixUtf16(line);
    return choice;
}

AfxRegistryChoice Chosen(const std::string& folder, const char* named = "the Wine prefix")
{
    const std::string refusal = Refusal(folder, named);
    if (!refusal.empty())
        return Refused(refusal);
    AfxRegistryChoice choice;
    choice.prefixes.push_back(PosixUtf16(folder));
    return choice;
}

} // namespace

std::vector<AfxText> AfxCommandLineArguments()
{
    std::vector<AfxText> arguments;
    for (int at = 1; at < afx_posix::g_argc; ++at)
        arguments.push_back(PosixUtf16(afx_posix::g_argv[at]));
    return arguments;
}

bool AfxWriteStandardStream(const AfxText& text, bool toErrors)
{
    std::FILE* stream = toErrors ? stderr : stdout;
    const std::string bytes = PosixUtf8(text);
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() && std::fflush(stream) == 0;
}

AfxRegistryChoice AfxChooseCommandLineRegistries(const AfxText& named, bool all)
{
    using namespace posix_registry;
    afx_posix::g_found.clear();
    if (!named.empty())
        return Chosen(WithoutTrailingSlashes(PosixUtf8(named)), "--prefix");
    if (!all) {
        const char* variable = std::getenv("WINEPREFIX");
        if (variable && *variable)
            return Chosen(WithoutTrailingSlashes(variable), "WINEPREFIX");
    }
    const DiscoveryPlaces places = DiscoveryPlaces::FromEnvironment();
    bool only64Bit = false;
    afx_posix::g_found = FindOfficePrefixes(places, &only64Bit);
    const std::string none = NoOfficePrefixLine(only64Bit);
    AfxRegistryChoice choice;
    if (all) {
        for (const FoundPrefix& found : afx_posix::g_found)
            choice.prefixes.push_back(PosixUtf16(found.folder));
        if (choice.prefixes.empty())
            choice.problem = PosixUtf16(none);
        return choice;
    }
    if (afx_posix::g_found.size() == 1)
        return Chosen(afx_posix::g_found[0].folder);
    if (afx_posix::g_found.size() > 1) {
        // The dialog would ask which; a tool run by configuration management
        // has nobody to ask.
        std::string line = "several Wine prefixes hold Microsoft Office; name one with --prefix, or use --all-prefixes:";
        for (const FoundPrefix& found : afx_posix::g_found)
            line += " " + found.folder;
        return Refused(line);
    }
    // Wine's own default, as Wine would take it, Office or not (as the dialog).
    if (!places.home.empty() && IsFolder(places.home + "/.wine"))
        return Chosen(places.home + "/.wine");
    return Refused(places.home.empty() ? PrefixRefusalLine(CheckPrefix()) : none);
}

void AfxUseRegistryPrefix(const AfxText& prefix)
{
    const std::string folder = PosixUtf8(prefix);
    // The command line runs on one thread and starts no toolkit, so
    // WINEPREFIX may be changed here: the registry calls and the bridge's
    // Wine both take the prefix from it.
    for (const posix_registry::FoundPrefix& found : afx_posix::g_found) {
        if (found.folder == folder) {
            unsetenv("WINEPREFIX");
            posix_registry::UsePrefix(found);
            return;
        }
    }
    setenv("WINEPREFIX", folder.c_str(), 1);
}
