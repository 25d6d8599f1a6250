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
#include "tests/support/Files.h"
#include "tests/support/OfficeKeys.h"
#include "tests/support/WinePrefixWithDisplay.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>

using TestSupport::Quoted;
using TestSupport::RunCommand;

namespace {

const char kFolder[] = "drive_c/Program Files (x86)/Quorvex Microsoft Office Setting";
const char kShortcut[] = "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvex Microsoft Office Setting.lnk";
const char kUninstallKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuorvexOfficeSettings";
// No menu entries made on the host from the installer's shortcut.
const char kNoMenuBuilder[] = "mscoree,mshtml=;winemenubuilder.exe=d";

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class Installer : public TestSupport::WinePrefixWithDisplay {
protected:
    Installer() : WinePrefixWithDisplay(QUORVEX_SETUP, "no installer (make windows builds it)") {}

    // A command with the prefix's Wine (see kNoMenuBuilder).
    TestSupport::CommandResult Wine(const std::string& command) const
    {
        return RunCommand("WINEPREFIX=" + Quoted(prefix_) + " WINEDEBUG=-all WINEDLLOVERRIDES=" + Quoted(kNoMenuBuilder) +
                          " " + command);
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
        TestSupport::ChildOptions options =
            ProgramOptions({"wine", prefix_ + "/" + kFolder + "/quorvex-office-settings.exe"});
        options.set["WINEDLLOVERRIDES"] = kNoMenuBuilder;
        options.errors = "/dev/null";
        EXPECT_TRUE(program_.Start(options));
        const std::string window = WaitForWindowNamed("^Quorvex Microsoft Office Setting$");
        EXPECT_FALSE(window.empty()) << "the installed program's dialog did not come up";
        xvfb_.Xdotool("windowfocus --sync " + window);
        xvfb_.Xdotool("key --delay 50 " + keys);
        const int status = program_.WaitForExit(std::chrono::seconds(30));
        EXPECT_FALSE(program_.Running()) << "the program did not end";
        // The server saves the registry files when it exits: now, rather than
        // when it would by itself, some seconds after the last process.
        copy_.EndServer();
        return status;
    }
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
                              "UninstallString    REG_SZ    \"C:\\Program Files (x86)\\Quorvex Microsoft Office Setting\\uninst.exe\"",
                              "QuietUninstallString", "DisplayVersion", "EstimatedSize    REG_DWORD    0x"})
        EXPECT_NE(key.output.find(value), std::string::npos) << value << " in\n" << key.output;
    // The program's size in KiB, as "Apps & features" shows it: more than
    // nothing, less than a gigabyte.
    const std::string sizeValue = "EstimatedSize    REG_DWORD    ";
    const size_t size = key.output.find(sizeValue);
    if (size != std::string::npos) {
        const unsigned long kib = std::strtoul(key.output.c_str() + size + sizeValue.size(), nullptr, 16);
        EXPECT_GT(kib, 0ul);
        EXPECT_LT(kib, 1024ul * 1024ul);
    }
    EXPECT_NE(Wine("wine reg query " + Quoted(kUninstallKey) + " /reg:64").status, 0)
        << "a 32-bit installer's key is in the 32-bit view only";

    EXPECT_EQ(RunInstalled("space Return"), 0);
    EXPECT_EQ(TestSupport::ReadDword(4, TestSupport::kAnimationKey, TEXT("DisableAnimations")), 1u)
        << "the installed program saved";

    const auto uninstall =
        Wine("wine 'C:\\Program Files (x86)\\Quorvex Microsoft Office Setting\\uninst.exe' /S && wineserver -w");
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
    EXPECT_EQ(TestSupport::ReadWholeFile(prefix_ + "/system.reg").find("QuorvexOfficeSettings"), std::string::npos);
}
