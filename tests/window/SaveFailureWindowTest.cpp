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
        // So is the leak checker's list of the libraries' leaks, which a
        // sanitizer build reads at the program's exit: one it cannot read
        // ends the program with 1, as a failed save would.
        ASSERT_EQ(TestSupport::Shell("cp " + TestSupport::Quoted(QUORVEX_LSAN_SUPPRESSIONS) + " " +
                                     TestSupport::Quoted(uiFolder_ + "/lsan.supp")),
                  0);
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
            options.set["LSAN_OPTIONS"] = "suppressions=" + uiFolder_ + "/lsan.supp:print_suppressions=0";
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

// The message box is gone and the dialog is up again with both boxes as the
// user ticked them.
bool DialogBack(const std::string& content)
{
    const TestSupport::DialogState state = TestSupport::ParseState(content);
    const auto animation = state.controls.find(1000), addIn = state.controls.find(1001);
    return state.complete && !state.box.open && animation != state.controls.end() && animation->second.checked &&
           addIn != state.controls.end() && addIn->second.checked;
}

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
    ExpectHolds(box.text, {"Not all of your settings could be saved.", "Quorvex was not enabled for all users",
                           "registration of the add-in is kept",
                           ("You do not have permission to write the file " + prefix_ + "/system.reg").c_str()});
    EXPECT_EQ(box.text.find("animation"), std::string::npos) << "the animation value was saved";
    xvfb_.Xdotool("key Return");
    // The dialog stays for another try; Cancel leaves it, the save failed.
    ASSERT_TRUE(WaitFor(DialogBack)) << State();
    xvfb_.Xdotool("key Escape");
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
    ExpectHolds(box.text, {"Your settings could not be saved.",
                           "\"Disable animation of whole Microsoft Office\" was not saved.",
                           ("You do not have permission to write the file " + prefix_ + "/user.reg").c_str(),
                           "Quorvex was not enabled for all users",
                           ("You do not have permission to write the file " + prefix_ + "/system.reg").c_str()});
    EXPECT_EQ(box.text.find("Not all"), std::string::npos) << "nothing was saved";
    EXPECT_EQ(box.text.find("is kept"), std::string::npos) << "no registration of the user's own";
    xvfb_.Xdotool("key Return");
    ASSERT_TRUE(WaitFor(DialogBack)) << State();
    xvfb_.Xdotool("key Escape");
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
        // Escape dismisses the box too; the dialog stays until its Cancel.
        xvfb_.Xdotool("key Escape");
        ASSERT_TRUE(WaitFor(DialogBack)) << State();
        xvfb_.Xdotool("key Escape");
        EXPECT_EQ(WaitForExit(), 1);
        EXPECT_EQ(ReadFile("system.reg"), rejected) << "never overwritten";
        EXPECT_TRUE(HasValue(4, kAddInKey, TEXT("LoadBehavior"))) << "the user's registration stays";
        EXPECT_EQ(ReadDword(4, kAnimationKey, TEXT("DisableAnimations")), 1u);
    }
}

// Each case in both languages: what the message says (and does not), then,
// with the cause removed, OK again saves and the program ends with 0.
TEST_F(SaveFailureWindow, MessageTellsTheTruthAndOkTriesAgain)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make hive files root's and run as another user";
    struct Case {
        const char* what;
        bool perUserRegistration;
        std::vector<const char*> refusing; // hive files made root's, read-only
        // Fragments in English and in Japanese; "%p" stands for the prefix.
        std::vector<const char*> english, japanese;
        std::vector<const char*> englishAbsent, japaneseAbsent;
    } const cases[] = {
        {"one step failing",
         false,
         {"system.reg"},
         {"Not all of your settings could be saved.", "Quorvex was not enabled for all users.",
          "You do not have permission to write the file %p/system.reg", "press OK to try again"},
         {"一部の設定を保存できませんでした。", "Quorvex を全ユーザーに対して有効にできませんでした。", "%p/system.reg",
          "もう一度保存するには"},
         {"is kept", "animation", "user.reg"},
         {"そのまま残っています", "アニメーション", "user.reg"}},
        {"a per-user registration kept",
         true,
         {"system.reg"},
         {"Not all of your settings could be saved.", "Quorvex was not enabled for all users.",
          "Your own registration of the add-in is kept.", "%p/system.reg"},
         {"一部の設定を保存できませんでした。", "ユーザー個別のアドインの登録はそのまま残っています。", "%p/system.reg"},
         {"animation", "user.reg"},
         {"アニメーション", "user.reg"}},
        {"two steps failing for one cause",
         true,
         {"user.reg"},
         {"Not all of your settings could be saved.", "\"Disable animation of whole Microsoft Office\" was not saved.",
          "Your own registration of Quorvex was not removed.", "You do not have permission to write the file %p/user.reg"},
         {"一部の設定を保存できませんでした。", "アニメーション", "ユーザー個別の Quorvex の登録を削除できませんでした。",
          "%p/user.reg"},
         {"system.reg", "Quorvex was not enabled"},
         {"system.reg", "有効にできませんでした"}},
        {"nothing saved, no per-user registration",
         false,
         {"user.reg", "system.reg"},
         {"Your settings could not be saved.", "was not saved.", "%p/user.reg", "Quorvex was not enabled for all users.",
          "%p/system.reg"},
         {"設定を保存できませんでした。", "アニメーション", "%p/user.reg", "%p/system.reg"},
         {"Not all", "is kept"},
         {"一部", "そのまま残っています"}},
    };
    auto withPrefix = [this](const char* fragment) {
        std::string text = fragment;
        const size_t at = text.find("%p");
        return at == std::string::npos ? text : text.replace(at, 2, prefix_);
    };
    for (const Case& row : cases) {
        for (const char* language : {"C.UTF-8", "ja_JP.UTF-8"}) {
            SCOPED_TRACE(std::string(row.what) + ", " + language);
            const bool japanese = language[0] == 'j';
            const RowPrefix fresh(*this);
            WriteDword(4, TEST_KEY("Kept"), TEXT("v"), 7);
            WriteDword(1, TEST_KEY("Kept"), TEXT("v"), 7);
            if (row.perUserRegistration)
                WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 3);
            asOrdinaryUser_ = false;
            GiveToOrdinaryUser();
            for (const char* file : row.refusing) {
                ASSERT_EQ(chown((prefix_ + "/" + file).c_str(), 0, 0), 0);
                ASSERT_EQ(chmod((prefix_ + "/" + file).c_str(), 0644), 0);
            }

            Launch(language);
            const MessageBoxState box = TickBothAndPressOk();
            ASSERT_TRUE(box.open) << State();
            std::vector<std::string> present, absent;
            for (const char* fragment : japanese ? row.japanese : row.english)
                present.push_back(withPrefix(fragment));
            for (const std::string& fragment : present)
                EXPECT_NE(box.text.find(fragment), std::string::npos) << "\"" << fragment << "\" in " << box.text;
            for (const char* fragment : japanese ? row.japaneseAbsent : row.englishAbsent)
                EXPECT_EQ(box.text.find(fragment), std::string::npos) << "\"" << fragment << "\" in " << box.text;
            // Each hive's reason once.
            for (const char* file : {"/user.reg", "/system.reg"}) {
                const std::string path = prefix_ + file;
                const size_t first = box.text.find(path);
                EXPECT_TRUE(first == std::string::npos || box.text.find(path, first + 1) == std::string::npos)
                    << path << " twice in " << box.text;
            }
            xvfb_.Xdotool("key Return");
            ASSERT_TRUE(WaitFor(DialogBack)) << "the dialog with the user's choices: " << State();

            // The cause removed, OK again saves everything and ends with 0.
            for (const char* file : row.refusing)
                ASSERT_EQ(chown((prefix_ + "/" + file).c_str(), kOrdinaryUser, kOrdinaryUser), 0);
            xvfb_.Xdotool("key Return");
            EXPECT_EQ(WaitForExit(), 0);
            EXPECT_EQ(ReadDword(4, kAnimationKey, TEXT("DisableAnimations")), 1u);
            EXPECT_EQ(ReadDword(1, kAddInKey, TEXT("LoadBehavior")), 3u);
            EXPECT_FALSE(HasValue(4, kAddInKey, TEXT("LoadBehavior"))) << "the user's own registration went";
            EXPECT_EQ(ReadDword(1, TEST_KEY("Kept"), TEXT("v")), 7u);
            EXPECT_EQ(ReadDword(4, TEST_KEY("Kept"), TEXT("v")), 7u);
        }
    }
}
