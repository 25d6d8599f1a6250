// A temporary WINEPREFIX per test on Linux; where the registry outlives a
// test, the sandbox key emptied before and after it instead.
#include "tests/support/TempPrefix.h"

#include "tests/support/Sandbox.h"
#include "tests/support/WideString.h"

#include <cstdlib>

namespace TestSupport {
namespace {

// Every tree of the registry that holds a sandbox key: parent, and the view
// it is opened in.
struct SandboxPlace {
    HKEY root;
    const WCHAR* parent;
    REGSAM view;
};
const SandboxPlace kSandboxPlaces[] = {
    // The user's, as named (KEY_WOW64_64KEY): a Wow6432Node key a test made
    // below it does not send the walk into it.
    {HKEY_CURRENT_USER, TEXT("Software"), KEY_WOW64_64KEY},
    // The machine's Software in both views: Software\Wow6432Node, the 32-bit
    // program's default, and the native one.
    {HKEY_LOCAL_MACHINE, TEXT("Software"), 0},
    {HKEY_LOCAL_MACHINE, TEXT("Software"), KEY_WOW64_64KEY},
    {HKEY_LOCAL_MACHINE, TEXT("System"), 0},
    // The classes, shared by both views, and CLSID, which has a 32-bit one.
    {HKEY_CLASSES_ROOT, TEXT(""), 0},
    {HKEY_CLASSES_ROOT, TEXT("CLSID"), 0},
};

#ifdef _WIN32
void DeleteTree(HKEY parent, const WCHAR* name, REGSAM)
{
    RegDeleteTreeW(parent, name);
}
#else
// Deletes parent\name and every key below it, with the raw calls; view is
// the one the keys are opened in.
void DeleteTree(HKEY parent, const WCHAR* name, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name, 0, KEY_ALL_ACCESS | view, &key) != 0)
        return;
    WCHAR child[300];
    for (;;) {
        DWORD length = 300;
        if (RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != 0)
            break;
        const WString childName(child);
        DeleteTree(key, childName.c_str(), view);
        HKEY still = nullptr;
        if (RegOpenKeyExW(key, childName.c_str(), 0, KEY_READ, &still) == 0) {
            RegCloseKey(still); // it would not go: stop rather than loop
            break;
        }
    }
    RegCloseKey(key);
    RegDeleteKeyW(parent, name);
}
#endif

bool KeyThere(HKEY root, const WString& path, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != 0)
        return false;
    RegCloseKey(key);
    return true;
}

// Whether every sandbox key is gone afterwards.
bool ClearSandbox()
{
    bool cleared = true;
    for (const SandboxPlace& place : kSandboxPlaces) {
        HKEY parent = nullptr;
        if (RegOpenKeyExW(place.root, place.parent, 0, KEY_ALL_ACCESS | place.view, &parent) != 0)
            continue;
        DeleteTree(parent, kSandboxName, place.view);
        RegCloseKey(parent);
        const WString parentPath(place.parent);
        cleared = cleared &&
                  !KeyThere(place.root, (parentPath.empty() ? parentPath : parentPath + TEXT("\\")) + kSandboxName,
                            place.view);
    }
    return cleared;
}

} // namespace

void TempPrefixTest::AlsoRemoved(HKEY root, const WCHAR* path)
{
    alsoRemoved_.push_back({root, path});
}

void TempPrefixTest::ClearSharedRegistry() const
{
    EXPECT_TRUE(ClearSandbox()) << "a key of the sandbox would not go: tests would see what others left";
    for (const Key& key : alsoRemoved_) {
        DeleteTree(key.root, key.path, 0);
        EXPECT_FALSE(KeyThere(key.root, key.path, 0)) << "a key the test writes would not go";
    }
}

} // namespace TestSupport

#ifdef _WIN32

namespace TestSupport {

bool TempPrefixTest::HiveFilesVisible()
{
    return false;
}

void TempPrefixTest::SetUp()
{
    ClearSharedRegistry();
}

void TempPrefixTest::TearDown()
{
    ClearSharedRegistry();
}

TempPrefixTest::RowPrefix::RowPrefix(TempPrefixTest& test) : m_test(test)
{
    m_test.ClearSharedRegistry();
}

TempPrefixTest::RowPrefix::~RowPrefix()
{
    m_test.ClearSharedRegistry();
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
#include "platform/posix/registry/ServerFolders.h"
#include "tests/support/Files.h"

#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <set>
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
} // namespace

bool TempPrefixTest::HiveFilesVisible()
{
    // While a server runs, the files are up to a save period behind.
    return LivePrefix() == nullptr;
}

std::string TempPrefixTest::MakePrefix()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvex-prefix-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        return "";
    setenv("WINEPREFIX", pattern.c_str(), 1);
    return pattern;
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
        ClearSharedRegistry();
        return;
    }
    prefix_ = MakePrefix();
    ASSERT_FALSE(prefix_.empty()) << "no temporary folder for the prefix";
}

namespace {
// Whether other prefixes use the base at the same time: upstream Wine's
// per-user one (/tmp/.wine-<uid>, a Flatpak's too), Debian's runtime one,
// and the bases that the run's Wine templates name, which every copy of a
// template names as well. Such a base stays, empty or not: a write of
// another test that has just found it and is about to make its folder in it
// would fail if it went in between.
bool SharedBase(const std::string& base)
{
    const std::string name = base.substr(base.rfind('/') + 1);
    if (name.rfind(".wine-", 0) == 0 || base.rfind("/run/user/", 0) == 0)
        return true;
    const char* wineTemplate = std::getenv("QUORVEX_WINE_TEMPLATE");
    if (!wineTemplate || !*wineTemplate)
        return false;
    for (const std::string& made : {std::string(wineTemplate), std::string(wineTemplate) + "-win32"})
        if (posix_registry::DebianBaseName(made) == name)
            return true;
    return false;
}

// The server folder at path with Wine's lock file in it; true when it was
// there and is gone.
bool RemoveServerFolder(const std::string& path)
{
    ::unlink((path + "/lock").c_str());
    return ::rmdir(path.c_str()) == 0;
}

// A base once it is empty, unless others use it.
void RemoveBase(const std::string& base)
{
    if (!SharedBase(base))
        ::rmdir(base.c_str());
}

// The prefix's server folders in bases that nothing names any more. A
// write as another user (the program run as an ordinary user), or one after
// the prefix's `wineserver` file changed its mode, makes a base of its own,
// as Wine does: the earlier base is then named by no file, and another
// user's upstream base (/tmp/.wine-<uid>) is not among ours. A server folder
// is named after the prefix folder's device and inode, which no other
// existing folder has, so any such folder is this prefix's.
void RemoveUnnamedServerFolders(const std::string& prefix)
{
    struct stat st;
    if (::stat(prefix.c_str(), &st) != 0)
        return;
    const std::string name = posix_registry::ServerFolderName(st);
    for (const std::string& temporary : std::set<std::string>{posix_registry::TemporaryFolder(), "/tmp"}) {
        DIR* folder = ::opendir(temporary.c_str());
        if (!folder)
            continue;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string base = entry->d_name;
            // Only a base that held the folder: an empty one may be
            // another test's, just made and not yet named by its prefix.
            if ((base.rfind("wine-", 0) == 0 || base.rfind(".wine-", 0) == 0) &&
                RemoveServerFolder(temporary + "/" + base + "/" + name))
                RemoveBase(temporary + "/" + base);
        }
        ::closedir(folder);
    }
}
} // namespace

void RemoveServerFolders(const std::string& prefix)
{
    // A test may have removed a folder and left its base: each base of this
    // prefix's own goes once it is empty.
    int error = 0;
    for (const posix_registry::ServerFolder& folder : posix_registry::ListServerFolders(prefix, false, error)) {
        RemoveServerFolder(folder.path);
        RemoveBase(folder.base);
    }
    RemoveUnnamedServerFolders(prefix);
}

void RemovePrefix(const std::string& prefix)
{
    // The server folders that the store's writes made for Wine's lock go
    // with the prefix.
    RemoveServerFolders(prefix);
    nftw(prefix.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void TempPrefixTest::TearDown()
{
    if (LivePrefix())
        ClearSharedRegistry();
    else if (!prefix_.empty())
        RemovePrefix(prefix_);
    if (hadPrefix_)
        setenv("WINEPREFIX", savedPrefix_.c_str(), 1);
    else
        unsetenv("WINEPREFIX");
}

TempPrefixTest::RowPrefix::RowPrefix(TempPrefixTest& test) : m_test(test), m_previous(test.prefix_)
{
    if (LivePrefix()) {
        m_test.ClearSharedRegistry();
        return;
    }
    m_test.prefix_ = MakePrefix();
    EXPECT_FALSE(m_test.prefix_.empty()) << "no temporary folder for the row's prefix";
}

TempPrefixTest::RowPrefix::~RowPrefix()
{
    if (LivePrefix()) {
        m_test.ClearSharedRegistry();
        return;
    }
    if (!m_test.prefix_.empty())
        RemovePrefix(m_test.prefix_);
    m_test.prefix_ = m_previous;
    setenv("WINEPREFIX", m_previous.c_str(), 1);
}

std::string TempPrefixTest::ReadFile(const std::string& name) const
{
    return ReadWholeFile(prefix_ + "/" + name);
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
