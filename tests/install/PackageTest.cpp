// The Debian package as a user gets it: apt resolves what it depends on,
// lintian finds no error, dpkg installs it into a throwaway root (its own
// database, --force-depends as that root has no libraries), the program
// installed there runs on a fresh prefix, and purging leaves nothing.
#include "tests/support/ChildProcess.h"
#include "tests/support/Command.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/OfficeKeys.h"
#include "tests/support/TempPrefix.h"
#include "tests/support/Xvfb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using TestSupport::Quoted;
using TestSupport::RunCommand;

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class Package : public TestSupport::TempPrefixTest {
protected:
    void SetUp() override
    {
        TempPrefixTest::SetUp();
        deb_ = QUORVEX_DEB;
        ASSERT_TRUE(Exists(deb_)) << deb_ << " is missing: the package_deb test makes it";
        char pattern[] = "/tmp/quorvex-root-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // What dpkg needs of a root: an empty database.
        ASSERT_EQ(RunCommand("mkdir -p " + Quoted(root_) + "/var/lib/dpkg/info " + Quoted(root_) +
                             "/var/lib/dpkg/updates && touch " + Quoted(root_) + "/var/lib/dpkg/status")
                      .status,
                  0);
    }

    void TearDown() override
    {
        program_.Kill();
        xvfb_.Stop();
        if (!root_.empty())
            RunCommand("rm -rf " + Quoted(root_));
        TempPrefixTest::TearDown();
    }

    TestSupport::CommandResult Dpkg(const std::string& arguments) const
    {
        // --force-not-root: the same call works for a user who is not root.
        return RunCommand("dpkg --root=" + Quoted(root_) + " --force-not-root --force-depends " + arguments);
    }

    void Install()
    {
        const auto install = Dpkg("-i " + Quoted(deb_));
        ASSERT_EQ(install.status, 0) << install.output;
    }

    // The installed program under Xvfb on the test's prefix: waits until its
    // dialog is up, types the keys, returns its exit status.
    int RunInstalled(const std::string& keys)
    {
        if (!xvfb_.Start()) {
            ADD_FAILURE() << "no Xvfb took clients";
            return -1;
        }
        const std::string state = root_ + "/dialog.state";
        std::remove(state.c_str()); // a row's program must not be taken for the one before
        TestSupport::ChildOptions options;
        options.arguments = {root_ + "/usr/bin/quorvex-office-settings"};
        options.set = {{"DISPLAY", xvfb_.Name()}, {"QUORVEX_AFX_STATE_FILE", state}, {"LANG", "C.UTF-8"}};
        EXPECT_TRUE(program_.Start(options));
        // The state file appears once the dialog shows and has the focus on
        // its first box.
        const bool shown = TestSupport::Eventually(
            [&] { return TestSupport::ReadWholeFile(state).find("focused=1") != std::string::npos; },
            std::chrono::seconds(10));
        EXPECT_TRUE(shown) << "the installed program's dialog did not come up";
        xvfb_.FocusWindowOf(program_.Pid());
        xvfb_.Xdotool("key --delay 50 " + keys);
        return program_.WaitForExit(std::chrono::seconds(10));
    }

    std::string deb_;
    std::string root_;
    TestSupport::Xvfb xvfb_;
    TestSupport::ChildProcess program_;
};

} // namespace

TEST_F(Package, AptResolvesTheComputedDependsAndLintianFindsNoError)
{
    // Depends computed from the program's libraries, not written by hand.
    const std::string depends = RunCommand("dpkg-deb -f " + Quoted(deb_) + " Depends").output;
    for (const char* library : {"libc6", "libstdc++6", "libwxgtk3.2-1", "libwxbase3.2-1"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    EXPECT_NE(RunCommand("dpkg-deb -f " + Quoted(deb_) + " Recommends").output.find("wine"), std::string::npos);

    // --reinstall: on a machine where this version is installed already (a
    // developer trying the package), a plain install would resolve nothing.
    const auto apt = RunCommand("apt-get install -s --reinstall " + Quoted(deb_));
    EXPECT_EQ(apt.status, 0) << apt.output;
    EXPECT_NE(apt.output.find("Inst quorvex-office-settings"), std::string::npos) << apt.output;

    const auto lintian = RunCommand("lintian --fail-on error " + Quoted(deb_));
    EXPECT_EQ(lintian.status, 0) << lintian.output;
    for (const std::string& line : Lines(lintian.output))
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
}

TEST_F(Package, InstallsIntoARootAndPurgeLeavesNothing)
{
    Install();
    const auto listed = Dpkg("-L quorvex-office-settings");
    ASSERT_EQ(listed.status, 0) << listed.output;
    const std::vector<std::string> files = Lines(listed.output);
    for (const char* wanted : {"/usr/bin/quorvex-office-settings", "/usr/share/applications/quorvex-office-settings.desktop",
                               "/usr/share/metainfo/example.dravo_platform.QuorvexOfficeSettings.metainfo.xml",
                               "/usr/share/icons/hicolor/16x16/apps/quorvex-office-settings.png",
                               "/usr/share/icons/hicolor/32x32/apps/quorvex-office-settings.png",
                               "/usr/share/icons/hicolor/256x256/apps/quorvex-office-settings.png",
                               "/usr/share/icons/hicolor/scalable/apps/quorvex-office-settings.svg",
                               "/usr/share/man/man1/quorvex-office-settings.1.gz",
                               "/usr/share/doc/quorvex-office-settings/copyright",
                               "/usr/libexec/quorvex-office-settings"}) {
        SCOPED_TRACE(wanted);
        EXPECT_NE(std::find(files.begin(), files.end(), wanted), files.end());
        EXPECT_TRUE(Exists(root_ + wanted));
    }
    EXPECT_NE(Dpkg("-s quorvex-office-settings").output.find("Status: install ok installed"), std::string::npos);

    const auto purge = Dpkg("--purge quorvex-office-settings");
    ASSERT_EQ(purge.status, 0) << purge.output;
    for (const std::string& file : files)
        EXPECT_TRUE(file == "/." || !Exists(root_ + file)) << file << " is left";
    // Nothing at all but dpkg's own database.
    const auto left = RunCommand("cd " + Quoted(root_) + " && find . -mindepth 1 ! -path './var' ! -path './var/lib' "
                                 "! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*'");
    EXPECT_EQ(left.output, "");
    EXPECT_EQ(Dpkg("-s quorvex-office-settings").output.find("install ok installed"), std::string::npos);
}

TEST_F(Package, TheInstalledProgramOnAFreshPrefix)
{
    if (!TestSupport::Xvfb::Available())
        GTEST_SKIP() << "Xvfb or xdotool is missing (make deps installs them)";
    Install();
    struct Row {
        const char* what;
        const char* keys;
        DWORD value; // of DisableAnimations afterwards; 0xDEADBEEF: not there
    } const rows[] = {
        {"OK saves the ticked box", "space Return", 1},
        {"Cancel writes nothing", "space Escape", 0xDEADBEEF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const RowPrefix fresh(*this);
        EXPECT_EQ(RunInstalled(row.keys), 0) << "the exit status";
        xvfb_.Stop();
        EXPECT_EQ(TestSupport::ReadDword(4, TestSupport::kAnimationKey, TEXT("DisableAnimations")), row.value);
    }
}
