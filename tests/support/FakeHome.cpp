/*
 * Builds a temporary home with Wine prefixes in it and reports what prefix discovery finds there.
 * Everything is laid out below home_, which the constructor creates and the destructor removes.
 * Prefix must come before InstallExcel, which adds the registry value and the program file that
 * mark an Office install. Found then runs discovery on the same home and turns its results into
 * short strings that tests can compare.
 */
#include "tests/support/FakeHome.h"

#include "platform/Win32.h"
#include "platform/posix/registry/PrefixDiscovery.h"
#include "tests/support/TempPrefix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace TestSupport {

namespace {

// Sets a key's REG_SZ value through the registry calls on prefix.
void SetMachineString(const std::string& prefix, const WCHAR* path, const WCHAR* name, const std::u16string& value,
                      REGSAM view)
{
    // The text is copied because setenv may invalidate getenv's pointer. Afterwards the pointer
    // serves only to tell an unset variable from an empty one, so that each is restored as it was.
    const char* saved = std::getenv("WINEPREFIX");
    const std::string previous = saved ? saved : "";
    // The environment belongs to the whole process, so no other thread should use it or the
    // registry calls until it is restored.
    setenv("WINEPREFIX", prefix.c_str(), 1);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr),
              0);
    if (key) {
        // The size is in bytes and includes the terminating null: a two-character value gives (2 +
        // 1) * 2 = 6.
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 DWORD((value.size() + 1) * sizeof(char16_t))),
                  0);
        RegCloseKey(key);
    }
    if (saved)
        setenv("WINEPREFIX", previous.c_str(), 1);
    else
        unsetenv("WINEPREFIX");
}

} // namespace

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

FakeHome::FakeHome()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/quorvex-home-XXXXXX";
    if (mkdtemp(pattern))
        home_ = pattern;
}

FakeHome::~FakeHome()
{
    if (home_.empty())
        return;
    std::error_code ignored;
    // The loop body runs before the iterator steps into a folder, so the added owner rights
    // already apply when it is opened. Links are skipped because permissions() would change their
    // targets, possibly outside the home.
    for (auto it = fs::recursive_directory_iterator(home_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    // The server folders that writes made for the prefixes are outside the
    // home: each prefix's `wineserver` file names them.
    for (auto it = fs::recursive_directory_iterator(home_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (it->path().filename() == "wineserver" && it->is_regular_file(ignored))
            RemoveServerFolders(it->path().parent_path().string());
    // Comes last because the loop above needs the `wineserver` files still in place.
    fs::remove_all(home_, ignored);
}

std::string FakeHome::Prefix(const std::string& folder)
{
    const fs::path dir = fs::path(home_) / folder;
    fs::create_directories(dir / "drive_c");
    fs::create_directories(dir / "dosdevices");
    // Real copies, so registry writes to this prefix leave the template unchanged for other tests.
    for (const char* hive : {"system.reg", "user.reg", "userdef.reg"})
        fs::copy_file(WineTemplate() + "/" + hive, dir / hive);
    // A relative target is resolved from the link's own folder, so `../drive_c` leads from
    // dosdevices to this prefix's drive.
    fs::create_directory_symlink("../drive_c", dir / "dosdevices" / "c:");
    return dir.string();
}

std::string FakeHome::ReadOnlyPrefix(const std::string& folder)
{
    const fs::path dir = fs::path(home_) / folder;
    fs::create_directories(dir);
    // A hard link cannot cross file systems, so the template must be on the same one as the home.
    fs::create_hard_link(WineTemplate() + "/system.reg", dir / "system.reg");
    return dir.string();
}

void FakeHome::InstallExcel(const std::string& prefix, bool bits64, bool withKey, bool withFile)
{
    if (withKey)
        SetMachineString(prefix, TEXT("Software\\Microsoft\\Office\\15.0\\Excel\\InstallRoot"), TEXT("Path"),
                         bits64 ? u"C:\\Program Files\\Microsoft Office\\Office15\\"
                                : u"C:\\PROGRAM FILES (X86)\\Microsoft Office\\Office15\\",
                         bits64 ? KEY_WOW64_64KEY : 0);
    if (withFile) {
        // Spelled in another case than the key: Windows' names have none.
        const fs::path folder = fs::path(prefix) / "drive_c" / (bits64 ? "Program Files" : "Program Files (x86)") /
                                "Microsoft Office" / "Office15";
        WriteText(folder / "Excel.exe", "");
    }
}

std::string FakeHome::OfficePrefix(const std::string& folder)
{
    const std::string prefix = Prefix(folder);
    InstallExcel(prefix);
    return prefix;
}

std::vector<std::string> FakeHome::Found(std::vector<std::vector<std::string>>* wines, bool* only64Bit) const
{
    posix_registry::DiscoveryPlaces places = posix_registry::DiscoveryPlaces::ForHome(home_);
    // Replaces the place set by ForHome, keeping this lookup inside the temporary home too.
    places.systemCrossOver = home_ + "/opt-cxoffice";
    std::vector<std::string> found;
    for (const posix_registry::FoundPrefix& prefix : posix_registry::FindOfficePrefixes(places, only64Bit)) {
        // Cuts off the home and the slash after it: with home /tmp/h, the folder /tmp/h/.wine
        // becomes .wine. This relies on the found folder being below the home.
        found.push_back(prefix.frontEnd + ":" + prefix.name + ":" + prefix.folder.substr(home_.size() + 1) +
                        (prefix.sandboxed ? ":sandboxed" : ""));
        if (wines) {
            std::vector<std::string> wine;
            // Only a word that begins with the home is shortened, so /tmp/h/bin/wine becomes
            // ~/bin/wine and a plain `wine` stays as it is.
            for (const std::string& word : prefix.wine)
                wine.push_back(word.rfind(home_, 0) == 0 ? "~" + word.substr(home_.size()) : word);
            wines->push_back(wine);
        }
    }
    return found;
}

} // namespace TestSupport
