// The registry calls over a temporary prefix: Windows' error numbers, names
// without case, the 32-bit view, the file store's fault paths, and writers
// that contend or die.
#include "platform/Win32.h"
#include "platform/posix/registry/RegistryFile.h"
#include "platform/posix/registry/HiveRead.h"
#include "platform/posix/registry/FileCalls.h"

#include "tests/support/FakeServer.h"
#include "tests/support/RegistryKeys.h"
#include "utility/Registry.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CRegistry;

class RegistryApi : public TestSupport::RegistryKeysTest {
protected:
    void TearDown() override
    {
        posix_registry::RestoreFileCalls();
        RegistryKeysTest::TearDown();
    }
};

} // namespace

TEST_F(RegistryApi, FailedSaveLeavesTheOldFileWhole)
{
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Safe"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    const std::string before = ReadFile("user.reg");

    struct Fault {
        const char* what;
        void (*install)();
        LONG error;
    };
    const Fault faults[] = {
        {"disk full while writing",
         [] {
             posix_registry::StoreFileCalls().write = [](int, const void*, size_t) -> ssize_t {
                 errno = ENOSPC;
                 return -1;
             };
         },
         112},
        {"rename fails",
         [] {
             posix_registry::StoreFileCalls().rename = [](const char*, const char*) {
                 errno = EACCES;
                 return -1;
             };
         },
         5},
        {"fsync fails",
         [] {
             posix_registry::StoreFileCalls().fsync = [](int) {
                 errno = EIO;
                 return -1;
             };
         },
         29},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        fault.install();
        EXPECT_EQ(SetDword(key, TEXT("v"), 2), fault.error);
        posix_registry::RestoreFileCalls();
        EXPECT_EQ(ReadFile("user.reg"), before);
        DWORD value = 0, size = 4;
        ASSERT_EQ(RegQueryValueExW(key, TEXT("v"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
        EXPECT_EQ(value, 1u);
    }
    RegCloseKey(key);
    // No temporary file is left behind: only the hive and the file where
    // Wine keeps the name of its server folder.
    EXPECT_EQ(std::system(("test -z \"$(ls -A " + prefix_ + " | grep -vx -e user.reg -e wineserver)\"").c_str()), 0);
}

TEST_F(RegistryApi, ErrnoTable)
{
    struct Row {
        int error;
        DWORD win32;
    };
    const Row rows[] = {{0, 0}, {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {EROFS, 5},
                        {ENOSPC, 112}, {EDQUOT, 112}, {ENOMEM, 8}, {EIO, 29}, {EINVAL, 87}};
    for (const Row& row : rows)
        EXPECT_EQ(posix_registry::ErrorFromErrno(row.error), row.win32) << row.error;
}


TEST_F(RegistryApi, RunningWineServerKeepsTheFilesReadOnly)
{
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Served"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    const std::string before = ReadFile("user.reg");

    // Debian's layout without a runtime folder: the server's base is named in
    // the prefix, and its folder is server-<dev>-<inode> of the prefix.
    std::string base = "/tmp/wine-XXXXXX";
    ASSERT_NE(mkdtemp(&base[0]), nullptr);
    const std::string baseName = base.substr(5);
    TestSupport::RemoveServerFolders(prefix_);
    WriteFile("wineserver", baseName);
    setenv("TMPDIR", "/tmp", 1);
    struct stat st;
    ASSERT_EQ(stat(prefix_.c_str(), &st), 0);
    char folder[64];
    std::snprintf(folder, sizeof folder, "/server-%llx-%llx", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino);
    const std::string serverDir = base + folder;
    ASSERT_EQ(mkdir(serverDir.c_str(), 0700), 0);
    const std::string lockPath = serverDir + "/lock";

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t server = fork();
    if (server == 0) {
        // Stands in for wineserver: holds the lock on byte 0 until killed.
        const int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        fcntl(fd, F_SETLK, &lock);
        (void)!::write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    // The files are the server's now; the registry is reached only through
    // the bridge, which is not to be had here (no bridge program beside this
    // test): every call says so, and nothing reaches the files.
    unsetenv("QUORVEX_REGISTRY_BRIDGE_DIR");
    EXPECT_EQ(SetDword(key, TEXT("v"), 2), ERROR_SERVICE_NOT_ACTIVE);
    HKEY created = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\New"), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &created, nullptr),
              ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(ReadFile("user.reg"), before);
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, TEXT("v"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SERVICE_NOT_ACTIVE)
        << "the files may be stale: no read from them either";

    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    EXPECT_EQ(SetDword(key, TEXT("v"), 3), 0) << "the lock is gone with the server";
    RegCloseKey(key);
    ::unlink(lockPath.c_str());
    rmdir(serverDir.c_str());
    rmdir(base.c_str());
    close(ready[0]);
    close(ready[1]);
}

TEST_F(RegistryApi, WritersInSeveralProcessesLoseNothing)
{
    const int kProcesses = 3;
    const int kWrites = 200;
    std::vector<pid_t> writers;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Contended"), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
                _exit(2);
            for (int i = 0; i < kWrites; ++i) {
                const std::string name = "p" + std::to_string(p) + "-" + std::to_string(i);
                const std::u16string wide(name.begin(), name.end());
                if (SetDword(key, wide.c_str(), DWORD(i)) != 0)
                    _exit(3);
            }
            _exit(0);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Contended"), 0, KEY_READ, &key), 0);
    int missing = 0;
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kWrites; ++i) {
            const std::string name = "p" + std::to_string(p) + "-" + std::to_string(i);
            const std::u16string wide(name.begin(), name.end());
            DWORD value = 0xFFFF, size = 4;
            if (RegQueryValueExW(key, wide.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != 0 ||
                value != DWORD(i))
                ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
    RegCloseKey(key);
}

TEST_F(RegistryApi, WriterKilledAtAnyMomentLeavesOldOrNewFile)
{
    // A hive big enough that a write takes a while, so kills land inside it.
    std::string content = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
    const int kFillerKeys = 1000;
    for (int k = 0; k < kFillerKeys; ++k)
        content += "\n[Software\\\\Filler\\\\Key" + std::to_string(k) + "] 1700000000\n#time=1d9f0c1a2b3c4d5\n\"a\"=\"text " +
                   std::to_string(k) + "\"\n\"b\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\n";
    WriteFile("user.reg", content);

    auto counter = [] {
        HKEY key = nullptr;
        DWORD value = 0, size = 4, type = 0;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Crash"), 0, KEY_READ, &key) != 0)
            return DWORD(0);
        const LONG rc = RegQueryValueExW(key, TEXT("n"), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(type, DWORD(REG_DWORD));
        return value;
    };

    // Kills land anywhere from before the first write to a few writes in:
    // the pauses are scaled by how long one write takes in this build.
    const auto started = std::chrono::steady_clock::now();
    {
        HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Crash"));
        ASSERT_EQ(SetDword(key, TEXT("n"), 0), 0);
        RegCloseKey(key);
    }
    const long oneWriteUs = long(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count());
    // A machine that gets busier than it was for that one write makes
    // writes slower: while no more than half the rounds so far got a write
    // done, the pauses widen, within bounds.
    int longestPauseUs = int(std::max(1000L, 4 * oneWriteUs));
    const int kPauseBoundUs = std::max(200000, longestPauseUs);
    std::srand(20261222);
    const int kKills = 200;
    DWORD before = 0;
    int changedUnderKill = 0;
    for (int round = 0; round < kKills; ++round) {
        // The pause starts when the writer is ready to write: the time a
        // loaded machine takes to start a process is not a write's.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t writer = fork();
        if (writer == 0) {
            close(ready[0]);
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Crash"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr) != 0)
                _exit(2);
            const char byte = 1;
            if (write(ready[1], &byte, 1) != 1)
                _exit(4);
            for (DWORD next = before + 1;; ++next)
                if (SetDword(key, TEXT("n"), next) != 0)
                    _exit(3);
        }
        close(ready[1]);
        char byte = 0;
        const bool started = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (started)
            usleep(useconds_t(std::rand() % longestPauseUs));
        kill(writer, SIGKILL);
        int status = 0;
        waitpid(writer, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << status;

        posix_registry::Hive hive(posix_registry::HiveKind::User);
        ASSERT_TRUE(hive.Parse(ReadFile("user.reg"))) << "round " << round;
        const posix_registry::RegKey* filler =
            hive.Root().FindSubkey(u"software") ? hive.Root().FindSubkey(u"software")->FindSubkey(u"filler") : nullptr;
        ASSERT_NE(filler, nullptr);
        ASSERT_EQ(filler->subkeys.size(), size_t(kFillerKeys)) << "round " << round;
        const DWORD after = counter();
        ASSERT_GE(after, before) << "a value went back";
        changedUnderKill += after != before;
        if (round >= 10 && changedUnderKill * 2 <= round + 1)
            longestPauseUs = std::min(kPauseBoundUs, longestPauseUs * 2);
        before = after;
    }
    // Most rounds get some writes done; a few may be killed before the first.
    EXPECT_GT(changedUnderKill, kKills / 2);

    // The next writer clears what the killed ones left behind.
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Crash"));
    ASSERT_EQ(SetDword(key, TEXT("n"), before + 1), 0);
    RegCloseKey(key);
    DIR* dir = opendir(prefix_.c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> leftovers;
    while (const dirent* entry = readdir(dir))
        if (std::string(entry->d_name).find(".tmp") != std::string::npos)
            leftovers.push_back(entry->d_name);
    closedir(dir);
    EXPECT_TRUE(leftovers.empty()) << leftovers.front();
}

namespace {

int g_renames = 0;

// Counts the store's renames: one per rewrite of a hive file.
void CountRenames()
{
    g_renames = 0;
    posix_registry::StoreFileCalls().rename = [](const char* from, const char* to) {
        ++g_renames;
        return ::rename(from, to);
    };
}

// A tree of seven keys three levels deep below Software\Tree, with a value
// in each, and a sibling that must stay.
void MakeTree(RegistryApi& test)
{
    (void)test;
    for (LPCWSTR path : {TEXT("Software\\Tree\\A\\B\\C"), TEXT("Software\\Tree\\A\\B\\D"), TEXT("Software\\Tree\\A\\E\\F"),
                         TEXT("Software\\Tree\\A\\G"), TEXT("Software\\Sibling")}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
        const DWORD value = 7;
        ASSERT_EQ(RegSetValueExW(key, TEXT("v"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), 0);
        RegCloseKey(key);
    }
}

bool KeyInFile(const std::string& content, const std::u16string& folded)
{
    posix_registry::Hive hive(posix_registry::HiveKind::User);
    if (!hive.Parse(content))
        return false;
    const posix_registry::RegKey* key = &hive.Root();
    for (const std::u16string& element : posix_registry::SplitKeyPath(folded))
        if (!(key = key->FindSubkey(element)))
            return false;
    return true;
}

} // namespace

namespace {

// The seven keys of MakeTree's tree, in the order a recursive deletion
// takes them (leaf first, subkeys in name order), each with its parent.
struct TreeKey {
    const char16_t* path;   // below HKEY_CURRENT_USER, folded
    const char16_t* parent; // null for the tree's top
};
const TreeKey kTreeKeys[] = {
    {u"software\\tree\\a\\b\\c", u"software\\tree\\a\\b"},
    {u"software\\tree\\a\\b\\d", u"software\\tree\\a\\b"},
    {u"software\\tree\\a\\b", u"software\\tree\\a"},
    {u"software\\tree\\a\\e\\f", u"software\\tree\\a\\e"},
    {u"software\\tree\\a\\e", u"software\\tree\\a"},
    {u"software\\tree\\a\\g", u"software\\tree\\a"},
    {u"software\\tree\\a", nullptr},
};
const size_t kTreeSize = sizeof kTreeKeys / sizeof kTreeKeys[0];

// MakeTree's tree with a value in its inner keys too: a file then names
// every key of it in a block of its own, so a key that is gone while a
// subkey of it is there would show (the file cannot say so of a key it only
// names on its subkeys' lines).
void MakeTreeWithValueInEveryKey(RegistryApi& test)
{
    MakeTree(test);
    for (LPCWSTR path : {TEXT("Software\\Tree\\A"), TEXT("Software\\Tree\\A\\B"), TEXT("Software\\Tree\\A\\E")}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_SET_VALUE, &key), 0);
        const DWORD value = 7;
        ASSERT_EQ(RegSetValueExW(key, TEXT("v"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), 0);
        RegCloseKey(key);
    }
}

std::string ReadWhole(const char* path)
{
    std::string content;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, size_t(n));
    ::close(fd);
    return content;
}

// What a hive file holds of the tree: the keys whose own block (with its
// value) is there. parsed is false for a file that does not parse.
struct TreeInFile {
    bool parsed = false;
    std::vector<std::u16string> keys;

    bool Has(const char16_t* path) const { return std::find(keys.begin(), keys.end(), path) != keys.end(); }
};

TreeInFile TreeOf(const std::string& content)
{
    TreeInFile tree;
    posix_registry::Hive hive(posix_registry::HiveKind::User);
    tree.parsed = hive.Parse(content);
    if (!tree.parsed)
        return tree;
    for (const TreeKey& entry : kTreeKeys) {
        const posix_registry::RegKey* key = &hive.Root();
        for (const std::u16string& element : posix_registry::SplitKeyPath(entry.path))
            if (!key || !(key = key->FindSubkey(element)))
                break;
        if (key && key->FindValue(u"v"))
            tree.keys.push_back(entry.path);
    }
    return tree;
}

// No key of the tree is gone while a subkey of it is there.
bool Consistent(const TreeInFile& tree)
{
    for (const TreeKey& entry : kTreeKeys)
        if (entry.parent && tree.Has(entry.path) && !tree.Has(entry.parent))
            return false;
    return true;
}

// Every hive file the store renames into place, as it was renamed; and the
// rename that is made to fail (1 for the first, 0 for none) with which errno.
std::vector<TreeInFile> g_writtenTrees;
int g_failingRename = 0;
int g_renameErrno = 0;

void RecordRenames(int failing = 0, int error = 0)
{
    g_writtenTrees.clear();
    g_failingRename = failing;
    g_renameErrno = error;
    posix_registry::StoreFileCalls().rename = [](const char* from, const char* to) {
        if (int(g_writtenTrees.size()) + 1 == g_failingRename) {
            g_failingRename = 0;
            errno = g_renameErrno;
            return -1;
        }
        g_writtenTrees.push_back(TreeOf(ReadWhole(from)));
        return ::rename(from, to);
    };
}

LONG OpenFromUser(LPCWSTR path, REGSAM access, HKEY& key)
{
    key = nullptr;
    return RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &key);
}

} // namespace

TEST_F(RegistryApi, DeletingATreeWritesEachKeyLeafFirstAsItIsDeleted)
{
    MakeTreeWithValueInEveryKey(*this);
    RecordRenames();
    CRegistry registry(4, CCharacters(TEXT("Software\\Tree\\A")), 0);
    EXPECT_EQ(registry.Delete(CCharacters(), CCharacters()).GetCode(), 1);
    posix_registry::RestoreFileCalls();
    // Each RegDeleteKeyW of the walk is one durable rewrite of user.reg, and
    // each rewrite takes one key more, never a key before its subkeys.
    ASSERT_EQ(g_writtenTrees.size(), kTreeSize) << "one rewrite per deleted key";
    for (size_t i = 0; i < g_writtenTrees.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(g_writtenTrees[i].parsed);
        EXPECT_EQ(g_writtenTrees[i].keys.size(), kTreeSize - i - 1);
        EXPECT_FALSE(g_writtenTrees[i].Has(kTreeKeys[i].path)) << "the walk deletes leaf first";
        EXPECT_TRUE(Consistent(g_writtenTrees[i]));
    }
    const std::string file = ReadFile("user.reg");
    EXPECT_FALSE(KeyInFile(file, u"software\\tree\\a"));
    EXPECT_TRUE(KeyInFile(file, u"software\\tree"));
    EXPECT_TRUE(KeyInFile(file, u"software\\sibling"));

    // A deletion of one key is one rewrite too.
    CountRenames();
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, TEXT("Software\\Sibling")), 0);
    EXPECT_EQ(g_renames, 1);
    EXPECT_FALSE(KeyInFile(ReadFile("user.reg"), u"software\\sibling"));
}

TEST_F(RegistryApi, KeysAWalkDeletedAreGoneAtOnceInTheFileAndForItsCalls)
{
    MakeTree(*this);
    // A handle opened as a recursive deletion opens each key.
    HKEY walker = nullptr;
    ASSERT_EQ(OpenFromUser(TEXT("Software\\Tree\\A\\B"), DELETE | KEY_ENUMERATE_SUB_KEYS, walker), 0);
    CountRenames();
    ASSERT_EQ(RegDeleteKeyW(walker, TEXT("C")), 0);
    EXPECT_EQ(g_renames, 1);
    EXPECT_FALSE(KeyInFile(ReadFile("user.reg"), u"software\\tree\\a\\b\\c")) << "in the file when it returns";
    EXPECT_TRUE(KeyInFile(ReadFile("user.reg"), u"software\\tree\\a\\b\\d"));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(walker, TEXT("C"), 0, DELETE | KEY_ENUMERATE_SUB_KEYS, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(walker, TEXT("c")), ERROR_FILE_NOT_FOUND);
    WCHAR name[256];
    DWORD length = 256;
    ASSERT_EQ(RegEnumKeyExW(walker, 0, name, &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(name), u"D");
    length = 256;
    EXPECT_EQ(RegEnumKeyExW(walker, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    ASSERT_EQ(RegDeleteKeyW(walker, TEXT("D")), 0);
    EXPECT_EQ(g_renames, 2);
    EXPECT_FALSE(KeyInFile(ReadFile("user.reg"), u"software\\tree\\a\\b\\d"));
    // B has no subkeys left: its own deletion is taken.
    ASSERT_EQ(OpenFromUser(TEXT("Software\\Tree\\A"), DELETE | KEY_ENUMERATE_SUB_KEYS, key), 0);
    EXPECT_EQ(g_renames, 2) << "an open writes nothing";
    EXPECT_EQ(RegDeleteKeyW(key, TEXT("B")), 0);
    EXPECT_EQ(g_renames, 3);
    EXPECT_EQ(RegCloseKey(key), 0);
    EXPECT_EQ(g_renames, 3) << "a close writes nothing";
    EXPECT_FALSE(KeyInFile(ReadFile("user.reg"), u"software\\tree\\a\\b"));
    EXPECT_TRUE(KeyInFile(ReadFile("user.reg"), u"software\\tree\\a\\e\\f"));
    // The walker's handle stands on a deleted key.
    length = 256;
    EXPECT_EQ(RegEnumKeyExW(walker, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(walker), 0);
    EXPECT_EQ(g_renames, 3);
}

TEST_F(RegistryApi, AKeyReportedDeletedStaysDeletedWhenALaterWriteMeetsAFullDisk)
{
    MakeTree(*this);
    HKEY walker = nullptr, sibling = nullptr;
    ASSERT_EQ(OpenFromUser(TEXT("Software\\Tree\\A"), DELETE | KEY_ENUMERATE_SUB_KEYS, walker), 0);
    ASSERT_EQ(OpenFromUser(TEXT("Software\\Sibling"), KEY_SET_VALUE, sibling), 0);
    ASSERT_EQ(RegDeleteKeyW(walker, TEXT("G")), 0);
    EXPECT_FALSE(KeyInFile(ReadFile("user.reg"), u"software\\tree\\a\\g"));

    // An unrelated write meets a full disk, and fails with it...
    posix_registry::StoreFileCalls().write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(SetDword(sibling, TEXT("w"), 1), 112);
    posix_registry::RestoreFileCalls();
    // ...and once the disk is free again, the deleted key is still gone:
    // from the file, for this process, and after the handles are closed.
    EXPECT_EQ(SetDword(sibling, TEXT("w"), 2), 0);
    EXPECT_FALSE(KeyInFile(ReadFile("user.reg"), u"software\\tree\\a\\g"));
    HKEY key = nullptr;
    EXPECT_EQ(OpenFromUser(TEXT("Software\\Tree\\A\\G"), KEY_READ, key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(walker), 0);
    EXPECT_EQ(RegCloseKey(sibling), 0);
    posix_registry::ForgetCachedHives();
    EXPECT_EQ(OpenFromUser(TEXT("Software\\Tree\\A\\G"), KEY_READ, key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(KeyInFile(ReadFile("user.reg"), u"software\\tree\\a\\g"));
}

TEST_F(RegistryApi, ADeletionIsInTheFileWhenItReturnsThoughTheProcessIsKilledNext)
{
    MakeTree(*this);
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(done[0]);
        HKEY walker = nullptr;
        const char answer = OpenFromUser(TEXT("Software\\Tree\\A\\B"), DELETE | KEY_ENUMERATE_SUB_KEYS, walker) == 0 &&
                                    RegDeleteKeyW(walker, TEXT("C")) == 0
                                ? 'y'
                                : 'n';
        (void)!write(done[1], &answer, 1);
        pause(); // the walker's handle still open, no exit handler to run
        _exit(0);
    }
    close(done[1]);
    char answer = 0;
    ASSERT_EQ(read(done[0], &answer, 1), 1);
    close(done[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(answer, 'y');
    const std::string file = ReadFile("user.reg");
    EXPECT_FALSE(KeyInFile(file, u"software\\tree\\a\\b\\c"));
    EXPECT_TRUE(KeyInFile(file, u"software\\tree\\a\\b\\d"));
}

TEST_F(RegistryApi, ADeletionThatCannotTakeTheWritersLockIsRefusedAndLeavesTheKey)
{
    MakeTree(*this);
    const std::string before = ReadFile("user.reg");
    HKEY walker = nullptr;
    ASSERT_EQ(OpenFromUser(TEXT("Software\\Tree\\A\\B"), DELETE | KEY_ENUMERATE_SUB_KEYS, walker), 0);
    posix_registry::StoreFileCalls().flock = [](int, int) {
        errno = ENOLCK;
        return -1;
    };
    EXPECT_NE(RegDeleteKeyW(walker, TEXT("C")), 0);
    posix_registry::RestoreFileCalls();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(walker, TEXT("C"), 0, KEY_READ, &key), 0) << "C is not taken as deleted";
    RegCloseKey(key);
    EXPECT_EQ(RegCloseKey(walker), 0);
    EXPECT_EQ(ReadFile("user.reg"), before);
}

TEST_F(RegistryApi, AFailedWriteStopsATreeDeletionWithItsErrorAndKeepsWhatWasDeleted)
{
    // A full disk from the start: nothing is deleted.
    MakeTree(*this);
    const std::string before = ReadFile("user.reg");
    posix_registry::StoreFileCalls().write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    {
        CRegistry registry(4, CCharacters(TEXT("Software\\Tree\\A")), 0);
        EXPECT_EQ(registry.Delete(CCharacters(), CCharacters()).GetCode(), -7);
        EXPECT_EQ(GetLastError(), 112u) << "the full disk, from the first write";
    }
    posix_registry::RestoreFileCalls();
    EXPECT_EQ(ReadFile("user.reg"), before);
    HKEY key = nullptr;
    EXPECT_EQ(OpenFromUser(TEXT("Software\\Tree\\A\\B\\C"), KEY_READ, key), 0);
    RegCloseKey(key);

    // A write that fails in the walk's middle or at its last key: the walk
    // stops there with that write's error, and the keys deleted before stay
    // deleted, in the file and for this process alike.
    struct Row {
        int failingWrite;
        int error;
        DWORD win32;
    } const rows[] = {{1, EIO, 29}, {4, EACCES, 5}, {int(kTreeSize), EIO, 29}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failingWrite);
        RegDeleteKeyW(HKEY_CURRENT_USER, TEXT("Software\\Sibling"));
        CRegistry(4, CCharacters(TEXT("Software\\Tree")), 0).Delete(CCharacters(), CCharacters());
        MakeTreeWithValueInEveryKey(*this);
        RecordRenames(row.failingWrite, row.error);
        CRegistry registry(4, CCharacters(TEXT("Software\\Tree\\A")), 0);
        EXPECT_EQ(registry.Delete(CCharacters(), CCharacters()).GetCode(), -7);
        EXPECT_EQ(GetLastError(), row.win32);
        posix_registry::RestoreFileCalls();
        EXPECT_EQ(g_writtenTrees.size(), size_t(row.failingWrite - 1));
        const TreeInFile tree = TreeOf(ReadFile("user.reg"));
        ASSERT_TRUE(tree.parsed);
        EXPECT_TRUE(Consistent(tree));
        EXPECT_EQ(tree.keys.size(), kTreeSize - size_t(row.failingWrite - 1));
        for (const TreeKey& entry : kTreeKeys) {
            const std::u16string path(entry.path);
            EXPECT_EQ(OpenFromUser(path.c_str(), KEY_READ, key) == 0, tree.Has(path.c_str()))
                << std::string(path.begin(), path.end());
            if (key)
                RegCloseKey(key);
        }
    }
}

TEST_F(RegistryApi, TreeDeletionKilledAtAnyMomentLeavesAWholeFileAndAConsistentTree)
{
    // The pauses before the kill reach a little past one whole deletion.
    MakeTreeWithValueInEveryKey(*this);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(CRegistry(4, CCharacters(TEXT("Software\\Tree\\A")), 0).Delete(CCharacters(), CCharacters()).GetCode(),
              1);
    const long oneDeletionUs = long(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    const int longestPauseUs = int(std::max(1000L, oneDeletionUs + oneDeletionUs / 4));

    std::srand(4711);
    int whole = 0, part = 0, gone = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    for (int round = 0; round < 60 && std::chrono::steady_clock::now() < deadline; ++round) {
        std::remove((prefix_ + "/user.reg").c_str());
        MakeTreeWithValueInEveryKey(*this);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t deleter = fork();
        if (deleter == 0) {
            close(ready[0]);
            const char byte = 1;
            if (write(ready[1], &byte, 1) != 1)
                _exit(4);
            CRegistry registry(4, CCharacters(TEXT("Software\\Tree\\A")), 0);
            _exit(registry.Delete(CCharacters(), CCharacters()).GetCode() == 1 ? 0 : 3);
        }
        close(ready[1]);
        char byte = 0;
        if (read(ready[0], &byte, 1) == 1)
            usleep(useconds_t(std::rand() % longestPauseUs));
        close(ready[0]);
        kill(deleter, SIGKILL);
        int status = 0;
        waitpid(deleter, &status, 0);
        ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the deletion failed on its own";
        SCOPED_TRACE(round);
        const std::string file = ReadFile("user.reg");
        ASSERT_TRUE(KeyInFile(file, u"software\\sibling"));
        const TreeInFile tree = TreeOf(file);
        ASSERT_TRUE(tree.parsed) << "a torn file";
        ASSERT_TRUE(Consistent(tree)) << "a key gone while a subkey of it is there";
        (tree.keys.size() == kTreeSize ? whole : tree.keys.empty() ? gone : part) += 1;
    }
    std::printf("tree deletions killed: %d left whole, %d in part, %d gone\n", whole, part, gone);
}

namespace {

// A process that holds Wine's lock of the prefix as a running wineserver
// does (Debian's layout without a runtime folder), with no server behind
// it: the calls then go to a bridge.
class StandInServer {
public:
    explicit StandInServer(const std::string& prefix)
    {
        m_base = "/tmp/wine-XXXXXX";
        if (!mkdtemp(&m_base[0]))
            return;
        const std::string baseName = m_base.substr(5);
        const int note = ::open((prefix + "/wineserver").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        (void)!::write(note, baseName.data(), baseName.size());
        ::close(note);
        const char* tmp = std::getenv("TMPDIR");
        m_savedTmp = tmp ? tmp : "";
        m_hadTmp = tmp != nullptr;
        setenv("TMPDIR", "/tmp", 1);
        struct stat st;
        if (stat(prefix.c_str(), &st) != 0)
            return;
        char folder[64];
        std::snprintf(folder, sizeof folder, "/server-%llx-%llx", (unsigned long long)st.st_dev,
                      (unsigned long long)st.st_ino);
        m_folder = m_base + folder;
        if (mkdir(m_folder.c_str(), 0700) != 0)
            return;
        m_holder = std::make_unique<TestSupport::FakeServer>("lock-holder", m_folder, true);
        m_holding = m_holder->Ready();
    }
    ~StandInServer()
    {
        m_holder.reset();
        ::unlink((m_folder + "/lock").c_str());
        rmdir(m_folder.c_str());
        rmdir(m_base.c_str());
        if (m_hadTmp)
            setenv("TMPDIR", m_savedTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    bool Holding() const { return m_holding; }

private:
    std::string m_base, m_folder, m_savedTmp;
    bool m_hadTmp = false;
    std::unique_ptr<TestSupport::FakeServer> m_holder;
    bool m_holding = false;
};

// Little-endian fields and frames of the bridge's wire format, spelled out.
std::string Le(uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xFF);
    return out;
}

std::string Frame(const std::string& body)
{
    return Le(body.size(), 4) + body;
}

std::string Units(const std::u16string& text)
{
    std::string out = Le(text.size(), 4);
    for (char16_t unit : text)
        out += Le(unit, 2);
    return out;
}

const std::string kOk = Le(0, 4);

LONG OpenSoftware()
{
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software"), 0, KEY_READ, &key);
    EXPECT_EQ(result == ERROR_SUCCESS, key != nullptr) << "a key comes with success only";
    return result;
}

LONG QueryIntoSixteenBytes()
{
    BYTE data[16];
    DWORD type = 0, size = sizeof data;
    return RegQueryValueExW(HKEY_CURRENT_USER, TEXT("v"), nullptr, &type, data, &size);
}

LONG EnumFirstIntoSixteenUnits()
{
    WCHAR name[16];
    DWORD length = 16;
    return RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
}

LONG SetDwordOfTheUser()
{
    const DWORD value = 1;
    return RegSetValueExW(HKEY_CURRENT_USER, TEXT("v"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

LONG DeleteSoftwareX()
{
    return RegDeleteKeyW(HKEY_CURRENT_USER, TEXT("Software\\X"));
}

} // namespace

// A bridge that answers its greeting and then a reply that is short, too
// long or out of shape: the call fails as with a bridge that is gone, and
// never takes what it said for an answer (a key of 0 with success).
class RegistryFakeBridge : public RegistryApi {
protected:
    void SetUp() override
    {
        RegistryApi::SetUp();
        // A stand-in for wine on PATH that plays the bridge: says the
        // bridge's greeting, answers its first request (the ping), waits for
        // the next request, sends the replies given for this start, and ends
        // its output (it reads its input until that closes). A start after
        // them gets no replies and ends.
        bin_ = prefix_ + "/fake-bin";
        ASSERT_EQ(mkdir(bin_.c_str(), 0700), 0);
        WriteFile("fake-bin/wine", "#!/bin/sh\n"
                                   "printf '\\000quorvex-registry-bridge 1\\000'\n"
                                   "head -c 5 >/dev/null\n"
                                   "printf '\\004\\000\\000\\000\\000\\000\\000\\000'\n"
                                   "head -c 4 >/dev/null\n"
                                   "mv '" + bin_ + "/replies' '" + bin_ + "/serving' 2>/dev/null || exit 0\n"
                                   "cat '" + bin_ + "/serving'\n"
                                   "exec cat >/dev/null\n");
        ASSERT_EQ(chmod((bin_ + "/wine").c_str(), 0700), 0);
        for (const char* program : {"quorvex-registry-bridge-win64.exe", "quorvex-registry-bridge-win32.exe"})
            WriteFile(std::string("fake-bin/") + program, "");
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        setenv("PATH", (bin_ + ":" + savedPath_).c_str(), 1);
        setenv("QUORVEX_REGISTRY_BRIDGE_DIR", bin_.c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", savedPath_.c_str(), 1);
        unsetenv("QUORVEX_REGISTRY_BRIDGE_DIR");
        RegistryApi::TearDown();
    }
    // The replies of the next bridge started.
    void NextBridgeReplies(const std::string& frames) { WriteFile("fake-bin/replies", frames); }

    std::string bin_;
    std::string savedPath_;
};

TEST_F(RegistryFakeBridge, RepliesOutOfShapeFailTheCallAsALostBridge)
{
    StandInServer server(prefix_);
    ASSERT_TRUE(server.Holding());
    const std::string noClass = Le(0, 4) + Units(u"");
    struct Row {
        const char* what;
        LONG (*call)();
        std::string replies;
        LONG expected;
    } const rows[] = {
        {"an open answered with its result alone", OpenSoftware, Frame(kOk), ERROR_SERVICE_NOT_ACTIVE},
        {"an open's success without a key", OpenSoftware, Frame(kOk + Le(0, 8) + Le(0, 4)), ERROR_SERVICE_NOT_ACTIVE},
        {"an open with a byte after its reply", OpenSoftware, Frame(kOk + Le(0x1234, 8) + Le(1, 4) + "x"),
         ERROR_SERVICE_NOT_ACTIVE},
        {"an open's failure, well formed", OpenSoftware, Frame(Le(2, 4) + Le(0, 8) + Le(0, 4)), ERROR_FILE_NOT_FOUND},
        {"an open the bridge refused with its error alone", OpenSoftware, Frame(Le(87, 4)), ERROR_INVALID_PARAMETER},
        {"a value the bridge refused with its error alone", QueryIntoSixteenBytes, Frame(Le(87, 4)),
         ERROR_INVALID_PARAMETER},
        {"a name the bridge refused with its error alone", EnumFirstIntoSixteenUnits, Frame(Le(87, 4)),
         ERROR_INVALID_PARAMETER},
        {"a value of 8 bytes said to be 4", QueryIntoSixteenBytes,
         Frame(kOk + Le(REG_DWORD, 4) + Le(4, 4) + Le(8, 4) + std::string(8, '\1')), ERROR_SERVICE_NOT_ACTIVE},
        {"a value whose bytes run past the reply", QueryIntoSixteenBytes,
         Frame(kOk + Le(REG_DWORD, 4) + Le(4, 4) + Le(100, 4) + std::string(4, '\1')), ERROR_SERVICE_NOT_ACTIVE},
        {"a value bigger than the buffer, with success", QueryIntoSixteenBytes,
         Frame(kOk + Le(REG_BINARY, 4) + Le(32, 4) + Le(32, 4) + std::string(32, '\1')), ERROR_SERVICE_NOT_ACTIVE},
        {"a value's size without its bytes", QueryIntoSixteenBytes, Frame(kOk + Le(REG_DWORD, 4) + Le(4, 4)),
         ERROR_SERVICE_NOT_ACTIVE},
        {"a name whose units run past the reply", EnumFirstIntoSixteenUnits,
         Frame(kOk + Le(3, 4) + Le(50, 4) + std::string("a\0b\0c\0", 6) + noClass + Le(0, 8)), ERROR_SERVICE_NOT_ACTIVE},
        {"a name shorter than its length", EnumFirstIntoSixteenUnits,
         Frame(kOk + Le(3, 4) + Units(u"ab") + noClass + Le(0, 8)), ERROR_SERVICE_NOT_ACTIVE},
        {"a name without its time", EnumFirstIntoSixteenUnits, Frame(kOk + Le(3, 4) + Units(u"abc") + noClass),
         ERROR_SERVICE_NOT_ACTIVE},
        {"a write answered with more than its result", SetDwordOfTheUser, Frame(kOk + kOk), ERROR_SERVICE_NOT_ACTIVE},
        {"a frame shorter than a result", SetDwordOfTheUser, Frame(std::string(2, '\0')), ERROR_SERVICE_NOT_ACTIVE},
        {"a deletion's reply cut off by the end of the stream", DeleteSoftwareX, Le(4, 4) + std::string(2, '\0'),
         ERROR_SERVICE_NOT_ACTIVE},
        {"a deletion's success, well formed", DeleteSoftwareX, Frame(kOk), ERROR_SUCCESS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NextBridgeReplies(row.replies);
        EXPECT_EQ(row.call(), row.expected);
        // A bridge that answered well stays; its stream ends after its
        // replies, so the next call drops it, and the next row starts its own.
        if (row.expected != ERROR_SERVICE_NOT_ACTIVE) {
            EXPECT_EQ(SetDwordOfTheUser(), ERROR_SERVICE_NOT_ACTIVE);
        }
    }
    EXPECT_EQ(ReadFile("user.reg"), "") << "nothing reached the files";
}

TEST_F(RegistryFakeBridge, WellFormedRepliesAreTheAnswers)
{
    StandInServer server(prefix_);
    ASSERT_TRUE(server.Holding());
    NextBridgeReplies(Frame(kOk + Le(0x1234, 8) + Le(0, 4)) +
                      Frame(kOk + Le(REG_DWORD, 4) + Le(4, 4) + Le(4, 4) + Le(42, 4)) +
                      Frame(kOk + Le(3, 4) + Units(u"Abc") + Le(0, 4) + Units(u"") + Le(0x01d91d5000000000ull, 8)) +
                      Frame(kOk) + Frame(kOk + kOk));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software"), 0, KEY_READ, &key), 0);
    ASSERT_NE(key, nullptr);
    DWORD value = 0, type = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, TEXT("v"), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(value, 42u);
    WCHAR name[16];
    DWORD length = 16;
    FILETIME written = {};
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, &written), 0);
    EXPECT_EQ(std::u16string(name), u"Abc");
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(written.dwHighDateTime, 0x01d91d50u);
    EXPECT_EQ(RegCloseKey(key), 0);
    // The same bridge, once out of shape, is dropped.
    EXPECT_EQ(SetDwordOfTheUser(), ERROR_SERVICE_NOT_ACTIVE);
}

// What Wine answers where the registry probe found the layer answering
// otherwise (tests/oracle), one case each.
namespace {

class RegistryAsWine : public TestSupport::RegistryKeysTest {};

const REGSAM kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u, kGenericExecute = 0x20000000u,
             kGenericAll = 0x10000000u, kMaximumAllowed = 0x02000000u;

} // namespace

TEST_F(RegistryAsWine, GenericRightsGrantTheKeyRightsTheyStandFor)
{
    HKEY made = Create(HKEY_CURRENT_USER, TEXT("Software\\Test\\Generic\\Sub"));
    ASSERT_NE(made, nullptr);
    RegCloseKey(made);
    struct Case {
        REGSAM access;
        LONG read, write, enumerate;
    };
    const Case cases[] = {
        {kGenericRead, 0, ERROR_ACCESS_DENIED, 0},
        {kGenericWrite, ERROR_ACCESS_DENIED, 0, ERROR_ACCESS_DENIED},
        {kGenericExecute, 0, ERROR_ACCESS_DENIED, 0},
        {kGenericAll, 0, 0, 0},
        {kMaximumAllowed, 0, 0, 0},
        {kGenericRead | KEY_SET_VALUE, 0, 0, 0},
        {KEY_QUERY_VALUE, 0, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Test\\Generic"), 0, c.access, &key), 0);
        DWORD value = 0, size = 4;
        EXPECT_EQ(RegQueryValueExW(key, TEXT("v"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                  c.read == 0 ? ERROR_FILE_NOT_FOUND : c.read)
            << std::hex << c.access;
        EXPECT_EQ(SetDword(key, TEXT("v"), 1), c.write) << std::hex << c.access;
        WCHAR name[16];
        DWORD length = 16;
        EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), c.enumerate)
            << std::hex << c.access;
        if (c.write == 0) {
            EXPECT_EQ(RegDeleteValueW(key, TEXT("v")), 0) << "the next read finds no value again";
        }
        RegCloseKey(key);
    }
}

TEST_F(RegistryAsWine, NamesFoldOnlyWhereTheirLowercaseGoesBack)
{
    struct Case {
        std::u16string first, second;
        bool same;
    };
    const Case cases[] = {
        {u"\u2126", u"\u03C9", false}, // OHM SIGN, small omega
        {u"\u03A9", u"\u03C9", true},  // capital omega
        {u"\u212A", u"k", false},      // KELVIN SIGN
        {u"\u212B", u"\u00E5", false}, // ANGSTROM SIGN
        {u"\u01C5", u"\u01C6", false}, // titlecase dz with caron
        {u"\u03F4", u"\u03B8", false}, // capital theta symbol
        {u"\u1F88", u"\u1F80", true},  // alpha with psili and prosgegrammeni
        {u"\u00C9", u"\u00E9", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::u16string parent = u"Software\\Test\\Fold\\" + std::u16string(1, char16_t(u'a' + n++));
        for (const std::u16string* name : {&c.first, &c.second}) {
            HKEY key = nullptr;
            DWORD disposition = 0;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (parent + u"\\" + *name).c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &key, &disposition),
                      0);
            RegCloseKey(key);
            if (name == &c.second) {
                EXPECT_EQ(disposition, DWORD(c.same ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY))
                    << "U+" << std::hex << unsigned(c.first[0]);
            }
        }
        // And the values' names alike.
        HKEY key = Create(HKEY_CURRENT_USER, parent.c_str());
        ASSERT_EQ(SetDword(key, c.first.c_str(), 1), 0);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(key, c.second.c_str(), nullptr, nullptr, nullptr, &size),
                  c.same ? 0 : ERROR_FILE_NOT_FOUND);
        RegCloseKey(key);
    }
}

TEST_F(RegistryAsWine, TextsReadIntoABufferWithRoomGetATerminator)
{
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Test\\Terminator"));
    ASSERT_NE(key, nullptr);
    // "ab" counted without its terminator, a non-zero unit after it: stored
    // as 4 bytes.
    const BYTE ab[] = {'a', 0, 'b', 0, 'c', 0};
    const BYTE abc[] = {'a', 0, 'b', 0, 'c', 0, 0, 0};
    ASSERT_EQ(RegSetValueExW(key, TEXT("text"), 0, REG_SZ, ab, 4), 0);
    ASSERT_EQ(RegSetValueExW(key, TEXT("bytes"), 0, REG_BINARY, ab, 4), 0);
    ASSERT_EQ(RegSetValueExW(key, TEXT("ended"), 0, REG_SZ, abc, 8), 0);
    ASSERT_EQ(RegSetValueExW(key, TEXT("byte"), 0, REG_SZ, ab, 1), 0);
    struct Case {
        const WCHAR* name;
        DWORD capacity;
        DWORD size;
        int zerosAfter; // bytes after the data set to zero
    };
    const Case cases[] = {
        {TEXT("text"), 12, 4, 2}, {TEXT("text"), 6, 4, 2},  {TEXT("text"), 5, 4, 0}, {TEXT("text"), 4, 4, 0},
        {TEXT("bytes"), 12, 4, 0}, {TEXT("ended"), 12, 8, 0}, {TEXT("byte"), 12, 1, 0},
    };
    for (const Case& c : cases) {
        BYTE buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), TestSupport::kSentinelByte);
        DWORD size = c.capacity;
        ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, nullptr, buffer, &size), 0);
        EXPECT_EQ(size, c.size);
        int zeros = 0;
        while (c.size + zeros < sizeof buffer && buffer[c.size + zeros] == 0)
            ++zeros;
        EXPECT_EQ(zeros, c.zerosAfter) << "capacity " << c.capacity;
        EXPECT_EQ(buffer[c.size + c.zerosAfter], TestSupport::kSentinelByte) << "nothing more is written";
    }
    RegCloseKey(key);
}

TEST_F(RegistryAsWine, VolatileSubkeysAreEnumeratedAmongTheOthersWithTheirTimes)
{
    HKEY parent = Create(HKEY_CURRENT_USER, TEXT("Software\\Test\\Volatile"));
    ASSERT_NE(parent, nullptr);
    for (const WCHAR* name : {TEXT("b"), TEXT("a"), TEXT("C"), TEXT("d")}) {
        HKEY key = nullptr;
        const DWORD options = name[0] == 'a' || name[0] == 'C' ? REG_OPTION_VOLATILE : 0;
        ASSERT_EQ(RegCreateKeyExW(parent, name, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
        RegCloseKey(key);
    }
    const char16_t* expected[] = {u"a", u"b", u"C", u"d"};
    for (DWORD index = 0; index < 4; ++index) {
        WCHAR name[8];
        DWORD length = 8;
        FILETIME time = {0, 0};
        ASSERT_EQ(RegEnumKeyExW(parent, index, name, &length, nullptr, nullptr, nullptr, &time), 0);
        EXPECT_EQ(std::u16string(name, length), expected[index]);
        EXPECT_TRUE(time.dwLowDateTime || time.dwHighDateTime) << "index " << index;
        // Too small a buffer: 234, the length kept, the time given.
        FILETIME timeAgain = {0, 0};
        length = 1;
        EXPECT_EQ(RegEnumKeyExW(parent, index, name, &length, nullptr, nullptr, nullptr, &timeAgain), ERROR_MORE_DATA);
        EXPECT_EQ(length, 1u);
        EXPECT_EQ(timeAgain.dwLowDateTime, time.dwLowDateTime);
        EXPECT_EQ(timeAgain.dwHighDateTime, time.dwHighDateTime);
    }
    RegCloseKey(parent);
}

TEST_F(RegistryAsWine, RelativePathsOfTheMachineHiveTakeWinesViews)
{
    // (below, with flags) from (handle, with flags) -> where the key lands.
    // Software\Vendor is in both views, Software\Only64 in the 64-bit one.
    struct Case {
        const WCHAR* handlePath;
        REGSAM handleView;
        const WCHAR* below;
        REGSAM view;
        bool in32;
        const char16_t* landsBelow = u"Software\\Vendor\\";
    };
    const Case cases[] = {
        {TEXT("Software"), KEY_WOW64_64KEY, TEXT("Vendor\\A"), KEY_WOW64_32KEY, true},
        {TEXT("Software"), KEY_WOW64_64KEY, TEXT("Vendor\\B"), 0, false},
        {TEXT("Software"), KEY_WOW64_64KEY, TEXT("Vendor\\C"), KEY_WOW64_RES, false},
        {TEXT(""), 0, TEXT("Software\\Vendor\\D"), 0, true},
        {TEXT(""), 0, TEXT("Software\\Vendor\\E"), KEY_WOW64_64KEY, false},
        {TEXT("Software"), 0, TEXT("Vendor\\F"), KEY_WOW64_32KEY, true},
        // Below a deeper handle of the 64-bit view the flag goes to the
        // same key in the 32-bit view, where there is one.
        {TEXT("Software\\Vendor"), KEY_WOW64_64KEY, TEXT("G"), KEY_WOW64_32KEY, true},
        {TEXT("Software\\Vendor"), KEY_WOW64_64KEY, TEXT("H"), 0, false},
        {TEXT("Software\\Only64"), KEY_WOW64_64KEY, TEXT("I"), KEY_WOW64_32KEY, false, u"Software\\Only64\\"},
        // A handle of the 32-bit view stays there whatever the flags.
        {TEXT("Software\\Vendor"), KEY_WOW64_32KEY, TEXT("J"), KEY_WOW64_64KEY, true},
    };
    for (REGSAM view : {REGSAM(KEY_WOW64_32KEY), REGSAM(KEY_WOW64_64KEY)})
        RegCloseKey(Create(HKEY_LOCAL_MACHINE, TEXT("Software\\Vendor"), KEY_ALL_ACCESS | view));
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, TEXT("Software\\Only64"), KEY_ALL_ACCESS | KEY_WOW64_64KEY));
    for (const Case& c : cases) {
        HKEY handle = nullptr, made = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.handlePath, 0, KEY_ALL_ACCESS | c.handleView, &handle), 0);
        ASSERT_EQ(RegCreateKeyExW(handle, c.below, 0, nullptr, 0, KEY_ALL_ACCESS | c.view, nullptr, &made, nullptr), 0);
        RegCloseKey(made);
        RegCloseKey(handle);
        const std::u16string last(c.below + std::char_traits<WCHAR>::length(c.below) - 1);
        const std::u16string full = c.landsBelow + last;
        HKEY found = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, full.c_str(), 0, KEY_READ, &found), c.in32 ? 0 : 2)
            << "32-bit view, " << char(last[0]);
        RegCloseKey(found);
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, full.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &found),
                  c.in32 ? 2 : 0)
            << "64-bit view, " << char(last[0]);
        RegCloseKey(found);
    }
}

TEST_F(RegistryAsWine, ANameTooLongIsRefusedWhereTheWalkReachesIt)
{
    HKEY parent = Create(HKEY_CURRENT_USER, TEXT("Software\\Test\\Long"));
    ASSERT_NE(parent, nullptr);
    const std::u16string tooLong(257, u'n'), longest(256, u'n');
    // Wine walks the keys that are there; a missing one ends the walk
    // before the long name (2), else the name is refused (87).
    struct Case {
        std::u16string path;
        LONG open;
    };
    const Case cases[] = {
        {tooLong, ERROR_INVALID_PARAMETER},
        {tooLong + u"\\below", ERROR_INVALID_PARAMETER},
        {u"missing\\" + tooLong, ERROR_FILE_NOT_FOUND},
        {longest, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(parent, c.path.c_str(), 0, KEY_READ, &key), c.open) << c.path.size();
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(RegDeleteKeyW(parent, c.path.c_str()), c.open) << c.path.size();
        const std::u16string full = u"Software\\Test\\Long\\" + c.path;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, full.c_str(), 0, KEY_READ, &key), c.open) << "from the root";
    }
    // A create makes the keys before the long name, then refuses it; below
    // a deleted key the deletion is told first.
    HKEY made = nullptr;
    EXPECT_EQ(RegCreateKeyExW(parent, (u"made\\" + tooLong).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made,
                              nullptr),
              ERROR_INVALID_PARAMETER);
    HKEY before = nullptr;
    EXPECT_EQ(RegOpenKeyExW(parent, TEXT("made"), 0, KEY_READ, &before), 0);
    RegCloseKey(before);
    HKEY doomed = Create(parent, TEXT("doomed"));
    ASSERT_EQ(RegDeleteKeyW(parent, TEXT("doomed")), 0);
    EXPECT_EQ(RegCreateKeyExW(doomed, tooLong.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr),
              ERROR_KEY_DELETED);
    RegCloseKey(doomed);
    RegCloseKey(parent);
}

TEST_F(RegistryAsWine, AHandleOfADeletedKeyIsRefusedWhatItMayNotDoFirst)
{
    HKEY parent = Create(HKEY_CURRENT_USER, TEXT("Software\\Test\\Gone"));
    ASSERT_NE(parent, nullptr);
    HKEY reader = nullptr, writer = nullptr;
    ASSERT_EQ(RegOpenKeyExW(parent, TEXT(""), 0, KEY_QUERY_VALUE, &reader), 0);
    ASSERT_EQ(RegOpenKeyExW(parent, TEXT(""), 0, KEY_SET_VALUE, &writer), 0);
    RegCloseKey(parent);
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, TEXT("Software\\Test\\Gone")), 0);
    // Each call with the right it needs hears of the deletion (1018), and
    // without it is refused (5), as Wine looks at the rights first.
    struct Case {
        HKEY key;
        LONG read, write, enumerate;
    };
    const Case cases[] = {
        {reader, ERROR_KEY_DELETED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {writer, ERROR_ACCESS_DENIED, ERROR_KEY_DELETED, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(c.key, TEXT("v"), nullptr, nullptr, nullptr, &size), c.read);
        EXPECT_EQ(SetDword(c.key, TEXT("v"), 1), c.write);
        EXPECT_EQ(RegDeleteValueW(c.key, TEXT("v")), c.write);
        WCHAR name[8];
        DWORD length = 8;
        EXPECT_EQ(RegEnumKeyExW(c.key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), c.enumerate);
        RegCloseKey(c.key);
    }
}
