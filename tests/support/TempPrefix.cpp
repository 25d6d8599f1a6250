// A temporary WINEPREFIX per test on Linux; on Windows, where the registry
// is the system's, the keys the suites use are removed before and after each
// test instead.
#include "tests/support/TempPrefix.h"

#include "platform/Win32.h"
#include "tests/support/WideString.h"

namespace TestSupport {
namespace {

// Every key the registry suites make, in both roots they use.
const WCHAR* const kSandbox[] = {
    TEXT("Software\\Test"), TEXT("Software\\Tree"), TEXT("Software\\Long"), TEXT("Software\\Absent"),
    TEXT("Software\\Api"), TEXT("Software\\\u00c4pfel"), TEXT("Software\\Vendor"), TEXT("System\\Vendor"),
    TEXT("Software\\Microsoft\\Office\\15.0\\Common\\Graphics"),
    TEXT("Software\\Microsoft\\Office\\Excel\\Addins\\MarbrookOfficePlugIn.DravoAddIn"),
};

} // namespace
} // namespace TestSupport

#ifdef _WIN32

namespace TestSupport {

namespace {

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

#include "platform/posix/registry/RegistryServerLock.h"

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

// The prefix that a running wineserver holds, shared by the tests of one
// suite (a CTest fixture holds the server up); unset, each test gets a
// fresh prefix of its own with no server.
const char* LivePrefix()
{
    const char* live = std::getenv("QUORVEX_TEST_LIVE_PREFIX");
    return live && *live ? live : nullptr;
}

// Deletes parent\name and every key below it, with the raw calls; view is
// the one the key is opened in (KEY_WOW64_64KEY: as it is named, a key that
// holds a Wow6432Node not sent into it).
void DeleteTree(HKEY parent, const WString& name, REGSAM view = 0)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS | view, &key) != 0)
        return;
    WCHAR child[300];
    for (;;) {
        DWORD length = 300;
        if (RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        const WString childName(child);
        DeleteTree(key, childName, view);
        HKEY still = nullptr;
        if (RegOpenKeyExW(key, childName.c_str(), 0, KEY_READ, &still) == 0) {
            RegCloseKey(still); // it would not go: stop rather than loop
            break;
        }
    }
    RegCloseKey(key);
    RegDeleteKeyW(parent, name.c_str());
}

// The registry of the live prefix is the suite's: the keys the tests make
// are removed before and after each one.
void ClearLiveSandbox()
{
    for (const WCHAR* path : kSandbox) {
        DeleteTree(HKEY_CURRENT_USER, path, KEY_WOW64_64KEY);
        DeleteTree(HKEY_LOCAL_MACHINE, path);
    }
    HKEY native = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software"), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &native) == 0) {
        DeleteTree(native, TEXT("Vendor"));
        RegCloseKey(native);
    }
    DeleteTree(HKEY_CLASSES_ROOT, TEXT(".quorvex"));
    DeleteTree(HKEY_CLASSES_ROOT, TEXT("CLSID\\{51564D58-0000-0000-0000-000000000001}"));
}
} // namespace

bool TempPrefixTest::HiveFilesVisible()
{
    // While a server runs, the files are up to a save period behind.
    return LivePrefix() == nullptr;
}

void TempPrefixTest::SetUp()
{
    const char* old = std::getenv("WINEPREFIX");
    hadPrefix_ = old != nullptr;
    if (old)
        savedPrefix_ = old;
    if (const char* live = LivePrefix()) {
        prefix_ = live;
        setenv("WINEPREFIX", prefix_.c_str(), 1);
        // The test programs do not live beside the bridge.
        setenv("QUORVEX_REGISTRY_BRIDGE_DIR", QUORVEX_TEST_BRIDGE_DIR, 0);
        ClearLiveSandbox();
        return;
    }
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
    if (LivePrefix())
        ClearLiveSandbox();
    else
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
    if (LivePrefix()) {
        ADD_FAILURE() << "a test that writes the files of a prefix a server holds; skip it there";
        return;
    }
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
