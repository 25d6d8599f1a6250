// Each front-end keeps its prefixes and its Wine builds in folders of its own;
// the layouts below are those each front-end documents or writes:
//   CrossOver   ~/.cxoffice/NAME/ (cxbottle.conf), run by
//               <install>/bin/wine --bottle NAME, install ~/cxoffice or /opt/cxoffice
//   Bottles     $XDG_DATA_HOME/bottles/bottles/NAME/ (bottle.yml: Name, Runner),
//               the custom_bottles_path of $XDG_DATA_HOME/bottles/data.yml, and
//               the Flatpak's ~/.var/app/com.usebottles.bottles/data/bottles/;
//               a runner is runners/RUNNER/bin/wine beside bottles/, sys-* the system's
//   PlayOnLinux ~/.PlayOnLinux/wineprefix/NAME/ (playonlinux.cfg: VERSION=, ARCH=),
//               run by ~/.PlayOnLinux/wine/linux-ARCH/VERSION/bin/wine
//   Lutris      game: prefix: of each yml in ~/.config/lutris/games/ and
//               ~/.local/share/lutris/games/, run by
//               ~/.local/share/lutris/runners/wine/VERSION/bin/wine (wine: version:,
//               else that of ~/.config/lutris/runners/wine.yml)
#include "PrefixDiscovery.h"
#include "ExcelFolderCache.h"
#include "PrefixLocation.h"
#include "RegistryFile.h"
#include "YamlKeys.h"
#include "platform/posix/CodePage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix_registry {

namespace {

// The command given to a prefix whose front-end names no Wine build: a bare name with no folder,
// so it is looked up on PATH when run.
const std::vector<std::string> kPathWine = {"wine"};

// Follows symbolic links, so a linked system.reg counts as a file; a folder, a device or a path
// that cannot be looked at does not.
bool IsFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A small file's text (configuration files); nothing when it cannot be read.
std::optional<std::string> ReadText(const std::string& path, size_t limit = 1 << 20)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[8192];
    ssize_t got;
    // The size is tested between reads, so a file over the limit is cut short rather than refused:
    // with the default of 1048576 bytes, reading stops once the text holds that much.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < limit)
        text.append(buffer, size_t(got));
    ::close(fd);
    // Negative only when a read failed, and then the part already read is dropped, so no caller
    // acts on half a configuration. Zero is the end of the file; a positive count means the limit
    // stopped the loop.
    if (got < 0)
        return std::nullopt;
    return text;
}

// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order. Sorting keeps the lists below the same from run to run, and
    // also settles which of two entries for one prefix Lister::Add meets first and keeps.
    std::sort(names.begin(), names.end());
    return names;
}

// Null means the file could not be read, which the callers take as "not a bottle" or "not a game".
// Nested keys are asked for below by dotted names, such as game.prefix.
std::optional<std::map<std::string, std::string>> ReadYamlFile(const std::string& path)
{
    const std::optional<std::string> text = ReadText(path);
    if (!text)
        return std::nullopt;
    return ReadYamlKeys(*text);
}

// A missing key and an empty value give the same "", so callers treat both as not set and fall
// back to their default.
std::string Key(const std::map<std::string, std::string>& keys, const std::string& name)
{
    auto it = keys.find(name);
    return it == keys.end() ? std::string() : it->second;
}

// A path as the front-ends write it: "~" and "~/..." are the home folder.
std::string ExpandHome(const std::string& path, const std::string& home)
{
    if (path == "~")
        return home;
    // substr(1) keeps the slash: "~/Games" with the home "/home/u" gives "/home/u/Games". Another
    // user's "~name/x" comes back unchanged, and Lister::Add later drops it because it does not
    // start with a slash.
    if (path.rfind("~/", 0) == 0)
        return home + path.substr(1);
    return path;
}

std::string WithoutTrailingSlashes(std::string path)
{
    // The size test keeps the root folder: "/a//" becomes "/a", but "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The command of a Wine build at wineBinary, or the Wine on PATH when the
// front-end names none.
std::vector<std::string> WineAt(const std::string& wineBinary)
{
    // The path is one element of an argument list, not a piece of a shell line, so spaces in it
    // need no quoting.
    return wineBinary.empty() ? kPathWine : std::vector<std::string>{wineBinary};
}

std::string RealFolder(const std::string& folder);

// One pass over the front-ends. Each Add function turns one front-end's layout into candidates,
// and Add alone decides which are kept, so a new front-end needs no checks of its own for
// duplicates or for a missing system.reg. The object only refers to the places it is given, which
// must outlive it; ListPrefixes uses it within a single expression.
class Lister {
public:
    explicit Lister(const DiscoveryPlaces& places) : m_places(places) {}

    std::vector<FoundPrefix> List()
    {
        const std::string& home = m_places.home;
        // Without a home folder nothing is listed, even when dataHome or configHome was set from
        // the environment.
        if (!home.empty()) {
            // The order of these calls decides who owns a shared folder, since Add keeps the
            // first. A Lutris game that uses ~/.wine is therefore listed as "Wine" with the Wine
            // on PATH, not with the runner Lutris names.
            Add({"Wine", ".wine", home + "/.wine", kPathWine});
            for (const std::string& name : Entries(m_places.dataHome + "/wineprefixes"))
                Add({"winetricks", name, m_places.dataHome + "/wineprefixes/" + name, kPathWine});
            AddCrossOver();
            AddBottles(m_places.dataHome + "/bottles", false);
            AddBottles(home + "/.var/app/com.usebottles.bottles/data/bottles", true);
            AddPlayOnLinux();
            AddLutris();
        }
        return m_found;
    }

private:
    // Keeps a prefix the first time its folder is named.
    void Add(FoundPrefix prefix)
    {
        prefix.folder = WithoutTrailingSlashes(prefix.folder);
        // The folder must be absolute, as a relative one from a configuration file would depend on
        // the current directory. A prefix that was named but never set up, or has since been
        // deleted, has no system.reg and is left out.
        if (prefix.folder.empty() || prefix.folder[0] != '/' || !IsFile(prefix.folder + "/system.reg"))
            return;
        // Compared by real path, so a prefix reached through a symbolic link is listed once; the
        // entry keeps the folder as it was named.
        const std::string identity = RealFolder(prefix.folder);
        if (m_seen.insert(identity).second)
            m_found.push_back(std::move(prefix));
    }

    void AddCrossOver()
    {
        std::string wine;
        // The first install with an executable bin/wine wins, the one in the home folder before
        // the system's.
        for (const std::string& install : {m_places.home + "/cxoffice", m_places.systemCrossOver})
            if (::access((install + "/bin/wine").c_str(), X_OK) == 0) {
                wine = install + "/bin/wine";
                break;
            }
        const std::string bottles = m_places.home + "/.cxoffice";
        for (const std::string& name : Entries(bottles)) {
            const std::string folder = bottles + "/" + name;
            if (!IsFile(folder + "/cxbottle.conf"))
                continue;
            std::vector<std::string> command = WineAt(wine);
            // --bottle is an option of CrossOver's own wine, so it is added only when that was
            // found: {".../cxoffice/bin/wine", "--bottle", "NAME"}, otherwise plain {"wine"}.
            if (!wine.empty()) {
                command.push_back("--bottle");
                command.push_back(name);
            }
            Add({"CrossOver", name, folder, command});
        }
    }

    // The bottles of one Bottles install, whose data folder is root.
    void AddBottles(const std::string& root, bool flatpak)
    {
        // Bottles of the default folder and of the custom one are gathered first and then handled
        // alike; the runner is looked for under root for both, wherever the bottle itself lies.
        std::vector<std::string> folders;
        for (const std::string& name : Entries(root + "/bottles"))
            folders.push_back(root + "/bottles/" + name);
        if (auto data = ReadYamlFile(root + "/data.yml")) {
            const std::string custom = ExpandHome(Key(*data, "custom_bottles_path"), m_places.home);
            if (!custom.empty())
                for (const std::string& name : Entries(custom))
                    folders.push_back(WithoutTrailingSlashes(custom) + "/" + name);
        }
        for (const std::string& folder : folders) {
            const auto bottle = ReadYamlFile(folder + "/bottle.yml");
            if (!bottle)
                continue;
            std::string name = Key(*bottle, "Name");
            if (name.empty())
                name = folder.substr(folder.rfind('/') + 1);
            const std::string runner = Key(*bottle, "Runner");
            std::string wine;
            // An empty wine makes WineAt choose the one on PATH, which is what a sys-* runner
            // means. A name with a slash could point outside runners/ and is treated the same way.
            // Whether the runner's binary exists is not checked here.
            if (!runner.empty() && runner.rfind("sys-", 0) != 0 && runner.find('/') == std::string::npos)
                wine = root + "/runners/" + runner + "/bin/wine";
            FoundPrefix prefix{"Bottles", name, folder, WineAt(wine)};
            prefix.sandboxed = flatpak;
            Add(prefix);
        }
    }

    void AddPlayOnLinux()
    {
        const std::string root = m_places.home + "/.PlayOnLinux";
        for (const std::string& name : Entries(root + "/wineprefix")) {
            const std::string folder = root + "/wineprefix/" + name;
            const std::optional<std::string> config = ReadText(folder + "/playonlinux.cfg");
            if (!config)
                continue;
            // x86 stands unless the file has an ARCH= line with a value. An empty VERSION= leaves
            // version empty, which leads to the Wine on PATH.
            std::string version, arch = "x86";
            size_t start = 0;
            while (start < config->size()) {
                size_t end = config->find('\n', start);
                // The last line may lack its newline; it then ends with the text, and start moves
                // past the end and stops the loop.
                if (end == std::string::npos)
                    end = config->size();
                std::string line = config->substr(start, end - start);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                // Matched only at the start of the line, and the last such line wins.
                // "VERSION=9.0" gives "9.0", and with no ARCH= line the binary is
                // wine/linux-x86/9.0/bin/wine under root.
                if (line.rfind("VERSION=", 0) == 0)
                    version = line.substr(8);
                else if (line.rfind("ARCH=", 0) == 0 && line.size() > 5)
                    arch = line.substr(5);
                start = end + 1;
            }
            std::string wine;
            if (!version.empty() && version.find('/') == std::string::npos && arch.find('/') == std::string::npos)
                wine = root + "/wine/linux-" + arch + "/" + version + "/bin/wine";
            Add({"PlayOnLinux", name, folder, WineAt(wine)});
        }
    }

    void AddLutris()
    {
        std::string defaultVersion;
        if (auto runner = ReadYamlFile(m_places.configHome + "/lutris/runners/wine.yml"))
            defaultVersion = Key(*runner, "wine.version");
        for (const std::string& games : {m_places.configHome + "/lutris/games", m_places.dataHome + "/lutris/games"}) {
            for (const std::string& file : Entries(games)) {
                // The length test must come first: for a shorter name, size() - 5 would wrap
                // around and compare would throw.
                if (file.size() < 5 || (file.compare(file.size() - 4, 4, ".yml") != 0 &&
                                        file.compare(file.size() - 5, 5, ".yaml") != 0))
                    continue;
                const auto game = ReadYamlFile(games + "/" + file);
                if (!game)
                    continue;
                const std::string folder = ExpandHome(Key(*game, "game.prefix"), m_places.home);
                // A game without a prefix of its own has nothing to list.
                if (folder.empty())
                    continue;
                std::string name = Key(*game, "name");
                if (name.empty())
                    name = file.substr(0, file.rfind('.'));
                std::string version = Key(*game, "wine.version");
                if (version.empty())
                    version = defaultVersion;
                std::string wine;
                if (!version.empty() && version.find('/') == std::string::npos)
                    wine = m_places.dataHome + "/lutris/runners/wine/" + version + "/bin/wine";
                // Several games may share one prefix. Only the first is kept, so its name and Wine
                // version stand for all of them: configHome's files come before dataHome's, each
                // folder in sorted order.
                Add({"Lutris", name, folder, WineAt(wine)});
            }
        }
    }

    const DiscoveryPlaces& m_places;
    std::vector<FoundPrefix> m_found;
    std::set<std::string> m_seen;
};

// The entry of folder named name without regard to case (Windows' rule for
// file names, which Wine keeps on a case-sensitive file system).
std::optional<std::string> EntryWithoutCase(const std::string& folder, const std::string& name)
{
    // An exact match is preferred and spares reading the folder. lstat sees the entry itself, so a
    // symbolic link counts even when its target is gone.
    struct stat st;
    if (::lstat((folder + "/" + name).c_str(), &st) == 0)
        return folder + "/" + name;
    // When several entries differ only by case, the first in sorted order is taken, so the answer
    // does not vary between runs.
    for (const std::string& entry : Entries(folder))
        if (strcasecmp(entry.c_str(), name.c_str()) == 0)
            return folder + "/" + entry;
    return std::nullopt;
}

// Whether the Windows folder path (UTF-8), on the prefix's drives, holds
// EXCEL.EXE.
bool ExcelIn(const std::string& prefix, const std::string& path)
{
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
        return false;
    // Wine keeps each drive as a lower-case link in dosdevices, so "C:\Office" starts at
    // <prefix>/dosdevices/c: and then looks for "Office" there. The casts to unsigned char are
    // needed because the ctype functions are undefined for negative values.
    std::string folder = prefix + "/dosdevices/" + char(std::tolower(static_cast<unsigned char>(path[0]))) + ":";
    size_t start = 2;
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string element = path.substr(start, end - start);
        start = end + 1;
        // Empty elements come from the backslash after the colon and from doubled or trailing
        // ones; none of them changes the folder.
        if (element.empty() || element == ".")
            continue;
        // Either would let one element step elsewhere than to an entry of the current folder, so
        // the whole path is refused.
        if (element == ".." || element.find('/') != std::string::npos)
            return false;
        const std::optional<std::string> next = EntryWithoutCase(folder, element);
        if (!next)
            return false;
        folder = *next;
    }
    const std::optional<std::string> excel = EntryWithoutCase(folder, "EXCEL.EXE");
    return excel && IsFile(*excel);
}

// The Path value of Excel 15.0's InstallRoot below the given key path
// (Software, or Software\Wow6432Node), in UTF-8; "" when there is none.
std::string ExcelFolder(const Hive& hive, const std::vector<std::u16string>& software)
{
    std::vector<std::u16string> path = software;
    for (const char16_t* element : {u"Microsoft", u"Office", u"15.0", u"Excel", u"InstallRoot"})
        path.push_back(element);
    const RegKey* key = hive.Find(path);
    if (!key)
        return std::string();
    const RegValue* value = key->FindValue(u"path");
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ))
        return std::string();
    std::u16string folder;
    // The data is UTF-16 with the low byte first: 0x43 0x00 is 0x0043, "C". The i + 1 test leaves
    // out an odd last byte, and the loop ends at the terminating zero or, without one, at the end
    // of the data.
    for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
        const char16_t unit = char16_t(value->data[i] | (value->data[i + 1] << 8));
        if (unit == 0)
            break;
        folder += unit;
    }
    return PosixUtf8(folder);
}

// Excel's folders as the open system.reg at fd names them.
ExcelFolders ReadExcelFolders(int fd, const struct stat& st)
{
    // The buffer is sized from the stat, so bytes appended since are not read; if fewer arrive,
    // Shrink cuts the unfilled rest before the parse.
    FileBytes content(size_t(st.st_size));
    size_t filled = 0;
    while (filled < content.Size()) {
        const ssize_t got = ::read(fd, content.Data() + filled, content.Size() - filled);
        if (got <= 0)
            break;
        filled += size_t(got);
    }
    content.Shrink(filled);
    Hive hive(HiveKind::Machine);
    if (!hive.Parse(std::move(content)))
        return {};
    if (hive.Arch() == "win32")
        return {ExcelFolder(hive, {u"Software"}), std::string()};
    // Outside a win32 prefix, 32-bit programs have their keys under Wow6432Node and Software
    // itself holds the 64-bit ones; in a win32 prefix there is only Software, and it is 32-bit.
    return {ExcelFolder(hive, {u"Software", u"Wow6432Node"}), ExcelFolder(hive, {u"Software"})};
}

// Works in two stages: the registry says where Excel should be, and ExcelIn then checks that it is
// there. Only the first goes through the cache, because Excel's files can be removed without
// system.reg changing. A null cache means the hive is parsed every time.
OfficeInPrefix FindOfficeWith(const std::string& folder, ExcelFolderCache* cache)
{
    const std::string file = folder + "/system.reg";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return OfficeInPrefix::None;
    struct stat st;
    ExcelFolders excel;
    // The stat is taken from the open descriptor, so it describes the very file that is read, even
    // when a new system.reg is renamed over the path meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const std::string key = RealFolder(file);
        const std::optional<ExcelFolders> cached = cache ? cache->Find(key, st) : std::nullopt;
        if (cached) {
            excel = *cached;
        } else {
            excel = ReadExcelFolders(fd, st);
            // Empty answers are handed to the cache as well, not only those that name an Excel
            // folder.
            if (cache)
                cache->Keep(key, st, excel);
        }
    }
    ::close(fd);
    // The 32-bit Excel is tried first, so a prefix with both counts as Office32. If the 32-bit
    // folder is registered but its EXCEL.EXE is gone, the 64-bit one is still tried.
    if (!excel.bits32.empty() && ExcelIn(folder, excel.bits32))
        return OfficeInPrefix::Office32;
    if (!excel.bits64.empty() && ExcelIn(folder, excel.bits64))
        return OfficeInPrefix::Only64Bit;
    return OfficeInPrefix::None;
}

// Guards g_used, which UsePrefix sets and WineOfPrefix reads.
std::mutex g_useMutex;
std::optional<FoundPrefix> g_used;

std::string RealFolder(const std::string& folder)
{
    char real[PATH_MAX];
    // A path that cannot be resolved, such as a missing folder, is compared by its spelling
    // instead, so callers always get something to compare.
    return ::realpath(folder.c_str(), real) ? std::string(real) : WithoutTrailingSlashes(folder);
}

} // namespace

DiscoveryPlaces DiscoveryPlaces::FromEnvironment()
{
    // The defaults under the home folder come first, and each variable then replaces its own. Only
    // absolute values are taken; an unset, empty or relative one leaves the default.
    DiscoveryPlaces places = ForHome(HomeFolder());
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        places.dataHome = WithoutTrailingSlashes(data);
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        places.configHome = WithoutTrailingSlashes(config);
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        places.cacheFile = WithoutTrailingSlashes(cache) + "/quorvex-office-settings/excel-folders";
    return places;
}

DiscoveryPlaces DiscoveryPlaces::ForHome(const std::string& home)
{
    DiscoveryPlaces places;
    places.home = WithoutTrailingSlashes(home);
    // With no home the derived paths are not built, since they would otherwise begin at the root
    // folder, as in "/.config".
    if (!places.home.empty()) {
        places.dataHome = places.home + "/.local/share";
        places.configHome = places.home + "/.config";
        places.cacheFile = places.home + "/.cache/quorvex-office-settings/excel-folders";
    }
    return places;
}

std::vector<FoundPrefix> ListPrefixes(const DiscoveryPlaces& places)
{
    return Lister(places).List();
}

OfficeInPrefix FindOffice(const std::string& folder)
{
    return FindOfficeWith(folder, nullptr);
}

// sawOnly64Bit may be null. It is cleared first and set when any prefix has just the 64-bit Excel,
// even if others with the 32-bit one are returned, so it explains an empty result rather than
// signalling one.
std::vector<FoundPrefix> FindOfficePrefixes(const DiscoveryPlaces& places, bool* sawOnly64Bit)
{
    std::vector<FoundPrefix> withOffice;
    if (sawOnly64Bit)
        *sawOnly64Bit = false;
    ExcelFolderCache cache(places.cacheFile);
    for (FoundPrefix& prefix : ListPrefixes(places)) {
        const OfficeInPrefix office = FindOfficeWith(prefix.folder, &cache);
        if (office == OfficeInPrefix::Office32)
            withOffice.push_back(std::move(prefix));
        else if (office == OfficeInPrefix::Only64Bit && sawOnly64Bit)
            *sawOnly64Bit = true;
    }
    // Saved once, after every prefix has been looked at, rather than after each one.
    cache.Save();
    return withOffice;
}

void UsePrefix(const FoundPrefix& prefix)
{
    // Done before the lock is taken, which covers g_used alone. A WineOfPrefix call that comes
    // between the two steps finds a different folder in g_used and falls back to the search.
    UseChosenPrefix(prefix.folder);
    std::lock_guard<std::mutex> lock(g_useMutex);
    g_used = prefix;
}

FoundPrefix WineOfPrefix(const std::string& prefixFolder)
{
    const std::string folder = WithoutTrailingSlashes(prefixFolder);
    {
        // The inner block releases the lock before the search below, which reads many files.
        std::lock_guard<std::mutex> lock(g_useMutex);
        if (g_used && g_used->folder == folder)
            return *g_used;
    }
    const std::string real = RealFolder(folder);
    for (FoundPrefix& prefix : ListPrefixes(DiscoveryPlaces::FromEnvironment()))
        if (RealFolder(prefix.folder) == real) {
            // The match is by real path, but the caller gets back the folder as it named it,
            // without trailing slashes, together with the front-end's name and command.
            prefix.folder = folder;
            return prefix;
        }
    // A folder that no front-end lists is run with the Wine on PATH and named by its last part:
    // "/data/px" gives "px".
    return {"Wine", folder.substr(folder.rfind('/') + 1), folder, kPathWine};
}

std::string NoOfficePrefixLine(bool sawOnly64Bit)
{
    std::string line = "no Wine prefix with Microsoft Office was found in ~/.wine or the prefixes of "
                       "winetricks, CrossOver, Bottles, PlayOnLinux and Lutris";
    // Expects the flag that FindOfficePrefixes fills in, so that a user who does have Excel learns
    // why it was not accepted.
    if (sawOnly64Bit)
        line += " (only a 64-bit Excel, whose settings these are not)";
    return line;
}

} // namespace posix_registry
