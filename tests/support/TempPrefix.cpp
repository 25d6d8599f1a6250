// A temporary WINEPREFIX per test on Linux; on Windows, where the registry
// is the system's, the keys the suites use are removed before and after each
// test instead.
#include "tests/support/TempPrefix.h"

#ifdef _WIN32

#include "platform/Win32.h"

namespace TestSupport {

namespace {

// Every key the registry suites make, in both roots they use.
const WCHAR* const kSandbox[] = {
    TEXT("Software\\Test"), TEXT("Software\\Tree"), TEXT("Software\\Long"), TEXT("Software\\Absent"),
    TEXT("Software\\Api"), TEXT("Software\\\u00c4pfel"), TEXT("Software\\Vendor"), TEXT("System\\Vendor"),
    TEXT("Software\\Microsoft\\Office\\15.0\\Common\\Graphics"),
    TEXT("Software\\Microsoft\\Office\\Excel\\Addins\\MarbrookOfficePlugIn.DravoAddIn"),
};

void ClearSandbox()
{
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        for (const WCHAR* path : kSandbox)
            RegDeleteTreeW(root, path);
    // The native (64-bit) view of the machine's Software, and the classes.
    HKEY native = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software"), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &native) == 0) {
        RegDeleteTreeW(native, TEXT("Vendor"));
        RegCloseKey(native);
    }
    RegDeleteTreeW(HKEY_CLASSES_ROOT, TEXT(".quorvex"));
    RegDeleteTreeW(HKEY_CLASSES_ROOT, TEXT("CLSID\\{51564D58-0000-0000-0000-000000000001}"));
}

} // namespace

bool TempPrefixTest::HiveFilesVisible()
{
    return false;
}

void TempPrefixTest::SetUp()
{
    ClearSandbox();
}

void TempPrefixTest::TearDown()
{
    ClearSandbox();
}

std::string TempPrefixTest::ReadFile(const std::string&) const
{
    return std::string();
}

void TempPrefixTest::WriteFile(const std::string&, const std::string&) const {}

bool TempPrefixTest::FileExists(const std::string&) const
{
    return false;
}

} // namespace TestSupport

#else

#include "platform/posix/RegistryServerLock.h"

#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}
} // namespace

bool TempPrefixTest::HiveFilesVisible()
{
    return true;
}

void TempPrefixTest::SetUp()
{
    const char* old = std::getenv("WINEPREFIX");
    hadPrefix_ = old != nullptr;
    if (old)
        savedPrefix_ = old;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvex-prefix-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    prefix_ = pattern;
    setenv("WINEPREFIX", prefix_.c_str(), 1);
}

void RemovePrefix(const std::string& prefix)
{
    // The server folders that the store's writes made for Wine's lock go
    // with the prefix (their base too, once empty).
    for (const std::string& folder : posix_registry::ServerFolders(prefix, false)) {
        ::unlink((folder + "/lock").c_str());
        if (::rmdir(folder.c_str()) == 0)
            ::rmdir(folder.substr(0, folder.rfind('/')).c_str());
    }
    nftw(prefix.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void TempPrefixTest::TearDown()
{
    RemovePrefix(prefix_);
    if (hadPrefix_)
        setenv("WINEPREFIX", savedPrefix_.c_str(), 1);
    else
        unsetenv("WINEPREFIX");
}

std::string TempPrefixTest::ReadFile(const std::string& name) const
{
    std::ifstream in(prefix_ + "/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void TempPrefixTest::WriteFile(const std::string& name, const std::string& content) const
{
    std::ofstream out(prefix_ + "/" + name, std::ios::binary | std::ios::trunc);
    out << content;
}

bool TempPrefixTest::FileExists(const std::string& name) const
{
    struct stat st;
    return stat((prefix_ + "/" + name).c_str(), &st) == 0;
}

} // namespace TestSupport

#endif
