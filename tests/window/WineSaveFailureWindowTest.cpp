// The Windows build of the program (quorvex-office-settings.exe) under Wine
// and Xvfb when the settings cannot be read or saved. Unread: the
// machine-wide add-in key of the 32-bit view is a registry link to itself,
// which Wine refuses to open. Unsaved: links to keys that do not exist, or
// a volatile parent made through the program's own server.
// The real MessageBoxW shows the failure in place of the dialog; its text is
// read back from Wine's own msgbox trace channel, its caption from the
// window's title; it is dismissed with a key, and the program ends with
// status 1, having written nothing.
#include "tests/support/Command.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/OfficeKeys.h"
#include "tests/support/WinePrefixWithDisplay.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using TestSupport::Eventually;
using TestSupport::HasValue;
using TestSupport::kAddInKey;
using TestSupport::kAnimationKey;
using TestSupport::ReadDword;
using TestSupport::WriteDword;

namespace {

// A system.reg block that makes the 32-bit view's add-in key a link to
// itself (REG_LINK, the NT path in UTF-16LE without a zero unit).
std::string SelfLinkBlock()
{
    const std::string target = "\\Registry\\Machine\\Software\\Wow6432Node\\" QUORVEX_TEST_ADDIN_BELOW_SOFTWARE;
    std::string hex;
    char unit[8];
    for (char c : target) {
        std::snprintf(unit, sizeof unit, "%s%02x,00", hex.empty() ? "" : ",", unsigned(c));
        hex += unit;
    }
    return "\n" + TestSupport::Wow64AddInSection() + " 1700000000\n#time=1d9f0c1a2b3c4d5\n#link\n\"SymbolicLinkValue\"=hex(6):" +
           hex + "\n";
}

// A hive block that makes section a registry link to the machine's key
// Software\<below> (in the native view), which does not exist: a read of
// the link finds nothing, a write through it fails (Wine: error 2).
std::string LinkToNowhereBlock(const std::string& section, const std::string& below)
{
    const std::string target = "\\Registry\\Machine\\Software\\" + below;
    std::string hex;
    char unit[8];
    for (char c : target) {
        std::snprintf(unit, sizeof unit, "%s%02x,00", hex.empty() ? "" : ",", unsigned(c));
        hex += unit;
    }
    return "\n" + section + " 1700000000\n#time=1d9f0c1a2b3c4d5\n#link\n\"SymbolicLinkValue\"=hex(6):" + hex + "\n";
}

class WindowsProgramSaveFailure : public TestSupport::WinePrefixWithDisplay {
protected:
    WindowsProgramSaveFailure() : WinePrefixWithDisplay(QUORVEX_WINDOWS_EXE, "no Windows build (make windows)") {}

    void Start(const char* language)
    {
        TestSupport::ChildOptions options = ProgramOptions({"wine", QUORVEX_WINDOWS_EXE}, language);
        options.set["WINEDEBUG"] = "-all,trace+msgbox";
        if (!localePath_.empty())
            options.set["LOCPATH"] = localePath_;
        options.errors = folder_ + "/trace";
        ASSERT_TRUE(program_.Start(options));
    }

    // With the add-in key made a link Wine will not open, the settings
    // cannot be read: the message comes up in place of the dialog, in the
    // language, holding the fragments, and the program ends with 1 once it
    // is dismissed, having written nothing.
    void ShowsReadFailureAndEnds(const char* language, const std::string& caption,
                                 const std::vector<const char*>& fragments)
    {
        ASSERT_NO_FATAL_FAILURE(WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 3));
        {
            std::ofstream system(prefix_ + "/system.reg", std::ios::app | std::ios::binary);
            system << SelfLinkBlock();
        }
        Start(language);
        std::vector<std::string> windows;
        ASSERT_TRUE(Eventually([&] { return !(windows = Windows(caption)).empty() && !MessageText().empty(); },
                               std::chrono::seconds(60)))
            << "no message box titled " << caption;
        EXPECT_EQ(Windows(caption).size(), 1u) << "a dialog beside the message";
        const std::string text = MessageText();
        for (const char* fragment : fragments)
            EXPECT_NE(text.find(fragment), std::string::npos) << fragment << " in " << text;
        EXPECT_EQ(text.find("system.reg"), std::string::npos) << "the Windows build's texts: " << text;
        EXPECT_EQ(PressUntilEnded(windows[0], "Return"), 1);
        Server("-w");
        EXPECT_TRUE(HasValue(4, kAddInKey, TEXT("LoadBehavior"))) << "the user's registration stays";
        EXPECT_FALSE(HasValue(4, kAnimationKey, TEXT("DisableAnimations"))) << "nothing was written";
    }

    // The windows titled caption (the dialog, then the message box too).
    std::vector<std::string> Windows(const std::string& caption)
    {
        std::vector<std::string> found;
        const auto search = TestSupport::RunCommand("DISPLAY=" + xvfb_.Name() +
                                                        " timeout 10 xdotool search --onlyvisible --name " +
                                                        TestSupport::Quoted("^" + caption + "$") + " 2>/dev/null",
                                                    false);
        std::istringstream lines(search.output);
        for (std::string id; std::getline(lines, id);) {
            while (!id.empty() && id.back() == '\r')
                id.pop_back();
            if (!id.empty())
                found.push_back(id);
        }
        return found;
    }

    // The message box over the dialog: once it is on the screen (Wine traces
    // its text before it maps it), Return in it, and then only the dialog is
    // left. A key sent before the box is mapped goes to the dialog, which the
    // box has disabled, and is lost.
    void DismissMessageOver(const std::string& dialog, const std::string& caption)
    {
        std::string box;
        ASSERT_TRUE(Eventually(
            [&] {
                for (const std::string& window : Windows(caption))
                    if (window != dialog)
                        box = window;
                return !box.empty();
            },
            std::chrono::seconds(30)))
            << "the message box did not come up";
        xvfb_.Xdotool("windowfocus --sync " + box);
        xvfb_.Xdotool("key Return");
        ASSERT_TRUE(Eventually([&] { return Windows(caption) == std::vector<std::string>{dialog}; },
                               std::chrono::seconds(30)))
            << "the message box stayed, or the dialog went with it";
    }

    // The text MessageBoxW was given, from Wine's msgbox trace (its
    // MSGBOX_OnInit line, the text as a quoted wide string).
    std::string MessageText()
    {
        const std::string trace = TestSupport::ReadWholeFile(folder_ + "/trace");
        const size_t at = trace.find("MSGBOX_OnInit L\"");
        if (at == std::string::npos)
            return "";
        const size_t from = at + 16;
        return trace.substr(from, trace.find('\n', from) - from);
    }

    std::string localePath_; // a locale folder of the test's own, when one is needed
};

} // namespace

TEST_F(WindowsProgramSaveFailure, ReadWineRefusesIsSaidInPlaceOfTheDialog)
{
    ShowsReadFailureAndEnds("C.UTF-8", "Quorvex Microsoft Office Setting",
                            {"Your settings could not be read.", "Whether Quorvex is enabled for all users"});
}

TEST_F(WindowsProgramSaveFailure, ReadFailureInJapanese)
{
    // Wine takes its user interface language from the C library's locale:
    // without ja_JP.UTF-8 on the machine, one is made for the test alone.
    if (TestSupport::Shell("locale -a 2>/dev/null | grep -qi '^ja_JP.utf-\\?8$'") != 0) {
        localePath_ = folder_ + "/locales";
        if (mkdir(localePath_.c_str(), 0755) != 0 ||
            TestSupport::Shell("localedef -i ja_JP -f UTF-8 " + TestSupport::Quoted(localePath_ + "/ja_JP.UTF-8") +
                               " >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no ja_JP.UTF-8 locale, and localedef could not make one: Wine would show English";
    }
    // Wine's trace writes units above 0x7F as a backslash and four hex
    // digits, and cuts long texts: "設定を読み取れ".
    ShowsReadFailureAndEnds("ja_JP.UTF-8", "Quorvex Microsoft Office 設定",
                            {"\\8a2d\\5b9a\\3092\\8aad\\307f\\53d6\\308c"});
}

// The save failures of the Windows program in both languages: the machine's
// add-in key (32-bit view), and for one case the user's animation key too,
// made links to keys that do not exist, so that the dialog opens and OK's
// writes fail. The message says what happened; the dialog stays, and its
// Cancel ends the program with 1. (Wine keeps refusing writes through such a
// link even once its target exists, so the retry that saves is the Linux
// build's test.)
TEST_F(WindowsProgramSaveFailure, SaveFailuresAreToldAndTheDialogStays)
{
    // The rows take fresh prefixes: a locale of the test's own lives apart.
    char locales[] = "/tmp/quorvex-locales-XXXXXX";
    ASSERT_NE(mkdtemp(locales), nullptr);
    const std::unique_ptr<char, void (*)(char*)> removeLocales(locales, [](char* folder) {
        TestSupport::Shell("rm -rf " + TestSupport::Quoted(folder));
    });
    if (TestSupport::Shell("locale -a 2>/dev/null | grep -qi '^ja_JP.utf-\\?8$'") != 0) {
        localePath_ = locales;
        if (TestSupport::Shell("localedef -i ja_JP -f UTF-8 " + TestSupport::Quoted(localePath_ + "/ja_JP.UTF-8") +
                               " >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no ja_JP.UTF-8 locale, and localedef could not make one: Wine would show English";
    }
    struct Case {
        const char* what;
        bool perUserRegistration;
        bool animationRefused;
        // Wine's trace cuts long texts and writes units above 0x7F as
        // "\\xxxx": the Japanese fragments are the opening line's.
        std::vector<const char*> english, japanese;
        std::vector<const char*> englishAbsent;
    } const cases[] = {
        {"one step failing", false, false,
         {"Not all of your settings could be saved.", "Quorvex was not enabled for all users.\\n",
          "The registry refused the change (error 2): "},
         // 一部の設定を
         {"\\4e00\\90e8\\306e\\8a2d\\5b9a\\3092"},
         {"is kept", "animation", "(error 2).", "system.reg"}},
        {"a per-user registration kept", true, false,
         {"Not all of your settings could be saved.", "Your own registration of the add-in is kept.",
          "(error 2): "},
         {"\\4e00\\90e8\\306e\\8a2d\\5b9a\\3092"},
         {"animation"}},
        {"both steps failing for one cause", false, true,
         {"Your settings could not be saved.", "was not saved.\\nQuorvex was not enabled for all users.\\nThe registry refused the change (error 2): "},
         // 設定を保存できませんでした (without 一部)
         {"\\8a2d\\5b9a\\3092\\4fdd\\5b58"},
         {"Not all", "is kept"}},
    };
    const std::string machineLink = TestSupport::Wow64AddInSection();
    const std::string animationLink = TestSupport::HiveSection("Software\\Microsoft\\Office\\15.0\\Common\\Graphics");
    for (const Case& row : cases) {
        for (const char* language : {"C.UTF-8", "ja_JP.UTF-8"}) {
            SCOPED_TRACE(std::string(row.what) + ", " + language);
            const bool japanese = language[0] == 'j';
            ASSERT_NO_FATAL_FAILURE(UseCopyOf(TestSupport::WineTemplate()));
            if (row.perUserRegistration) {
                ASSERT_NO_FATAL_FAILURE(WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 3));
            }
            {
                std::ofstream system(prefix_ + "/system.reg", std::ios::app | std::ios::binary);
                system << LinkToNowhereBlock(machineLink, "Quorvex\\MachineNowhere");
            }
            if (row.animationRefused) {
                std::ofstream user(prefix_ + "/user.reg", std::ios::app | std::ios::binary);
                user << LinkToNowhereBlock(animationLink, "Quorvex\\UserNowhere");
            }
            Start(language);
            const std::string caption =
                japanese ? "Quorvex Microsoft Office \xE8\xA8\xAD\xE5\xAE\x9A" : "Quorvex Microsoft Office Setting";
            std::vector<std::string> windows;
            ASSERT_TRUE(Eventually([&] { return !(windows = Windows(caption)).empty(); }, std::chrono::seconds(60)))
                << "the dialog did not come up";
            ASSERT_NO_FATAL_FAILURE(MakeReadyForKeys(windows[0]));
            xvfb_.Xdotool("key --delay 50 space Tab space Return");
            ASSERT_TRUE(Eventually([&] { return !MessageText().empty(); }, std::chrono::seconds(30))) << "no message";
            const std::string text = MessageText();
            for (const char* fragment : row.english)
                EXPECT_TRUE(japanese || text.find(fragment) != std::string::npos) << fragment << " in " << text;
            // The Japanese opening line tells "not all" (一部) from "nothing".
            for (const char* fragment : row.japanese)
                EXPECT_TRUE(!japanese || text.rfind(fragment, 0) == 0) << "opening " << fragment << " in " << text;
            for (const char* fragment : japanese ? std::vector<const char*>() : row.englishAbsent)
                EXPECT_EQ(text.find(fragment), std::string::npos) << fragment << " in " << text;
            const std::string reason = "The registry refused the change";
            EXPECT_EQ(text.find(reason, text.find(reason) + 1), std::string::npos) << "one cause, one reason: " << text;
            // The box goes; the dialog stays with the user's choices.
            ASSERT_NO_FATAL_FAILURE(DismissMessageOver(windows[0], caption));
            EXPECT_TRUE(program_.Running()) << "the dialog closed after the failed save";

            // Cancel leaves it: the save failed, and nothing was written.
            EXPECT_EQ(PressUntilEnded(windows[0], "Escape"), 1);
            Server("-w");
            EXPECT_EQ(HasValue(4, kAddInKey, TEXT("LoadBehavior")), row.perUserRegistration)
                << "the user's own registration stays as it was";
        }
    }
}

// The retry the message offers, in the Windows program: while its Wine runs,
// the animation key's parent is made volatile through that server (our
// registry calls reach it through the bridge), so that OK's non-volatile
// key under it is refused (ERROR_CHILD_MUST_BE_VOLATILE). The message comes,
// the dialog stays; the volatile key removed, OK again saves and ends with 0.
namespace {

// Registry calls made in a child process, whose bridge ends with it, so that
// this test keeps no server running: 0 when every call succeeded.
int InChild(const std::function<bool()>& calls)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(calls() ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_F(WindowsProgramSaveFailure, OkAgainAfterTheCauseIsGoneSavesAndEndsWith0)
{
    setenv("QUORVEX_REGISTRY_BRIDGE_DIR", QUORVEX_TEST_BRIDGE_DIR, 1);
    Start("C.UTF-8");
    const std::string caption = "Quorvex Microsoft Office Setting";
    std::vector<std::string> windows;
    ASSERT_TRUE(Eventually([&] { return !(windows = Windows(caption)).empty(); }, std::chrono::seconds(60)))
        << "the dialog did not come up";
    // Only the last key volatile (a create makes every missing key with its
    // options): removing it removes the cause.
    static const WCHAR volatileParent[] = TEXT("Software\\Microsoft\\Office\\15.0\\Common");
    ASSERT_EQ(InChild([] {
                  HKEY made = nullptr, parent = nullptr;
                  return RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Microsoft\\Office\\15.0"), 0, nullptr,
                                         0, KEY_ALL_ACCESS, nullptr, &parent, nullptr) == 0 &&
                         RegCloseKey(parent) == 0 &&
                         RegCreateKeyExW(HKEY_CURRENT_USER, volatileParent, 0, nullptr, REG_OPTION_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, &made, nullptr) == 0 &&
                         RegCloseKey(made) == 0;
              }),
              0);

    ASSERT_NO_FATAL_FAILURE(MakeReadyForKeys(windows[0]));
    xvfb_.Xdotool("key --delay 50 space Tab space Return");
    ASSERT_TRUE(Eventually([&] { return !MessageText().empty(); }, std::chrono::seconds(30))) << "no message";
    const std::string text = MessageText();
    EXPECT_NE(text.find("Not all of your settings could be saved."), std::string::npos) << text;
    EXPECT_NE(text.find("was not saved."), std::string::npos) << text;
    EXPECT_NE(text.find("(error 1021)"), std::string::npos) << text;
    ASSERT_NO_FATAL_FAILURE(DismissMessageOver(windows[0], caption));
    ASSERT_TRUE(program_.Running()) << "the dialog closed after the failed save";

    // The cause removed through the same server: OK again saves all.
    ASSERT_EQ(InChild([] { return RegDeleteKeyW(HKEY_CURRENT_USER, volatileParent) == 0; }), 0);
    xvfb_.Xdotool("windowfocus --sync " + windows[0]);
    xvfb_.Xdotool("key Return");
    EXPECT_EQ(program_.WaitForExit(std::chrono::seconds(30)), 0);
    Server("-w");
    unsetenv("QUORVEX_REGISTRY_BRIDGE_DIR");
    EXPECT_EQ(ReadDword(4, kAnimationKey, TEXT("DisableAnimations")), 1u);
    EXPECT_EQ(ReadDword(1, kAddInKey, TEXT("LoadBehavior")), 3u);
}
