// The Windows installer (NSIS) under Wine, on a copy of the prefix made by
// wineboot: a silent install puts the program into Program Files with a
// Start-menu shortcut and an uninstall key, the installed program opens and
// saves, and a silent uninstall leaves no file and no key of ours.
//
// Traps of a 32-bit installer on a win64 prefix, checked here: the folder is
// "Program Files (x86)" and the uninstall key is in the 32-bit view
// (Wow6432Node); uninst.exe /S starts a copy of itself from %TEMP% and
// returns at once (wait for the server), and that copy is deleted at the
// next start of Windows (wineboot -r).
#include "tests/support/Command.h"
#include "tests/support/Xvfb.h"
#include "utility/Registry.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CRegistry;
using TestSupport::Quoted;
using TestSupport::RunCommand;

namespace {

const char kFolder[] = "drive_c/Program Files (x86)/Quorvex Office Settings";
const char kShortcut[] = "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvex Microsoft Office Setting.lnk";
const char kUninstallKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuorvexOfficeSettings";

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class Installer : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmpl = std::getenv("QUORVEX_WINE_TEMPLATE");
        if (!Exists(QUORVEX_SETUP))
            GTEST_SKIP() << "no installer (make windows builds it)";
        if (std::system("command -v wine >/dev/null 2>&1") != 0 || !TestSupport::Xvfb::Available())
            GTEST_SKIP() << "wine, Xvfb or xdotool is missing";
        ASSERT_TRUE(tmpl && Exists(std::string(tmpl) + "/.made-by-wineboot")) << "no prefix made by wineboot";
        char pattern[] = "/tmp/quorvex-setup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        prefix_ = pattern;
        ASSERT_EQ(RunCommand("cp -a " + Quoted(std::string(tmpl) + "/.") + " " + Quoted(prefix_)).status, 0);
    }

    void TearDown() override
    {
        if (prefix_.empty())
            return;
        if (program_ > 0) {
            kill(program_, SIGKILL);
            waitpid(program_, nullptr, 0);
        }
        Wine("wineserver -k");
        Wine("wineserver -w");
        xvfb_.Stop();
        RunCommand("rm -rf " + Quoted(prefix_));
        unsetenv("WINEPREFIX");
    }

    // A command with the prefix's Wine: no Mono or Gecko, and no menu entries
    // made on the host from the installer's shortcut (winemenubuilder).
    TestSupport::CommandResult Wine(const std::string& command) const
    {
        return RunCommand("WINEPREFIX=" + Quoted(prefix_) +
                          " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' " + command);
    }

    // Every path below drive_c (folders when wanted), relative to the prefix.
    std::set<std::string> Paths(bool folders) const
    {
        std::set<std::string> paths;
        std::istringstream lines(
            RunCommand("cd " + Quoted(prefix_) + " && find drive_c" + (folders ? "" : " ! -type d")).output);
        std::string line;
        while (std::getline(lines, line))
            paths.insert(line);
        return paths;
    }

    // The installed program under Wine and Xvfb: the keys go to its dialog;
    // its exit status once it and the server have ended.
    int RunInstalled(const std::string& keys)
    {
        if (!xvfb_.Start()) {
            ADD_FAILURE() << "no Xvfb took clients";
            return -1;
        }
        const std::string exe = prefix_ + "/" + kFolder + "/quorvex-office-settings.exe";
        program_ = fork();
        if (program_ == 0) {
            setenv("WINEPREFIX", prefix_.c_str(), 1);
            setenv("DISPLAY", xvfb_.Name().c_str(), 1);
            setenv("WINEDEBUG", "-all", 1);
            setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("wine", "wine", exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string window;
        for (int i = 0; i < 6 && window.empty(); ++i)
            window = xvfb_.Xdotool("search --sync --onlyvisible --name \"^Quorvex Microsoft Office Setting$\"");
        EXPECT_FALSE(window.empty()) << "the installed program's dialog did not come up";
        xvfb_.Xdotool("windowfocus --sync " + window);
        xvfb_.Xdotool("key --delay 50 " + keys);
        int status = -1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (program_ > 0 && std::chrono::steady_clock::now() < until) {
            if (waitpid(program_, &status, WNOHANG) == program_)
                program_ = 0;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(program_, 0) << "the program did not end";
        // The server saves the registry files when it exits: now, rather than
        // when it would by itself, some seconds after the last process.
        Wine("wineserver -k; wineserver -w");
        xvfb_.Stop();
        return program_ == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string prefix_;
    TestSupport::Xvfb xvfb_;
    pid_t program_ = 0;
};

} // namespace

TEST_F(Installer, SilentInstallRunsAndSilentUninstallLeavesNothing)
{
    const std::set<std::string> filesBefore = Paths(false), pathsBefore = Paths(true);

    const auto setup = Wine("wine " + Quoted(QUORVEX_SETUP) + " /S");
    ASSERT_EQ(setup.status, 0) << setup.output;
    for (const std::string& file : {std::string(kFolder) + "/quorvex-office-settings.exe",
                                   std::string(kFolder) + "/uninst.exe", std::string(kShortcut)}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(Exists(prefix_ + "/" + file));
    }
    EXPECT_EQ(RunCommand("cmp " + Quoted(QUORVEX_WINDOWS_EXE) + " " +
                         Quoted(prefix_ + "/" + kFolder + "/quorvex-office-settings.exe"))
                  .status,
              0)
        << "the program of the build";

    const auto key = Wine("wine reg query " + Quoted(kUninstallKey) + " /reg:32");
    EXPECT_EQ(key.status, 0) << key.output;
    for (const char* value : {"DisplayName    REG_SZ    Quorvex Microsoft Office Setting",
                              "UninstallString    REG_SZ    \"C:\\Program Files (x86)\\Quorvex Office Settings\\uninst.exe\"",
                              "QuietUninstallString", "DisplayVersion"})
        EXPECT_NE(key.output.find(value), std::string::npos) << value << " in\n" << key.output;
    EXPECT_NE(Wine("wine reg query " + Quoted(kUninstallKey) + " /reg:64").status, 0)
        << "a 32-bit installer's key is in the 32-bit view only";

    EXPECT_EQ(RunInstalled("space Return"), 0);
    setenv("WINEPREFIX", prefix_.c_str(), 1);
    EXPECT_EQ(CRegistry(4, CCharacters(TEXT("Software\\Microsoft\\Office\\15.0\\Common\\Graphics")), 0)
                  .Get(CCharacters(TEXT("")), CCharacters(TEXT("DisableAnimations")), DWORD(0xDEADBEEF)),
              1u)
        << "the installed program saved";

    const auto uninstall =
        Wine("wine 'C:\\Program Files (x86)\\Quorvex Office Settings\\uninst.exe' /S && wineserver -w");
    ASSERT_EQ(uninstall.status, 0) << uninstall.output;
    EXPECT_FALSE(Exists(prefix_ + "/" + kFolder));
    EXPECT_FALSE(Exists(prefix_ + "/" + kShortcut));
    EXPECT_NE(Wine("wine reg query " + Quoted(kUninstallKey) + " /reg:32").status, 0) << "the uninstall key is gone";

    // The uninstaller's copy in %TEMP% goes at the next start of Windows;
    // after it, every file is one the prefix had, and only the copy's empty
    // folder is new.
    Wine("wine wineboot -r; wineserver -k; wineserver -w");
    EXPECT_EQ(Paths(false), filesBefore);
    for (const std::string& path : Paths(true)) {
        if (!pathsBefore.count(path)) {
            EXPECT_NE(path.find("/Temp/~nsu"), std::string::npos) << path << " is left";
        }
    }
    std::ifstream machine(prefix_ + "/system.reg");
    std::ostringstream content;
    content << machine.rdbuf();
    EXPECT_EQ(content.str().find("QuorvexOfficeSettings"), std::string::npos);
}
