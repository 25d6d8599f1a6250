// The bridge runs under the Wine that runs the prefix: a front-end's own
// build for its bottles, found where each front-end keeps it. The front-ends'
// Wines here are scripts at those places that log how they were called, say
// a word on standard output as wrappers do, and run the system's Wine; or
// one that answers as a Wine of another version than the server's. Each
// prefix is a copy of the run's, in a fake home, with a server running.
#include "platform/Win32.h"
#include "platform/posix/registry/RegistryBridge.h"
#include "tests/support/Command.h"
#include "tests/support/FakeHome.h"
#include "tests/support/Files.h"
#include "tests/support/RegistryKeys.h"
#include "tests/support/WinePrefix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;
using TestSupport::FakeHome;
using TestSupport::Quoted;
using TestSupport::ReadWholeFile;
using TestSupport::WriteText;

namespace {

// Below HKEY_CURRENT_USER, so the value belongs to user.reg, the file whose bytes the tests
// compare before and after.
const WCHAR kKey[] = TEXT("Software\\QuorvexTest\\FrontEnd");

// Returns the registry call's own error code, which the refusal tests compare with the exact code
// they expect.
LONG SetDword(LPCWSTR name, DWORD value)
{
    return TestSupport::SetDwordAt(HKEY_CURRENT_USER, kKey, name, value);
}

// A Wine of a front-end at path: logs its arguments, prints a banner on
// standard output, then runs the system's Wine with the program (CrossOver's
// --bottle NAME is its own).
void WriteLoggingWine(const std::string& path, const std::string& log)
{
    // Called as "--bottle Office2013 prog args", the script logs the whole line, drops the first
    // two words and runs "wine prog args". The echo puts a line on standard output ahead of
    // whatever the program prints, so a caller that takes the first output for the bridge's reply
    // would fail.
    WriteText(path, "#!/bin/sh\n"
                    "echo \"$@\" >> " + Quoted(log) + "\n"
                    "[ \"$1\" = --bottle ] && shift 2\n"
                    "echo 'Running Wine through a wrapper (chatter on standard output)'\n"
                    "exec wine \"$@\"\n");
    // Replaces the mode outright; the owner's execute bit is what lets the script be started as a
    // program.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

class FrontEndWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here still leads to TearDown, which then finds no saved variables and no prefix
        // and so changes nothing.
        if (TestSupport::WineTemplate().empty() || !TestSupport::WineInstalled())
            GTEST_SKIP() << "no Wine or no wineboot prefix (QUORVEX_WINE_TEMPLATE)";
        setenv("QUORVEX_REGISTRY_BRIDGE_DIR", QUORVEX_TEST_BRIDGE_DIR, 1);
        for (const char* name : {"HOME", "WINEPREFIX", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // The flag keeps an unset variable apart from an empty one, so TearDown can unset it
            // again rather than leave it set to "".
            saved_.push_back({name, value ? value : "", value != nullptr});
        }
        // With these unset the standard places are .local/share and .config below HOME, which is
        // where the tests lay out their files.
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", home_.home_.c_str(), 1);
    }
    void TearDown() override
    {
        // The server goes first, while its prefix still exists and the environment is still the
        // test's; home_ is destroyed after TearDown.
        EndServer();
        for (const Saved& entry : saved_) {
            if (entry.set)
                setenv(entry.name, entry.value.c_str(), 1);
            else
                unsetenv(entry.name);
        }
    }

    // A copy of the run's prefix at folder below the home, as WINEPREFIX,
    // with its server running.
    std::string RunningPrefix(const std::string& folder)
    {
        // Only one prefix is remembered, so the previous row's server has to be stopped before its
        // name is overwritten, or nothing would stop it later.
        EndServer();
        prefix_ = home_.home_ + "/" + folder;
        // Makes the parents only; the last folder is left to the copy script.
        fs::create_directories(fs::path(prefix_).parent_path());
        EXPECT_EQ(std::system(("'" QUORVEX_SOURCE_DIR "/tools/copy-wine-prefix.sh' " +
                               Quoted(TestSupport::WineTemplate()) + " " + Quoted(prefix_))
                                  .c_str()),
                  0);
        setenv("WINEPREFIX", prefix_.c_str(), 1);
        // With -p and no delay the server stays up without clients, so it is still running when
        // the test writes. Its streams are redirected so that it does not hold on to the test's
        // own input and output.
        EXPECT_EQ(std::system((TestSupport::WineEnvironment(prefix_) + " wineserver -p </dev/null >/dev/null 2>&1")
                                  .c_str()),
                  0);
        return prefix_;
    }
    void EndServer()
    {
        // An empty name means no server was started. It makes this call harmless before the first
        // prefix and when repeated.
        if (prefix_.empty())
            return;
        // -k asks the server to end and -w waits until it has, so the folder is not reused or
        // removed while the server is still writing its files.
        std::system((TestSupport::WineEnvironment(prefix_) + " wineserver -k >/dev/null 2>&1; " +
                     TestSupport::WineEnvironment(prefix_) + " wineserver -w >/dev/null 2>&1")
                        .c_str());
        prefix_.clear();
    }
    // Asks through the system's Wine, which talks to the running server, so the reply shows what
    // the server holds and not what the files say. Errors are dropped, so a missing value gives no
    // match.
    std::string Reg(const std::string& arguments) const
    {
        return TestSupport::RunCommand(TestSupport::WineEnvironment(prefix_) + " wine reg " + arguments + " 2>/dev/null",
                                       false)
            .output;
    }

    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved_;
    FakeHome home_;
    std::string prefix_;
};

TEST_F(FrontEndWine, EachFrontEndsBottleIsWrittenThroughItsOwnWine)
{
    struct Row {
        const char* frontEnd;
        const char* folder;
        const char* configFile;
        const char* config;
        const char* wine;     // below the home
        const char* calledAs; // the words before the bridge program
    } rows[] = {
        {"Bottles", ".local/share/bottles/bottles/Office", "bottle.yml", "Name: Office\nRunner: fake-9.0\n",
         ".local/share/bottles/runners/fake-9.0/bin/wine", ""},
        {"CrossOver", ".cxoffice/Office2013", "cxbottle.conf", "[Bottle]\n", "cxoffice/bin/wine",
         "--bottle Office2013 "},
        {"PlayOnLinux", ".PlayOnLinux/wineprefix/Office", "playonlinux.cfg", "ARCH=amd64\nVERSION=8.0-fake\n",
         ".PlayOnLinux/wine/linux-amd64/8.0-fake/bin/wine", ""},
        {"Lutris", "Games/office", "", "", ".local/share/lutris/runners/wine/fake-8/bin/wine", ""},
    };
    // Lutris keeps the prefix and the Wine version in its own game file, so its row has no file
    // inside the prefix. The version fake-8 is the runner folder's name in that row.
    WriteText(home_.home_ + "/.config/lutris/games/office-1.yml",
              "name: Office\ngame:\n  prefix: ~/Games/office\nwine:\n  version: fake-8\n");
    // Raised before each write, so the rows store 0x101 to 0x104 and no row can pass on a value
    // another one wrote.
    DWORD value = 0x100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.frontEnd);
        const std::string prefix = RunningPrefix(row.folder);
        if (*row.configFile)
            WriteText(prefix + "/" + row.configFile, row.config);
        const std::string log = home_.home_ + "/" + row.frontEnd + ".log";
        WriteLoggingWine(home_.home_ + "/" + row.wine, log);
        // Taken with the server already running, so that starting it cannot account for a
        // difference.
        const std::string before = ReadWholeFile(prefix + "/user.reg");

        ASSERT_EQ(SetDword(TEXT("Value"), ++value), 0);
        const std::string called = ReadWholeFile(log);
        // rfind at position 0 asks whether the log begins with these words. For CrossOver that is
        // "--bottle Office2013 "; an empty string holds for any log, so the next check carries the
        // other rows.
        EXPECT_EQ(called.rfind(std::string(row.calledAs), 0), 0u) << called;
        EXPECT_NE(called.find("quorvex-registry-bridge-win64.exe"), std::string::npos) << called;
        char hex[16];
        // reg query prints a DWORD in lower-case hex with 0x in front, so 257 is looked for as
        // 0x101.
        std::snprintf(hex, sizeof hex, "0x%x", unsigned(value));
        EXPECT_NE(Reg("query 'HKCU\\Software\\QuorvexTest\\FrontEnd' /v Value").find(hex), std::string::npos)
            << "the running server did not get the write";
        EXPECT_EQ(ReadWholeFile(prefix + "/user.reg"), before) << "the files were written under a running server";
    }
}

TEST_F(FrontEndWine, AWineOfAnotherVersionThanTheServersIsNamedAndNothingIsWritten)
{
    const std::string prefix = RunningPrefix(".local/share/bottles/bottles/Office");
    WriteText(prefix + "/bottle.yml", "Name: Office\nRunner: old-7.0\n");
    // The path follows from the Runner line above: the folder old-7.0 among the runners beside the
    // bottles folder.
    const std::string wine = home_.home_ + "/.local/share/bottles/runners/old-7.0/bin/wine";
    // What Wine's client says when its server is another version's.
    WriteText(wine, "#!/bin/sh\n"
                    "echo 'wine client error:0: version mismatch 762/776.' >&2\n"
                    "echo 'Your wineserver binary was not upgraded correctly,' >&2\n"
                    "exit 1\n");
    fs::permissions(wine, fs::perms::owner_all);
    // Both hives are kept, to show that a refused start does not fall back to writing the files
    // while the server holds them.
    const std::string machine = ReadWholeFile(prefix + "/system.reg");
    const std::string user = ReadWholeFile(prefix + "/user.reg");

    EXPECT_EQ(SetDword(TEXT("Value"), 1), LONG(ERROR_REVISION_MISMATCH));
    // The error code alone cannot say which Wine was at fault; this record carries its path for a
    // message to the user.
    const posix_registry::BridgeStartFailure failure = posix_registry::LastBridgeStartFailure();
    EXPECT_EQ(failure.error, LONG(ERROR_REVISION_MISMATCH));
    EXPECT_EQ(failure.wine, wine);
    EXPECT_EQ(ReadWholeFile(prefix + "/system.reg"), machine);
    EXPECT_EQ(ReadWholeFile(prefix + "/user.reg"), user);
}

TEST_F(FrontEndWine, AFlatpakBottleWhoseServerRunsIsNotWrittenAndIsNamed)
{
    const std::string prefix = RunningPrefix(".var/app/com.usebottles.bottles/data/bottles/bottles/Office");
    // The Name differs from the folder, Office, so the check on "My Office" shows that the bottle
    // is named from bottle.yml.
    WriteText(prefix + "/bottle.yml", "Name: My Office\nRunner: soda-7.0\n");
    const std::string user = ReadWholeFile(prefix + "/user.reg");
    // Another code than for a version mismatch: here the files are held by a server inside the
    // sandbox, and no runner was laid out for the bottle.
    EXPECT_EQ(SetDword(TEXT("Value"), 1), LONG(ERROR_LOCK_VIOLATION));
    EXPECT_EQ(posix_registry::LastBridgeStartFailure().sandboxedBottle, "My Office");
    EXPECT_EQ(ReadWholeFile(prefix + "/user.reg"), user);
    // The server is asked as well, since unchanged files alone would not show that the value had
    // stayed out of its memory.
    EXPECT_EQ(Reg("query 'HKCU\\Software\\QuorvexTest\\FrontEnd' /v Value").find("0x1"), std::string::npos);
}

} // namespace
