// The Windows build of the program (quorvex-office-settings.exe, MinGW, i686)
// under Wine and Xvfb, on copies of the prefix made by wineboot: the keys
// reach the real Windows dialog code, and Wine's own registry takes the
// writes (the 32-bit default view puts the machine-wide key under
// Wow6432Node). The framed tests run openbox with the tests' own
// configuration and theme (tests/window/openbox).
#include "tests/support/Xvfb.h"
#include "utility/Registry.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CRegistry;

namespace {

const WCHAR kAnimationKey[] = TEXT("Software\\Microsoft\\Office\\15.0\\Common\\Graphics");
const WCHAR kAddInKey[] = TEXT("Software\\Microsoft\\Office\\Excel\\Addins\\MarbrookOfficePlugIn.DravoAddIn");

class WindowsProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* exe = QUORVEX_WINDOWS_EXE;
        const char* tmpl = std::getenv("QUORVEX_WINE_TEMPLATE");
        struct stat st;
        if (stat(exe, &st) != 0)
            GTEST_SKIP() << "no Windows build (make windows)";
        if (std::system("command -v wine >/dev/null 2>&1") != 0 || !TestSupport::Xvfb::Available())
            GTEST_SKIP() << "wine, Xvfb or xdotool is missing";
        ASSERT_TRUE(tmpl && stat((std::string(tmpl) + "/.made-by-wineboot").c_str(), &st) == 0)
            << "no prefix made by wineboot";
        exe_ = exe;
        char pattern[] = "/tmp/quorvex-winexe-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        prefix_ = pattern;
        ASSERT_EQ(std::system(("cp -a '" + std::string(tmpl) + "/.' '" + prefix_ + "'").c_str()), 0);
        ASSERT_TRUE(xvfb_.Start());
    }

    void TearDown() override
    {
        if (prefix_.empty())
            return;
        if (program_ > 0) {
            kill(program_, SIGKILL);
            waitpid(program_, nullptr, 0);
        }
        Wineserver("-k");
        Wineserver("-w");
        xvfb_.Stop();
        std::system(("rm -rf '" + prefix_ + "'").c_str());
        unsetenv("WINEPREFIX");
    }

    void Wineserver(const char* option)
    {
        std::system(("WINEPREFIX='" + prefix_ + "' wineserver " + option + " >/dev/null 2>&1").c_str());
    }

    // Starts the program (in the language of LANG, with the run's own
    // locales, QUORVEX_LOCALES) and waits for its window; its X id, empty when none came.
    std::string Start(const char* language = "C.UTF-8")
    {
        program_ = fork();
        if (program_ == 0) {
            setenv("WINEPREFIX", prefix_.c_str(), 1);
            setenv("DISPLAY", xvfb_.Name().c_str(), 1);
            setenv("WINEDEBUG", "-all", 1);
            setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
            setenv("LANG", language, 1);
            setenv("LOCPATH", QUORVEX_LOCALES, 1);
            unsetenv("LANGUAGE");
            unsetenv("LC_ALL");
            unsetenv("LC_MESSAGES");
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("wine", "wine", exe_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string window;
        for (int i = 0; i < 6 && window.empty(); ++i)
            window = xvfb_.Xdotool("search --sync --onlyvisible --name \"^Quorvex Microsoft Office \"");
        return window;
    }

    // Waits until the program and the Wine server have ended (the server
    // writes the files); the program must end by itself, with status 0.
    void Finish()
    {
        int status = -1;
        for (int i = 0; i < 1500; ++i) {
            if (waitpid(program_, &status, WNOHANG) == program_) {
                program_ = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(program_, 0) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        Wineserver("-w");
        setenv("WINEPREFIX", prefix_.c_str(), 1);
    }

    // Starts the program, presses the keys in its window, waits until the
    // program and the Wine server have ended.
    void Run(const std::string& keys)
    {
        const std::string window = Start();
        ASSERT_FALSE(window.empty()) << "the dialog did not come up";
        xvfb_.Xdotool("windowfocus --sync " + window);
        xvfb_.Xdotool("key --delay 50 " + keys);
        Finish();
    }

    void StartWindowManager()
    {
        ASSERT_TRUE(TestSupport::Xvfb::WindowManagerAvailable()) << "openbox is missing (make deps installs it)";
        ASSERT_TRUE(xvfb_.StartWindowManager()) << "openbox did not manage the screen";
    }

    static unsigned long Id(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 10); }

    DWORD Dword(int root, LPCWSTR path, LPCWSTR name)
    {
        return CRegistry(root, CCharacters(path), 0).Get(CCharacters(TEXT("")), CCharacters(name), DWORD(0xDEADBEEF));
    }
    bool Exists(int root, LPCWSTR path, LPCWSTR name)
    {
        return CRegistry(root, CCharacters(path), 0).Exist(CCharacters(TEXT("")), CCharacters(name));
    }
    std::string Machine() const
    {
        std::ifstream in(prefix_ + "/system.reg", std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    TestSupport::Xvfb xvfb_;
    std::string exe_;
    std::string prefix_;
    pid_t program_ = 0;
};

const char kWowAddIn[] =
    "[Software\\\\Wow6432Node\\\\Microsoft\\\\Office\\\\Excel\\\\Addins\\\\MarbrookOfficePlugIn.DravoAddIn]";

} // namespace

TEST_F(WindowsProgram, EnterWritesTheUncheckedAnimationBox)
{
    Run("Return");
    EXPECT_EQ(Dword(4, kAnimationKey, TEXT("DisableAnimations")), 0u);
    EXPECT_FALSE(Exists(1, kAddInKey, TEXT("LoadBehavior")));
}

TEST_F(WindowsProgram, SpaceTabSpaceEnterEnablesTheAddInForEveryone)
{
    Run("space Tab space Return");
    EXPECT_EQ(Dword(4, kAnimationKey, TEXT("DisableAnimations")), 1u);
    EXPECT_EQ(Dword(1, kAddInKey, TEXT("LoadBehavior")), 3u);
    const std::string machine = Machine();
    const size_t key = machine.find(kWowAddIn);
    ASSERT_NE(key, std::string::npos) << "the 32-bit default view";
    EXPECT_NE(machine.find("\"LoadBehavior\"=dword:00000003", key), std::string::npos);
}

TEST_F(WindowsProgram, EscapeWritesNothing)
{
    Run("space Escape");
    EXPECT_FALSE(Exists(4, kAnimationKey, TEXT("DisableAnimations")));
    EXPECT_FALSE(Exists(1, kAddInKey, TEXT("LoadBehavior")));
    EXPECT_EQ(Machine().find(kWowAddIn), std::string::npos);
}

TEST_F(WindowsProgram, FramedDialogShowsTitleAndIconIsCentredAndAltF4WritesNothing)
{
    StartWindowManager();
    const std::string window = Start();
    ASSERT_FALSE(window.empty()) << "the dialog did not come up";
    ASSERT_TRUE(xvfb_.WaitUntilActive(Id(window))) << "the dialog did not become the active window";
    EXPECT_EQ(xvfb_.Title(Id(window)), "Quorvex Microsoft Office Setting");
    const auto icons = xvfb_.Icons(Id(window));
    // The program gives one icon handle, LoadIcon's 32 x 32 image, for both
    // sizes; Wine hands the window manager that image.
    EXPECT_NE(std::find(icons.begin(), icons.end(), std::make_pair(32L, 32L)), icons.end()) << icons.size();
    TestSupport::Xvfb::Framed f;
    ASSERT_TRUE(xvfb_.Frame(Id(window), f));
    EXPECT_GT(f.top, f.bottom) << "a title bar above, a border below";
    EXPECT_NEAR(f.OuterLeft(), (f.screenWidth - f.OuterWidth()) / 2.0, 2.0);
    EXPECT_NEAR(f.OuterTop(), (f.screenHeight - f.OuterHeight()) / 2.0, 2.0);
    xvfb_.Xdotool("key --delay 50 space alt+F4");
    Finish();
    EXPECT_FALSE(Exists(4, kAnimationKey, TEXT("DisableAnimations")));
    EXPECT_EQ(Machine().find(kWowAddIn), std::string::npos);
}

TEST_F(WindowsProgram, FramesCloseButtonWritesNothing)
{
    StartWindowManager();
    const std::string window = Start();
    ASSERT_FALSE(window.empty()) << "the dialog did not come up";
    ASSERT_TRUE(xvfb_.WaitUntilActive(Id(window)));
    xvfb_.Xdotool("key --delay 50 space Tab space");
    TestSupport::Xvfb::Framed f;
    ASSERT_TRUE(xvfb_.Frame(Id(window), f));
    // The theme's close button: the title's right end.
    xvfb_.Xdotool("mousemove --sync " + std::to_string(f.OuterLeft() + f.OuterWidth() - 12) + " " +
                  std::to_string(f.OuterTop() + 11) + " click 1");
    Finish();
    EXPECT_FALSE(Exists(4, kAnimationKey, TEXT("DisableAnimations")));
    EXPECT_FALSE(Exists(1, kAddInKey, TEXT("LoadBehavior")));
}

// Wine takes the Japanese template only where a ja_JP locale exists: the
// run makes one of its own in QUORVEX_LOCALES (the ja_locale fixture).
TEST_F(WindowsProgram, JapaneseDialogUnderAJapaneseLocale)
{
    struct stat st;
    ASSERT_EQ(stat(QUORVEX_LOCALES "/ja_JP.UTF-8", &st), 0) << "the run's own ja_JP locale";
    StartWindowManager();
    const std::string window = Start("ja_JP.UTF-8");
    ASSERT_FALSE(window.empty()) << "the dialog did not come up";
    ASSERT_TRUE(xvfb_.WaitUntilActive(Id(window)));
    EXPECT_EQ(xvfb_.Title(Id(window)), "Quorvex Microsoft Office \xE8\xA8\xAD\xE5\xAE\x9A");
    xvfb_.Xdotool("key Escape");
    Finish();
}
