// The real program under Xvfb when OK cannot save: the warning it shows
// (read back from the framework's state file, QUORVEX_AFX_STATE_FILE), its
// dismissal with a key, the exit status, and the hive files afterwards:
// unchanged except for what did succeed. No wineserver runs on these
// prefixes, so every write goes to the files.
#include "tests/support/StateFile.h"
#include "tests/support/TempPrefix.h"
#include "tests/support/Xvfb.h"
#include "utility/Registry.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CRegistry;

namespace {

const WCHAR kAnimationKey[] = TEXT("Software\\Microsoft\\Office\\15.0\\Common\\Graphics");
const WCHAR kAddInKey[] = TEXT("Software\\Microsoft\\Office\\Excel\\Addins\\MarbrookOfficePlugIn.DravoAddIn");
const uid_t kOrdinaryUser = 65534;

// The "messagebox" line of the state file.
using TestSupport::MessageBoxState;
using TestSupport::ParseMessageBox;

class SaveFailureWindow : public TestSupport::TempPrefixTest {
protected:
    void SetUp() override
    {
        TempPrefixTest::SetUp();
        if (!TestSupport::Xvfb::Available())
            GTEST_SKIP() << "Xvfb or xdotool is missing (make deps installs them)";
        ASSERT_TRUE(xvfb_.Start()) << "no Xvfb took clients";
        // The program's own folder for its state file and its home, which an
        // ordinary user may write.
        uiFolder_ = prefix_ + ".ui";
        ASSERT_EQ(mkdir(uiFolder_.c_str(), 0755), 0);
        stateFile_ = uiFolder_ + "/state";
    }

    void TearDown() override
    {
        if (program_ > 0) {
            kill(program_, SIGKILL);
            waitpid(program_, nullptr, 0);
            program_ = 0;
        }
        xvfb_.Stop();
        if (!uiFolder_.empty())
            std::system(("rm -rf '" + uiFolder_ + "'").c_str());
        TempPrefixTest::TearDown();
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
        ASSERT_EQ(std::system(("cp '" QUORVEX_PROGRAM "' '" + programPath_ + "'").c_str()), 0);
        ASSERT_EQ(chmod(programPath_.c_str(), 0755), 0);
        asOrdinaryUser_ = true;
    }

    void Launch(const char* language = "C.UTF-8")
    {
        program_ = fork();
        if (program_ == 0) {
            if (asOrdinaryUser_ && (setgroups(0, nullptr) != 0 || setresgid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0 ||
                                    setresuid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0))
                _exit(70);
            setenv("DISPLAY", xvfb_.Name().c_str(), 1);
            setenv("QUORVEX_AFX_STATE_FILE", stateFile_.c_str(), 1);
            setenv("HOME", uiFolder_.c_str(), 1);
            setenv("LANG", language, 1);
            unsetenv("LANGUAGE");
            unsetenv("LC_ALL");
            unsetenv("LC_MESSAGES");
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(programPath_.c_str(), programPath_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(program_, 0);
        ASSERT_TRUE(WaitFor([](const std::string& state) { return state.rfind("dialog ", 0) == 0; }))
            << "the window did not come up";
        const std::string window = xvfb_.Xdotool("search --sync --onlyvisible --pid " + std::to_string(program_));
        ASSERT_FALSE(window.empty());
        xvfb_.Xdotool("windowfocus --sync " + window);
    }

    std::string State() const
    {
        std::ifstream in(stateFile_);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // Polls the state file until it satisfies done (10 s at most).
    bool WaitFor(const std::function<bool(const std::string&)>& done) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (done(State()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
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
    int WaitForExit()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(program_, &status, WNOHANG) == program_) {
                program_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    void SetDword(int root, LPCWSTR path, LPCWSTR name, DWORD value)
    {
        CRegistry registry(root, CCharacters(path), 0);
        ASSERT_EQ(registry.Set(CCharacters(TEXT("")), CCharacters(name), value).GetCode(), 1);
    }
    bool Exists(int root, LPCWSTR path, LPCWSTR name)
    {
        return CRegistry(root, CCharacters(path), 0).Exist(CCharacters(TEXT("")), CCharacters(name));
    }
    DWORD Dword(int root, LPCWSTR path, LPCWSTR name)
    {
        return CRegistry(root, CCharacters(path), 0).Get(CCharacters(TEXT("")), CCharacters(name), DWORD(0xDEADBEEF));
    }

    TestSupport::Xvfb xvfb_;
    pid_t program_ = 0;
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
    EXPECT_EQ(Dword(4, kAnimationKey, TEXT("DisableAnimations")), 1u);
    EXPECT_EQ(Dword(1, kAddInKey, TEXT("LoadBehavior")), 3u);
}

TEST_F(SaveFailureWindow, RootOwnedMachineHiveAsOrdinaryUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make the machine hive root's and run as another user";
    SetDword(1, TEXT("Software\\Kept"), TEXT("v"), 7);
    SetDword(4, kAddInKey, TEXT("LoadBehavior"), 3);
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
    EXPECT_TRUE(Exists(4, kAddInKey, TEXT("LoadBehavior"))) << "the user's registration stays";
    EXPECT_EQ(Dword(4, kAnimationKey, TEXT("DisableAnimations")), 1u) << "what could be saved was";
}

TEST_F(SaveFailureWindow, ReadOnlyHiveFiles)
{
    SetDword(4, kAddInKey, TEXT("Other"), 1);
    SetDword(1, TEXT("Software\\Kept"), TEXT("v"), 7);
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
        TearDown();
        SetUp();
        SetDword(4, kAddInKey, TEXT("LoadBehavior"), 3);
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
        EXPECT_TRUE(Exists(4, kAddInKey, TEXT("LoadBehavior"))) << "the user's registration stays";
        EXPECT_EQ(Dword(4, kAnimationKey, TEXT("DisableAnimations")), 1u);
    }
}
