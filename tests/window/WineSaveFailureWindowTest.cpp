// The Windows build of the program (quorvex-office-settings.exe) under Wine
// and Xvfb when OK cannot save: the machine-wide add-in key of the 32-bit
// view is a registry link to itself, which Wine refuses to open for the
// write. The real MessageBoxW shows the warning; its text is read back from
// Wine's own msgbox trace channel, its caption from the window's title; it is
// dismissed with a key, and the program ends with status 1.
#include "tests/support/Xvfb.h"
#include "utility/Registry.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <fstream>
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

// A system.reg block that makes the 32-bit view's add-in key a link to
// itself (REG_LINK, the NT path in UTF-16LE without a zero unit).
std::string SelfLinkBlock()
{
    const std::string target =
        "\\Registry\\Machine\\Software\\Wow6432Node\\Microsoft\\Office\\Excel\\Addins\\MarbrookOfficePlugIn.DravoAddIn";
    std::string hex;
    char unit[8];
    for (char c : target) {
        std::snprintf(unit, sizeof unit, "%s%02x,00", hex.empty() ? "" : ",", unsigned(c));
        hex += unit;
    }
    return "\n[Software\\\\Wow6432Node\\\\Microsoft\\\\Office\\\\Excel\\\\Addins\\\\MarbrookOfficePlugIn.DravoAddIn] "
           "1700000000\n#time=1d9f0c1a2b3c4d5\n#link\n\"SymbolicLinkValue\"=hex(6):" +
           hex + "\n";
}

std::string Content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

class WindowsProgramSaveFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmpl = std::getenv("QUORVEX_WINE_TEMPLATE");
        struct stat st;
        if (stat(QUORVEX_WINDOWS_EXE, &st) != 0)
            GTEST_SKIP() << "no Windows build (make windows)";
        if (std::system("command -v wine >/dev/null 2>&1") != 0 || !TestSupport::Xvfb::Available())
            GTEST_SKIP() << "wine, Xvfb or xdotool is missing";
        ASSERT_TRUE(tmpl && stat((std::string(tmpl) + "/.made-by-wineboot").c_str(), &st) == 0)
            << "no prefix made by wineboot";
        char pattern[] = "/tmp/quorvex-winsave-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        prefix_ = folder_ + "/prefix";
        ASSERT_EQ(std::system(("cp -a '" + std::string(tmpl) + "' '" + prefix_ + "'").c_str()), 0);
        ASSERT_TRUE(xvfb_.Start());
        setenv("WINEPREFIX", prefix_.c_str(), 1);
    }

    void TearDown() override
    {
        if (folder_.empty())
            return;
        if (program_ > 0) {
            kill(program_, SIGKILL);
            waitpid(program_, nullptr, 0);
        }
        Wineserver("-k");
        Wineserver("-w");
        xvfb_.Stop();
        std::system(("rm -rf '" + folder_ + "'").c_str());
        unsetenv("WINEPREFIX");
    }

    void Wineserver(const char* option)
    {
        std::system(("WINEPREFIX='" + prefix_ + "' wineserver " + option + " >/dev/null 2>&1").c_str());
    }

    void Start(const char* language)
    {
        program_ = fork();
        if (program_ == 0) {
            setenv("DISPLAY", xvfb_.Name().c_str(), 1);
            setenv("WINEDEBUG", "-all,trace+msgbox", 1);
            setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
            setenv("LANG", language, 1);
            if (!localePath_.empty())
                setenv("LOCPATH", localePath_.c_str(), 1);
            unsetenv("LANGUAGE");
            unsetenv("LC_ALL");
            unsetenv("LC_MESSAGES");
            const int null = open("/dev/null", O_WRONLY);
            const int trace = open((folder_ + "/trace").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 1);
            dup2(trace, 2);
            execlp("wine", "wine", QUORVEX_WINDOWS_EXE, static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(program_, 0);
    }

    // With the add-in key made unwritable, ticks both boxes and presses OK:
    // the warning comes up in the language, holding the fragments, and the
    // program ends with 1 once it is dismissed, having kept what it could.
    void ShowsWarningAndEnds(const char* language, const std::string& caption,
                             const std::vector<const char*>& fragments)
    {
        {
            CRegistry perUser(4, CCharacters(kAddInKey), 0);
            ASSERT_EQ(perUser.Set(CCharacters(TEXT("")), CCharacters(TEXT("LoadBehavior")), DWORD(3)).GetCode(), 1);
        }
        {
            std::ofstream system(prefix_ + "/system.reg", std::ios::app | std::ios::binary);
            system << SelfLinkBlock();
        }
        Start(language);
        std::vector<std::string> windows;
        ASSERT_TRUE(WaitUntil([&] { return !(windows = Windows(caption)).empty(); }, 60))
            << "the dialog did not come up";
        xvfb_.Xdotool("windowfocus --sync " + windows[0]);
        xvfb_.Xdotool("key --delay 50 space Tab space Return");
        ASSERT_TRUE(WaitUntil([&] { return Windows(caption).size() == 2 && !MessageText().empty(); }, 20))
            << "no message box titled " << caption;
        const std::string text = MessageText();
        for (const char* fragment : fragments)
            EXPECT_NE(text.find(fragment), std::string::npos) << fragment << " in " << text;
        EXPECT_EQ(text.find("system.reg"), std::string::npos) << "the Windows build's texts: " << text;
        xvfb_.Xdotool("key Return");
        EXPECT_EQ(WaitForExit(), 1);
        Wineserver("-w");
        CRegistry perUser(4, CCharacters(kAddInKey), 0);
        EXPECT_TRUE(perUser.Exist(CCharacters(TEXT("")), CCharacters(TEXT("LoadBehavior"))))
            << "the user's registration stays";
        CRegistry animation(4, CCharacters(kAnimationKey), 0);
        EXPECT_EQ(animation.Get(CCharacters(TEXT("")), CCharacters(TEXT("DisableAnimations")), DWORD(7)), 1u);
    }

    // The windows titled caption (the dialog, then the message box too).
    std::vector<std::string> Windows(const std::string& caption)
    {
        std::vector<std::string> found;
        const std::string command = "DISPLAY=" + xvfb_.Name() + " timeout 10 xdotool search --onlyvisible --name '^" +
                                    caption + "$' 2>/dev/null";
        FILE* out = popen(command.c_str(), "r");
        if (!out)
            return found;
        char line[64];
        while (std::fgets(line, sizeof line, out)) {
            std::string id(line);
            while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
                id.pop_back();
            if (!id.empty())
                found.push_back(id);
        }
        pclose(out);
        return found;
    }

    // The text MessageBoxW was given, from Wine's msgbox trace (its
    // MSGBOX_OnInit line, the text as a quoted wide string).
    std::string MessageText()
    {
        const std::string trace = Content(folder_ + "/trace");
        const size_t at = trace.find("MSGBOX_OnInit L\"");
        if (at == std::string::npos)
            return "";
        const size_t from = at + 16;
        return trace.substr(from, trace.find('\n', from) - from);
    }

    bool WaitUntil(const std::function<bool()>& done, int seconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    int WaitForExit()
    {
        int status = -1;
        WaitUntil([&] { return waitpid(program_, &status, WNOHANG) == program_; }, 30);
        program_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TestSupport::Xvfb xvfb_;
    std::string folder_;
    std::string prefix_;
    std::string localePath_; // a locale folder of the test's own, when one is needed
    pid_t program_ = 0;
};

} // namespace

TEST_F(WindowsProgramSaveFailure, WarningThenExitStatusOne)
{
    ShowsWarningAndEnds("C.UTF-8", "Quorvex Microsoft Office Setting",
                        {"Not all of your settings could be saved.", "Quorvex was not enabled for all users",
                         "The registry refused the change (error "});
}

TEST_F(WindowsProgramSaveFailure, WarningInJapanese)
{
    // Wine takes its user interface language from the C library's locale:
    // without ja_JP.UTF-8 on the machine, one is made for the test alone.
    if (std::system("locale -a 2>/dev/null | grep -qi '^ja_JP.utf-\\?8$'") != 0) {
        localePath_ = folder_ + "/locales";
        if (mkdir(localePath_.c_str(), 0755) != 0 ||
            std::system(("localedef -i ja_JP -f UTF-8 '" + localePath_ + "/ja_JP.UTF-8' >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "no ja_JP.UTF-8 locale, and localedef could not make one: Wine would show English";
    }
    // Wine's trace writes units above 0x7F as a backslash and four hex
    // digits, and cuts long texts: "一部の設定", "Quorvex を全ユーザー".
    ShowsWarningAndEnds("ja_JP.UTF-8", "Quorvex Microsoft Office 設定",
                        {"\\4e00\\90e8\\306e\\8a2d\\5b9a", "Quorvex \\3092\\5168\\30e6\\30fc\\30b6\\30fc"});
}
