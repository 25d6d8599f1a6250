// A real wineserver started with another TMPDIR than ours, on a copy of the
// prefix made by wineboot for the run: its lock is in no folder our
// environment names, yet no write of ours reaches the files while it runs,
// and the TMPDIR the store names for it is the one under which Wine reaches
// that same server (not a second one of its own).
#include "platform/Win32.h"
#include "platform/posix/registry/WineServerProbe.h"
#include "platform/posix/registry/ServerFolders.h"
#include "platform/posix/registry/ServerProcesses.h"
#include "tests/support/Command.h"
#include "tests/support/Files.h"
#include "tests/support/TempPrefix.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using TestSupport::Quoted;
using TestSupport::ReadWholeFile;
using TestSupport::Shell;

bool Exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

std::string Output(const std::string& command)
{
    return TestSupport::RunCommand(command, false).output;
}

class WineServerElsewhere : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmpl = std::getenv("QUORVEX_WINE_TEMPLATE");
        if (Shell("command -v wine >/dev/null 2>&1 && command -v wineserver >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "wine is not installed";
        if (!tmpl || !*tmpl || !Exists(std::string(tmpl) + "/.made-by-wineboot"))
            GTEST_SKIP() << "no prefix made by wineboot (QUORVEX_WINE_TEMPLATE)";
        std::string pattern = posix_registry::TemporaryFolder() + "/quorvex-elsewhere-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        work_ = pattern;
        prefix_ = work_ + "/prefix";
        otherTmp_ = work_ + "/other-tmp";
        ASSERT_EQ(Shell("cp -a " + Quoted(tmpl) + " " + Quoted(prefix_)), 0);
        // The copy's file names the template's base: the server makes its own.
        ::unlink((prefix_ + "/wineserver").c_str());
        ASSERT_EQ(::mkdir(otherTmp_.c_str(), 0700), 0);
        setenv("WINEPREFIX", prefix_.c_str(), 1);
    }

    void TearDown() override
    {
        if (work_.empty())
            return;
        Server("-k");
        Server("-w");
        // A Wine that went to a server of its own would have made its base
        // in our TMPDIR, under the name the prefix's file holds.
        const std::string name = posix_registry::DebianBaseName(prefix_);
        if (!name.empty())
            Shell("rm -rf " + Quoted(posix_registry::TemporaryFolder() + "/" + name));
        // And the lock that our writes took where upstream Wine keeps it.
        TestSupport::RemoveServerFolders(prefix_);
        Shell("rm -rf " + Quoted(work_));
        unsetenv("WINEPREFIX");
    }

    // Wine's commands on the prefix under the other TMPDIR (or another one).
    std::string Env(const std::string& tmpdir) const
    {
        return "WINEPREFIX=" + Quoted(prefix_) + " TMPDIR=" + Quoted(tmpdir) + " WINEDEBUG=-all ";
    }
    void Server(const std::string& option)
    {
        Shell(Env(otherTmp_) + "wineserver " + option + " </dev/null >/dev/null 2>&1");
    }

    // The server folder in Debian's base under the other TMPDIR, once the
    // server has made it and the prefix's file names it.
    std::string ServerFolderUnder(const std::string& tmpdir) const
    {
        struct stat st;
        const std::string name = posix_registry::DebianBaseName(prefix_);
        if (name.empty() || stat(prefix_.c_str(), &st) != 0)
            return std::string();
        return tmpdir + "/" + name + "/" + posix_registry::ServerFolderName(st);
    }

    std::string work_, prefix_, otherTmp_;
};

} // namespace

TEST_F(WineServerElsewhere, NoWriteReachesTheFilesWhileItRuns)
{
    // -p: the server stays up with no Windows program, until -k.
    Server("-p");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until &&
           (ServerFolderUnder(otherTmp_).empty() || !Exists(ServerFolderUnder(otherTmp_) + "/socket")))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Exists(ServerFolderUnder(otherTmp_) + "/socket")) << "the server did not come up";
    ASSERT_NE(posix_registry::TemporaryFolder(), otherTmp_);
    ASSERT_FALSE(posix_registry::WineServerRunning(prefix_))
        << "the server's lock is in a folder of ours: this test would not show the look at the processes";

    const std::string user = ReadWholeFile(prefix_ + "/user.reg");
    const std::string machine = ReadWholeFile(prefix_ + "/system.reg");
    ASSERT_FALSE(user.empty());
    HKEY key = nullptr;
    // The write goes to Wine, and this program has no bridge beside it.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\QuorvexElsewhere"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SERVICE_NOT_ACTIVE);
    // (Compared as a whole: a hive of megabytes is no message to print.)
    EXPECT_TRUE(ReadWholeFile(prefix_ + "/user.reg") == user) << "user.reg was written";
    EXPECT_TRUE(ReadWholeFile(prefix_ + "/system.reg") == machine) << "system.reg was written";
    EXPECT_TRUE(posix_registry::WineServerRunning(prefix_)) << "the server found makes the prefix Wine's";

    // What a Wine started by us needs to reach this server, and no other.
    const std::string reach = posix_registry::TemporaryFolderOfServer(prefix_);
    EXPECT_EQ(reach, otherTmp_);
    EXPECT_EQ(Shell(Env(reach) + "wine reg add 'HKCU\\Software\\QuorvexElsewhere' /v FromWine /t REG_DWORD /d 7 /f"
                                 " </dev/null >/dev/null 2>&1"),
              0);
    // A server of its own would still be up: Wine's stays a moment after
    // its last program (and its save would later be undone by the first's).
    EXPECT_EQ(posix_registry::RunningServersOf(prefix_).size(), 1u)
        << "Wine started a server of its own beside the running one";
    EXPECT_NE(Output(Env(reach) + "wine reg query 'HKCU\\Software\\QuorvexElsewhere' /v FromWine 2>/dev/null")
                  .find("0x7"),
              std::string::npos);

    // The server saves what Wine wrote when it ends; the files are ours again.
    Server("-k");
    Server("-w");
    EXPECT_NE(ReadWholeFile(prefix_ + "/user.reg").find("\"FromWine\"=dword:00000007"), std::string::npos);
    EXPECT_FALSE(posix_registry::WineServerRunning(prefix_));
    key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\QuorvexElsewhere"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    const DWORD value = 1;
    EXPECT_EQ(RegSetValueExW(key, TEXT("Ours"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), 0);
    RegCloseKey(key);
    const std::string after = ReadWholeFile(prefix_ + "/user.reg");
    EXPECT_NE(after.find("\"Ours\"=dword:00000001"), std::string::npos);
    EXPECT_NE(after.find("\"FromWine\"=dword:00000007"), std::string::npos);
}

TEST_F(WineServerElsewhere, TheBridgeReachesThatServerAndNoOther)
{
    Server("-p");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until && !Exists(ServerFolderUnder(otherTmp_) + "/socket"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Exists(ServerFolderUnder(otherTmp_) + "/socket")) << "the server did not come up";
    setenv("QUORVEX_REGISTRY_BRIDGE_DIR", QUORVEX_TEST_BRIDGE_DIR, 1);
    const std::string user = ReadWholeFile(prefix_ + "/user.reg");

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\QuorvexElsewhere"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    const DWORD value = 9;
    EXPECT_EQ(RegSetValueExW(key, TEXT("ThroughTheBridge"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
              0);
    RegCloseKey(key);
    unsetenv("QUORVEX_REGISTRY_BRIDGE_DIR");
    EXPECT_TRUE(ReadWholeFile(prefix_ + "/user.reg") == user) << "user.reg was written under the server";
    EXPECT_EQ(posix_registry::RunningServersOf(prefix_).size(), 1u)
        << "the bridge's Wine started a server of its own beside the running one";
    EXPECT_NE(Output(Env(otherTmp_) + "wine reg query 'HKCU\\Software\\QuorvexElsewhere' /v ThroughTheBridge "
                                      "2>/dev/null")
                  .find("0x9"),
              std::string::npos);
}

