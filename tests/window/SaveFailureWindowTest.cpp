// The real program under Xvfb when OK cannot save: the warning it shows
// (read back from the framework's state file, QUORVEX_AFX_STATE_FILE), its
// dismissal with a key, the exit status, and the hive files afterwards:
// unchanged except for what did succeed. No wineserver runs on these
// prefixes, so every write goes to the files.
#include "tests/support/ChildProcess.h"
#include "tests/support/Command.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/OfficeKeys.h"
#include "tests/support/Sandbox.h"
#include "tests/support/StateFile.h"
#include "tests/support/TempPrefixWithDisplay.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using TestSupport::HasValue;
using TestSupport::kAddInKey;
using TestSupport::kAnimationKey;
using TestSupport::MessageBoxState;
using TestSupport::ParseMessageBox;
using TestSupport::ReadDword;
using TestSupport::WriteDword;

namespace {

const uid_t kOrdinaryUser = 65534;

class SaveFailureWindow : public TestSupport::TempPrefixWithDisplay {
protected:
    void SetUp() override
    {
        TempPrefixWithDisplay::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The program's own folder for its state file and its home, which an
        // ordinary user may write.
        uiFolder_ = prefix_ + ".ui";
        ASSERT_EQ(mkdir(uiFolder_.c_str(), 0755), 0);
        stateFile_ = uiFolder_ + "/state";
    }

    void TearDown() override
    {
        TempPrefixWithDisplay::TearDown();
        if (!uiFolder_.empty())
            TestSupport::Shell("rm -rf " + TestSupport::Quoted(uiFolder_));
    }

    // Hands the prefix and the program's folder to the ordinary user, as an
    // administrator would give a user a prefix of their own.
    void GiveToOrdinaryUser()
    {
        ASSERT_EQ(chown(prefix_.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
        ASSERT_EQ(chown(uiFolder_.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
        for (const char* file : {"user.reg", "system.reg"}) {
            const std::string path = prefix_ + "/" + file;
            if (access(path.c_str(), F_OK) == 0) {
                ASSERT_EQ(chown(path.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
            }
        }
        // The build folder may be one the ordinary user cannot reach (a
        // checkout in a private temporary folder): a copy of the program in
        // the user's own folder runs wherever the build is.
        programPath_ = uiFolder_ + "/quorvex-office-settings";
        ASSERT_EQ(TestSupport::Shell("cp " + TestSupport::Quoted(QUORVEX_PROGRAM) + " " +
                                     TestSupport::Quoted(programPath_)),
                  0);
        ASSERT_EQ(chmod(programPath_.c_str(), 0755), 0);
        asOrdinaryUser_ = true;
    }

    void Launch(const char* language = "C.UTF-8")
    {
        // A row's program must not be taken for the one before.
        std::remove(stateFile_.c_str());
        TestSupport::ChildOptions options;
        options.arguments = {programPath_};
        options.set = {{"DISPLAY", xvfb_.Name()}, {"QUORVEX_AFX_STATE_FILE", stateFile_}, {"HOME", uiFolder_}};
        TestSupport::ShowInLanguage(options, language);
        options.errors = "/dev/null";
        if (asOrdinaryUser_)
            options.prepare = [] {
                return setgroups(0, nullptr) == 0 && setresgid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) == 0 &&
                       setresuid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) == 0;
            };
        ASSERT_TRUE(program_.Start(options));
        ASSERT_TRUE(WaitFor([](const std::string& state) { return state.rfind("dialog ", 0) == 0; }))
            << "the window did not come up";
        ASSERT_FALSE(xvfb_.FocusWindowOf(program_.Pid()).empty());
    }

    std::string State() const { return TestSupport::ReadWholeFile(stateFile_); }

    // Polls the state file until it satisfies done (10 s at most).
    bool WaitFor(const std::function<bool(const std::string&)>& done) const
    {
        return TestSupport::Eventually([&] { return done(State()); }, std::chrono::seconds(10));
    }

    // Ticks both boxes (the add-in box is enabled and unticked on these
    // prefixes) and presses OK; the message box that comes up, if any.
    MessageBoxState TickBothAndPressOk()
    {
        xvfb_.Xdotool("key space Tab space Return");
        MessageBoxState box;
        WaitFor([&box](const std::string& state) {
            box = ParseMessageBox(state);
            return box.open;
        });
        return box;
    }

    // The exit status, once the program has ended (10 s at most).
    int WaitForExit() { return program_.WaitForExit(std::chrono::seconds(10)); }

    bool asOrdinaryUser_ = false;
    std::string uiFolder_;
    std::string programPath_ = QUORVEX_PROGRAM;
    std::string stateFile_;
};

void ExpectHolds(const std::string& text, const std::vector<const char*>& fragments)
{
    for (const char* fragment : fragments)
        EXPECT_NE(text.find(fragment), std::string::npos) << "\"" << fragment << "\" in " << text;
}

const char kWarningIcon[] = "0x30"; // MB_ICONWARNING

} // namespace

TEST_F(SaveFailureWindow, SavedSettingsShowNoMessage)
{
    Launch();
    xvfb_.Xdotool("key space Tab space Return");
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_FALSE(ParseMessageBox(State()).shown);
    EXPECT_EQ(ReadDword(4, kAnimationKey, TEXT("DisableAnimations")), 1u);
    EXPECT_EQ(ReadDword(1, kAddInKey, TEXT("LoadBehavior")), 3u);
}

TEST_F(SaveFailureWindow, RootOwnedMachineHiveAsOrdinaryUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make the machine hive root's and run as another user";
    WriteDword(1, TEST_KEY("Kept"), TEXT("v"), 7);
    WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 3);
    GiveToOrdinaryUser();
    // The machine hive as an administrator left it: root's, read-only.
    ASSERT_EQ(chown((prefix_ + "/system.reg").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod((prefix_ + "/system.reg").c_str(), 0644), 0);
    const std::string machine = ReadFile("system.reg");

    Launch();
    const MessageBoxState box = TickBothAndPressOk();
    ASSERT_TRUE(box.open) << State();
    EXPECT_EQ(box.icon, kWarningIcon);
    EXPECT_EQ(box.caption, "Quorvex Microsoft Office Setting");
    ExpectHolds(box.text, {"Quorvex was not enabled for all users", "registration of the add-in is kept",
                           "You may not write the file system.reg of the Wine prefix"});
    EXPECT_EQ(box.text.find("animation"), std::string::npos) << "the animation value was saved";
    xvfb_.Xdotool("key Return");
    EXPECT_EQ(WaitForExit(), 1);

    EXPECT_EQ(ReadFile("system.reg"), machine);
    EXPECT_TRUE(HasValue(4, kAddInKey, TEXT("LoadBehavior"))) << "the user's registration stays";
    EXPECT_EQ(ReadDword(4, kAnimationKey, TEXT("DisableAnimations")), 1u) << "what could be saved was";
}

TEST_F(SaveFailureWindow, ReadOnlyHiveFiles)
{
    WriteDword(4, kAddInKey, TEXT("Other"), 1);
    WriteDword(1, TEST_KEY("Kept"), TEXT("v"), 7);
    // As root the modes would not hold: the prefix goes to an ordinary user.
    if (geteuid() == 0)
        GiveToOrdinaryUser();
    for (const char* file : {"user.reg", "system.reg"})
        ASSERT_EQ(chmod((prefix_ + "/" + file).c_str(), 0444), 0);
    const std::string user = ReadFile("user.reg"), machine = ReadFile("system.reg");

    Launch();
    const MessageBoxState box = TickBothAndPressOk();
    ASSERT_TRUE(box.open) << State();
    EXPECT_EQ(box.icon, kWarningIcon);
    ExpectHolds(box.text, {"\"Disable animation of whole Microsoft Office\" was not saved.",
                           "You may not write the file user.reg", "Quorvex was not enabled for all users",
                           "You may not write the file system.reg"});
    xvfb_.Xdotool("key Return");
    EXPECT_EQ(WaitForExit(), 1);
    EXPECT_EQ(ReadFile("user.reg"), user);
    EXPECT_EQ(ReadFile("system.reg"), machine);
}

TEST_F(SaveFailureWindow, HiveThatDoesNotParseInBothLanguages)
{
    struct Row {
        const char* language;
        const char* caption;
        std::vector<const char*> fragments;
    } const rows[] = {
        {"C.UTF-8", "Quorvex Microsoft Office Setting",
         {"Quorvex was not enabled for all users", "Wine would not read"}},
        {"ja_JP.UTF-8", "Quorvex Microsoft Office 設定",
         {"一部の設定を保存できませんでした。", "Quorvex を全ユーザーに対して有効にできませんでした。",
          "Wine が読めない形式です"}},
    };
    const std::string rejected = "WINE REGISTRY Version 3\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language);
        const RowPrefix fresh(*this);
        WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 3);
        WriteFile("system.reg", rejected);
        Launch(row.language);
        const MessageBoxState box = TickBothAndPressOk();
        ASSERT_TRUE(box.open) << State();
        EXPECT_EQ(box.icon, kWarningIcon);
        EXPECT_EQ(box.caption, row.caption);
        ExpectHolds(box.text, row.fragments);
        // Escape dismisses the box too; the dialog still closes after it.
        xvfb_.Xdotool("key Escape");
        EXPECT_EQ(WaitForExit(), 1);
        EXPECT_EQ(ReadFile("system.reg"), rejected) << "never overwritten";
        EXPECT_TRUE(HasValue(4, kAddInKey, TEXT("LoadBehavior"))) << "the user's registration stays";
        EXPECT_EQ(ReadDword(4, kAnimationKey, TEXT("DisableAnimations")), 1u);
    }
}
