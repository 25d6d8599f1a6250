// The registry calls on a prefix whose wineserver runs, through the bridge:
// what they write Wine sees at once and keeps, what Wine writes they read at
// once, the bridge ends with its caller, and a bridge that cannot be had
// answers 1062 without touching the files. Each test copies the prefix made
// by wineboot for the run (QUORVEX_WINE_TEMPLATE) and runs a server on it.
#include "app/OfficeSettings.h"
#include "platform/Win32.h"
#include "platform/posix/registry/FileCalls.h"
#include "platform/posix/registry/WineServerProbe.h"
#include "platform/posix/registry/ServerFolders.h"
#include "tests/support/Command.h"
#include "tests/support/FakeServer.h"
#include "tests/support/Files.h"
#include "tests/support/RegistryKeys.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/WideString.h"
#include "tests/support/WinePrefix.h"
#include "tests/support/WineProcesses.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using TestSupport::Quoted;
using TestSupport::ReadWholeFile;
using TestSupport::BridgeProcesses;
using TestSupport::Eventually;
using TestSupport::ScopedVariable;

// A wineserver that starts while a file write is under way: the store's
// calls start it at the first of them (taking a lock, flushing the new
// file), once.
std::string g_racedPrefix;
bool g_racedServerStarted = false;

void StartServerOnce()
{
    if (g_racedServerStarted)
        return;
    g_racedServerStarted = true;
    std::system(("WINEPREFIX=" + Quoted(g_racedPrefix) + " WINEDEBUG=-all wineserver -p </dev/null >/dev/null 2>&1")
                    .c_str());
}

int FlockStartingAServer(int fd, int operation)
{
    StartServerOnce();
    return ::flock(fd, operation);
}

int FsyncStartingAServer(int fd)
{
    StartServerOnce();
    return ::fsync(fd);
}

class RegistryBridgeTest : public TestSupport::WinePrefixTest {
protected:
    void SetUp() override
    {
        WinePrefixTest::SetUp();
        setenv("QUORVEX_REGISTRY_BRIDGE_DIR", QUORVEX_TEST_BRIDGE_DIR, 1);
    }

    // What `wine reg` prints, its own messages left out.
    std::string Reg(const std::string& arguments)
    {
        return TestSupport::RunCommand(Env() + "wine reg " + arguments + " 2>/dev/null", false).output;
    }
    bool ServerRunning() const { return posix_registry::WineServerRunning(prefix_); }
};

const WCHAR kUserKey[] = TEXT("Software\\Test\\Bridge");
const WCHAR kMachineKey[] = TEXT("Software\\Vendor\\Bridge");

using TestSupport::SetDwordAt;

LONG GetDword(HKEY root, LPCWSTR path, LPCWSTR name, DWORD& value)
{
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(root, path, 0, KEY_READ, &key);
    if (rc)
        return rc;
    DWORD size = 4, type = 0;
    rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return rc;
}

} // namespace

TEST_F(RegistryBridgeTest, WritesAreWinesAtOnceAndOutliveTheServer)
{
    Server("-p");
    ASSERT_TRUE(ServerRunning());
    ASSERT_EQ(SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Mine"), 0x1234), 0);
    ASSERT_EQ(SetDwordAt(HKEY_LOCAL_MACHINE, kMachineKey, TEXT("Mine32"), 0x5678), 0);
    EXPECT_EQ(BridgeProcesses(prefix_).size(), 1u) << "one bridge for the process";

    // Seen by Wine while it runs: the machine value in the 32-bit view only.
    EXPECT_NE(Reg("query 'HKCU\\Software\\Test\\Bridge' /v Mine").find("0x1234"), std::string::npos);
    EXPECT_NE(Reg("query 'HKLM\\Software\\Vendor\\Bridge' /v Mine32 /reg:32").find("0x5678"), std::string::npos);
    EXPECT_EQ(Reg("query 'HKLM\\Software\\Vendor\\Bridge' /v Mine32 /reg:64").find("0x5678"), std::string::npos);

    // Saved when the server ends (the bridge with it), and there after a
    // fresh start.
    Server("-k");
    Server("-w");
    EXPECT_FALSE(ServerRunning());
    EXPECT_NE(ReadWholeFile(prefix_ + "/user.reg").find("\"Mine\"=dword:00001234"), std::string::npos);
    const std::string machine = ReadWholeFile(prefix_ + "/system.reg");
    EXPECT_NE(machine.find("[Software\\\\Wow6432Node\\\\Vendor\\\\Bridge]"), std::string::npos);
    EXPECT_NE(machine.find("\"Mine32\"=dword:00005678"), std::string::npos);
    EXPECT_NE(Reg("query 'HKCU\\Software\\Test\\Bridge' /v Mine").find("0x1234"), std::string::npos);
}

TEST_F(RegistryBridgeTest, SettingsSavedWhileWineRunsAreWinesAtOnce)
{
    Server("-p");
    CSettingsState state;
    COfficeSettings().Load(state);
    ASSERT_TRUE(state.m_bEnableAddInEnabled);
    state.m_bDisableAnimations = 1;
    state.m_bEnableAddIn = 1;
    COfficeSettings().Apply(state);
    EXPECT_NE(Reg("query 'HKCU\\Software\\Microsoft\\Office\\15.0\\Common\\Graphics' /v DisableAnimations")
                  .find("0x1"),
              std::string::npos);
    EXPECT_NE(Reg("query 'HKLM\\Software\\Microsoft\\Office\\Excel\\Addins\\MarbrookOfficePlugIn.DravoAddIn' "
                  "/v LoadBehavior /reg:32")
                  .find("0x3"),
              std::string::npos);

    // What Wine writes meanwhile, the next Load shows.
    Reg("add 'HKCU\\Software\\Microsoft\\Office\\15.0\\Common\\Graphics' /v DisableAnimations /t REG_DWORD "
        "/d 0 /f");
    CSettingsState again;
    COfficeSettings().Load(again);
    EXPECT_EQ(again.m_bDisableAnimations, 0);
    EXPECT_EQ(again.m_bEnableAddIn, 1);
}

TEST_F(RegistryBridgeTest, FileWriteOvertakenByAStartingServerIsRedoneThroughTheBridge)
{
    ASSERT_FALSE(ServerRunning());
    ASSERT_EQ(SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Before"), 1), 0) << "the files, with no server";
    EXPECT_TRUE(BridgeProcesses(prefix_).empty());

    g_racedPrefix = prefix_;
    g_racedServerStarted = false;
    posix_registry::StoreFileCalls().flock = FlockStartingAServer;
    posix_registry::StoreFileCalls().fsync = FsyncStartingAServer;
    const LONG result = SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Raced"), 77);
    posix_registry::RestoreFileCalls();
    ASSERT_TRUE(g_racedServerStarted);
    ASSERT_TRUE(ServerRunning());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(BridgeProcesses(prefix_).size(), 1u) << "the write went through the bridge";
    EXPECT_NE(Reg("query 'HKCU\\Software\\Test\\Bridge' /v Raced").find("0x4d"), std::string::npos);

    // Not thrown away by the server's save.
    Server("-k");
    Server("-w");
    const std::string user = ReadWholeFile(prefix_ + "/user.reg");
    EXPECT_NE(user.find("\"Raced\"=dword:0000004d"), std::string::npos);
    EXPECT_NE(user.find("\"Before\"=dword:00000001"), std::string::npos);
}

TEST_F(RegistryBridgeTest, KeysDeletedFromTheFilesBeforeAServerStartsAreGoneInWine)
{
    for (LPCWSTR path : {TEXT("Software\\Test\\Bridge\\Tree\\A\\B\\C"), TEXT("Software\\Test\\Bridge\\Tree\\A\\D")})
        ASSERT_EQ(SetDwordAt(HKEY_CURRENT_USER, path, TEXT("v"), 1), 0);
    // A walk deletes C, B and D through its handles, each in the file when
    // its call returns...
    const REGSAM walk = DELETE | KEY_ENUMERATE_SUB_KEYS;
    HKEY a = nullptr, b = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Test\\Bridge\\Tree\\A"), 0, walk, &a), 0);
    ASSERT_EQ(RegOpenKeyExW(a, TEXT("B"), 0, walk, &b), 0);
    ASSERT_EQ(RegDeleteKeyW(b, TEXT("C")), 0);
    ASSERT_EQ(RegDeleteKeyW(a, TEXT("B")), 0);
    ASSERT_EQ(RegDeleteKeyW(a, TEXT("D")), 0);
    // ...so a server that takes the prefix now loads the file without them.
    Server("-p");
    EXPECT_EQ(Reg("query 'HKCU\\Software\\Test\\Bridge\\Tree\\A\\B'").find("HKEY_CURRENT_USER"), std::string::npos);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, TEXT("Software\\Test\\Bridge\\Tree\\A")), 0)
        << "A has no subkeys left in Wine either";
    EXPECT_EQ(Reg("query 'HKCU\\Software\\Test\\Bridge\\Tree\\A'").find("HKEY_CURRENT_USER"), std::string::npos);
    EXPECT_NE(Reg("query 'HKCU\\Software\\Test\\Bridge'").find("Bridge\\Tree"), std::string::npos)
        << "Tree stays";
    EXPECT_EQ(RegCloseKey(b), 0);
    EXPECT_EQ(RegCloseKey(a), 0);
}

TEST_F(RegistryBridgeTest, FileHandlesOpenedBeforeTheServerGoToTheBridgeWhileItRuns)
{
    ASSERT_EQ(SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("v"), 1), 0);
    HKEY key = nullptr, users = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUserKey, 0, KEY_READ, &key), 0);
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, TEXT(""), 0, KEY_READ, &users), 0);

    Server("-p");
    Reg("add 'HKCU\\Software\\Test\\Bridge' /v v /t REG_DWORD /d 2 /f");
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, TEXT("v"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(value, 2u) << "Wine's value, not the file's";
    value = 3;
    EXPECT_EQ(RegSetValueExW(key, TEXT("v"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
              ERROR_ACCESS_DENIED)
        << "the handle keeps its access";
    HKEY defaults = nullptr;
    EXPECT_EQ(RegOpenKeyExW(users, TEXT(".Default\\Software\\Microsoft"), 0, KEY_READ, &defaults), 0)
        << "the users' root stays that root";
    if (defaults)
        RegCloseKey(defaults);
    EXPECT_EQ(RegCloseKey(key), 0);
    EXPECT_EQ(RegCloseKey(users), 0);
}

TEST_F(RegistryBridgeTest, ReadsWhatWineWroteWhileItRuns)
{
    Server("-p");
    Reg("add 'HKCU\\Software\\Test\\Bridge' /v Added /t REG_DWORD /d 7 /f");
    Reg("add 'HKLM\\Software\\Vendor\\Bridge' /v Added32 /t REG_DWORD /d 9 /f /reg:32");
    DWORD value = 0;
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUserKey, TEXT("Added"), value), 0);
    EXPECT_EQ(value, 7u);
    value = 0;
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, kMachineKey, TEXT("Added32"), value), 0);
    EXPECT_EQ(value, 9u);
    // Deleted by Wine: gone for us at once too.
    Reg("delete 'HKCU\\Software\\Test\\Bridge' /v Added /f");
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUserKey, TEXT("Added"), value), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryBridgeTest, HandlesOutliveTheirBridgeAndAreOpenedAgainByTheirPaths)
{
    Server("-p");
    ASSERT_EQ(SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("v"), 1), 0);
    ASSERT_EQ(SetDwordAt(HKEY_CURRENT_USER, TEXT("Software\\Test\\Bridge\\Gone"), TEXT("v"), 1), 0);
    HKEY key = nullptr, gone = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUserKey, 0, KEY_READ, &key), 0);
    ASSERT_EQ(RegOpenKeyExW(key, TEXT("Gone"), 0, KEY_READ, &gone), 0);
    const std::vector<pid_t> bridges = BridgeProcesses(prefix_);
    ASSERT_EQ(bridges.size(), 1u);
    kill(bridges[0], SIGKILL);
    ASSERT_TRUE(Eventually([&] { return BridgeProcesses(prefix_).empty(); }, std::chrono::seconds(10)));
    Reg("delete 'HKCU\\Software\\Test\\Bridge\\Gone' /f");

    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, TEXT("v"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0)
        << "the handle is opened again in a new bridge";
    EXPECT_EQ(value, 1u);
    const std::vector<pid_t> now = BridgeProcesses(prefix_);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], bridges[0]);
    size = 4;
    EXPECT_EQ(RegQueryValueExW(gone, TEXT("v"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_KEY_DELETED)
        << "a key deleted meanwhile is not made again for its handle";
    EXPECT_EQ(RegCloseKey(gone), 0);
    EXPECT_EQ(RegCloseKey(key), 0);
}

TEST_F(RegistryBridgeTest, KilledCallerLeavesNoBridgeAndTheServerEnds)
{
    // A server that ends a few seconds after its last Windows process.
    Server("-p5");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t caller = fork();
    if (caller == 0) {
        const char done = SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("v"), 1) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &done, 1);
        pause();
        _exit(0);
    }
    char done = 0;
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(done, 'y');
    EXPECT_EQ(BridgeProcesses(prefix_).size(), 1u);

    kill(caller, SIGKILL);
    waitpid(caller, nullptr, 0);
    EXPECT_TRUE(Eventually([&] { return BridgeProcesses(prefix_).empty(); }, std::chrono::seconds(10)))
        << "the bridge ends when its input closes";
    EXPECT_TRUE(Eventually([&] { return !ServerRunning(); }, std::chrono::seconds(40)))
        << "nothing keeps the server up";
}

TEST_F(RegistryBridgeTest, WithoutABridgeEveryCallSays1062AndTheFilesStay)
{
    Server("-p");
    ASSERT_TRUE(ServerRunning());
    const std::string user = ReadWholeFile(prefix_ + "/user.reg");
    const std::string machine = ReadWholeFile(prefix_ + "/system.reg");
    struct Row {
        const char* what;
        const char* path;       // PATH for the calls
        const char* bridgeDir;  // QUORVEX_REGISTRY_BRIDGE_DIR
    } const rows[] = {
        {"no wine on PATH", "/nonexistent", QUORVEX_TEST_BRIDGE_DIR},
        {"no bridge program", nullptr, "/nonexistent"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::optional<ScopedVariable> path;
        if (row.path)
            path.emplace("PATH", row.path);
        setenv("QUORVEX_REGISTRY_BRIDGE_DIR", row.bridgeDir, 1);
        HKEY key = nullptr;
        DWORD value = 1, size = 4;
        WCHAR name[64];
        DWORD length = 64;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kUserKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SERVICE_NOT_ACTIVE);
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software"), 0, KEY_READ, &key), ERROR_SERVICE_NOT_ACTIVE);
        EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, TEXT("v"), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
                  ERROR_SERVICE_NOT_ACTIVE);
        EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, TEXT("v"), nullptr, nullptr, nullptr, &size),
                  ERROR_SERVICE_NOT_ACTIVE);
        EXPECT_EQ(RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
                  ERROR_SERVICE_NOT_ACTIVE);
        EXPECT_EQ(RegDeleteValueW(HKEY_CURRENT_USER, TEXT("v")), ERROR_SERVICE_NOT_ACTIVE);
        EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, TEXT("Software\\Wine")), ERROR_SERVICE_NOT_ACTIVE);
    }
    EXPECT_TRUE(BridgeProcesses(prefix_).empty());
    EXPECT_EQ(ReadWholeFile(prefix_ + "/user.reg"), user);
    EXPECT_EQ(ReadWholeFile(prefix_ + "/system.reg"), machine);
}

// The server folder Debian's Wine uses for a prefix (wine-registry-format.md
// of the project's notes: a runtime folder, else the base named in the
// prefix), and a process that holds its lock as a server would, with no
// server behind it.
std::string ServerFolder(const std::string& prefix)
{
    struct stat st;
    if (stat(prefix.c_str(), &st) != 0)
        return std::string();
    char name[64];
    std::snprintf(name, sizeof name, "/server-%llx-%llx", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino);
    const std::string runtime = "/run/user/" + std::to_string(getuid());
    if (access(runtime.c_str(), F_OK) == 0)
        return runtime + "/wine" + name;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = ReadWholeFile(prefix + "/wineserver");
    base = base.substr(0, base.find('\n'));
    return base.empty() ? std::string() : std::string(tmp && *tmp ? tmp : "/tmp") + "/" + base + name;
}

TEST_F(RegistryBridgeTest, ServerThatCannotBeReachedIsNotWaitedForAgainAtOnce)
{
    const std::string folder = ServerFolder(prefix_);
    ASSERT_FALSE(folder.empty());
    mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
    // It may be there: Wine leaves the folder, and a removed prefix's inode
    // is given out again.
    ASSERT_TRUE(mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) << folder;
    // Wine's lock held, by a process that is no server: nothing answers.
    TestSupport::FakeServer holder("lock-holder", folder, true);
    ASSERT_TRUE(holder.Ready());
    ASSERT_TRUE(ServerRunning());

    // Every start of wine is counted by a stand-in on PATH.
    const std::string bin = folder_ + "/bin", log = folder_ + "/wine-starts";
    mkdir(bin.c_str(), 0700);
    {
        std::ofstream script(bin + "/wine");
        script << "#!/bin/sh\necho start >> " << Quoted(log) << "\nexec /usr/bin/wine \"$@\"\n";
    }
    chmod((bin + "/wine").c_str(), 0700);
    {
        const ScopedVariable path("PATH", ScopedVariable::PathWith(bin));
        HKEY key = nullptr;
        DWORD size = 0;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software"), 0, KEY_READ, &key), ERROR_SERVICE_NOT_ACTIVE);
        EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, TEXT("v"), nullptr, nullptr, nullptr, &size),
                  ERROR_SERVICE_NOT_ACTIVE);
        EXPECT_EQ(SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("v"), 1), ERROR_SERVICE_NOT_ACTIVE);
    }
    EXPECT_EQ(ReadWholeFile(log), "start\n") << "one wait for an unreachable server, not one per call";
    EXPECT_TRUE(BridgeProcesses(prefix_).empty());

    holder.Stop();
    ::unlink((folder + "/lock").c_str());
    rmdir(folder.c_str());
}

// The server ends while the bridge's Wine starts (a stand-in wine on PATH
// ends it first), so that Wine starts a server of its own: the bridge on it
// is ended, the call waits for that server to go and writes to the files,
// and nothing of ours keeps a server running.
TEST_F(RegistryBridgeTest, ServerEndedWhileTheBridgeStartsIsNotReplacedByOneOfOurs)
{
    Server("-p");
    ASSERT_TRUE(ServerRunning());
    const std::string bin = folder_ + "/bin";
    mkdir(bin.c_str(), 0700);
    {
        std::ofstream script(bin + "/wine");
        script << "#!/bin/sh\nwineserver -k; wineserver -w\nexec /usr/bin/wine \"$@\"\n";
    }
    chmod((bin + "/wine").c_str(), 0700);
    LONG written = 0;
    {
        const ScopedVariable path("PATH", ScopedVariable::PathWith(bin));
        written = SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Ended"), 7);
    }

    EXPECT_EQ(written, 0);
    EXPECT_FALSE(ServerRunning()) << "a server our bridge started is still there";
    EXPECT_TRUE(BridgeProcesses(prefix_).empty());
    EXPECT_NE(ReadWholeFile(prefix_ + "/user.reg").find("\"Ended\"=dword:00000007"), std::string::npos);
}

// Where `wine` is the 32-bit loader of an old-WoW64 build (Debian's wrapper
// with wine32 installed), the 64-bit bridge is started by the 64-bit loader
// itself: the process spawned is the bridge, not a 32-bit `start.exe /exec`
// that has Wine start it again (as an orphan of that process).
TEST_F(RegistryBridgeTest, The64BitBridgeIsStartedByThe64BitLoader)
{
    if (access("/usr/lib/wine/wine64", X_OK) != 0 || access("/usr/lib/wine/wine", X_OK) != 0)
        GTEST_SKIP() << "not Debian's Wine with both loaders";
    Server("-p");
    ASSERT_EQ(SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Mine"), 0x64), 0);
    const std::vector<pid_t> bridges = BridgeProcesses(prefix_);
    ASSERT_EQ(bridges.size(), 1u);
    char exe[4096] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(bridges[0]) + "/exe").c_str(), exe, sizeof exe - 1), 0);
    EXPECT_EQ(std::string(exe), "/usr/lib/wine/wine64");
    const std::string status = ReadWholeFile("/proc/" + std::to_string(bridges[0]) + "/status");
    EXPECT_NE(status.find("\nPPid:\t" + std::to_string(getpid()) + "\n"), std::string::npos)
        << "the bridge is not this process's child";
    EXPECT_NE(Reg("query 'HKCU\\Software\\Test\\Bridge' /v Mine").find("0x64"), std::string::npos);
}

// Which program starts the 64-bit bridge, for the shapes a `wine` on PATH
// takes: an old-WoW64 build's folder (wine64 beside it), a wrapper script
// that names its 64-bit loader as Debian's does, any other wrapper (used as
// it is). Stand-ins write their name to a log and run the real Wine.
TEST_F(RegistryBridgeTest, The64BitLoaderIsFoundBesideWineOrInItsWrapper)
{
    if (access("/usr/lib/wine/wine64", X_OK) != 0)
        GTEST_SKIP() << "no /usr/lib/wine/wine64";
    Server("-p");
    const std::string log = folder_ + "/started";
    const auto standIn = [&log](const std::string& path, const std::string& name, const std::string& body) {
        std::ofstream(path) << "#!/bin/sh\n" << body << "echo " << name << " >> '" << log << "'\n"
                            << "exec " << (name == "wine" ? "/usr/bin/wine" : "/usr/lib/wine/wine64")
                            << " \"$@\"\n";
        chmod(path.c_str(), 0700);
    };
    struct Row {
        const char* shape;
        const char* expected;
    };
    const Row rows[] = {{"beside", "wine64"}, {"named", "named"}, {"other", "wine"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shape);
        const std::string bin = folder_ + "/bin-" + row.shape;
        mkdir(bin.c_str(), 0700);
        const std::string named = bin + "/loader64";
        standIn(bin + "/wine", "wine", row.shape == std::string("named") ? "wine64=" + named + "\n" : "");
        if (row.shape == std::string("beside"))
            standIn(bin + "/wine64", "wine64", "");
        if (row.shape == std::string("named"))
            standIn(named, "named", "");
        // A new bridge for each row: the one before is ended, and the next
        // call starts another.
        for (pid_t bridge : BridgeProcesses(prefix_))
            kill(bridge, SIGKILL);
        ASSERT_TRUE(Eventually([this] { return BridgeProcesses(prefix_).empty(); }, std::chrono::seconds(10)));
        std::remove(log.c_str());
        LONG written = 0;
        {
            const ScopedVariable path("PATH", ScopedVariable::PathWith(bin));
            written = SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Loader"), 64);
        }
        EXPECT_EQ(written, 0);
        EXPECT_EQ(ReadWholeFile(log), std::string(row.expected) + "\n");
    }
}

// A win32 prefix (made once per run by WINEARCH=win32 wineboot, beside the
// win64 one) is served by the 32-bit bridge: one view, no Wow6432Node.
TEST_F(RegistryBridgeTest, Win32PrefixIsServedByThe32BitBridge)
{
    const std::string templateDir = TestSupport::WineTemplate() + "-win32";
    if (access((templateDir + "/.made-by-wineboot").c_str(), F_OK) != 0)
        GTEST_SKIP() << "no win32 prefix made by wineboot in " << templateDir;
    ASSERT_NO_FATAL_FAILURE(UseCopyOf(templateDir));
    Server("-p");
    ASSERT_EQ(SetDwordAt(HKEY_LOCAL_MACHINE, kMachineKey, TEXT("Mine"), 0x4321), 0);
    const std::vector<pid_t> bridges = BridgeProcesses(prefix_);
    ASSERT_EQ(bridges.size(), 1u);
    EXPECT_NE(ReadWholeFile("/proc/" + std::to_string(bridges[0]) + "/cmdline").find("win32.exe"), std::string::npos);
    EXPECT_NE(Reg("query 'HKLM\\Software\\Vendor\\Bridge' /v Mine").find("0x4321"), std::string::npos);
    DWORD value = 0;
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, kMachineKey, TEXT("Mine"), value), 0);
    EXPECT_EQ(value, 0x4321u);
    HKEY native = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\Vendor\\Bridge"), 0, KEY_READ | KEY_WOW64_64KEY,
                            &native),
              0)
        << "both views are one";
    RegCloseKey(native);
    Server("-k");
    Server("-w");
    EXPECT_NE(ReadWholeFile(prefix_ + "/system.reg").find("[Software\\\\Vendor\\\\Bridge]"), std::string::npos);
}
