// The Windows build of the program (quorvex-office-settings.exe, MinGW, i686)
// under Wine and Xvfb, on copies of the prefix made by wineboot: the keys
// reach the real Windows dialog code, and Wine's own registry takes the
// writes (the 32-bit default view puts the machine-wide key under
// Wow6432Node). The framed tests run openbox with the tests' own
// configuration and theme (tests/window/openbox).
#include "tests/support/Files.h"
#include "tests/support/OfficeKeys.h"
#include "tests/support/WinePrefixWithDisplay.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

using TestSupport::HasValue;
using TestSupport::kAddInKey;
using TestSupport::kAnimationKey;
using TestSupport::ReadDword;

namespace {

class WindowsProgram : public TestSupport::WinePrefixWithDisplay {
protected:
    WindowsProgram() : WinePrefixWithDisplay(QUORVEX_WINDOWS_EXE, "no Windows build (make windows)") {}

    // Starts the program (in the language of LANG, with the run's own
    // locales, QUORVEX_LOCALES) and waits for its window; its X id, empty when none came.
    // wineDebug: Wine's debug channels, whose output goes to the file
    // folder_/trace.
    std::string Start(const char* language = "C.UTF-8", const std::string& wineDebug = "")
    {
        TestSupport::ChildOptions options = ProgramOptions({"wine", QUORVEX_WINDOWS_EXE}, language);
        options.set["LOCPATH"] = QUORVEX_LOCALES;
        options.errors = "/dev/null";
        if (!wineDebug.empty()) {
            options.set["WINEDEBUG"] = wineDebug;
            options.errors = folder_ + "/trace";
        }
        EXPECT_TRUE(program_.Start(options));
        return WaitForWindowNamed("^Quorvex Microsoft Office ");
    }

    // Waits until the program and the Wine server have ended (the server
    // writes the files); the program must end by itself, with status 0.
    void Finish()
    {
        const int status = program_.WaitForExit(std::chrono::seconds(30));
        ASSERT_FALSE(program_.Running()) << "the program did not end";
        EXPECT_EQ(status, 0);
        Server("-w");
    }

    // Ends the program by the key (pressed again if Wine lost it), which
    // must end it with status 0, and waits for the Wine server to end.
    void EndWithKey(const std::string& window, const std::string& key)
    {
        EXPECT_EQ(PressUntilEnded(window, key), 0);
        ASSERT_FALSE(program_.Running()) << "the program did not end";
        Server("-w");
    }

    // Starts the program, presses the keys in its window, waits until the
    // program and the Wine server have ended.
    void Run(const std::string& keys)
    {
        const std::string window = Start();
        ASSERT_FALSE(window.empty()) << "the dialog did not come up";
        ASSERT_NO_FATAL_FAILURE(MakeReadyForKeys(window));
        xvfb_.Xdotool("key --delay 50 " + keys);
        Finish();
    }

    // Starts openbox, then the program; its window once it is the active
    // one (keys go there), "" when it did not come up.
    std::string StartFramed(const char* language = "C.UTF-8")
    {
        StartWindowManager();
        if (HasFatalFailure())
            return "";
        const std::string window = Start(language);
        EXPECT_FALSE(window.empty()) << "the dialog did not come up";
        EXPECT_TRUE(window.empty() || xvfb_.WaitUntilActive(Id(window))) << "the dialog did not become the active window";
        return window;
    }

    std::string Machine() const { return TestSupport::ReadWholeFile(prefix_ + "/system.reg"); }
};

// A dotted focus rectangle found in a picture of the dialog: its lines' rows
// and columns.
struct FocusRectangle {
    int top = -1, bottom = -1, left = -1, right = -1;
};

bool Dark(unsigned long pixel)
{
    return ((pixel >> 16 & 0xff) + (pixel >> 8 & 0xff) + (pixel & 0xff)) / 3 < 128;
}

// Where row y has dots (dark pixels every other one, light between) over 40
// pixels or more: the first and last dot, or {-1, -1}.
std::pair<int, int> DottedRun(const TestSupport::Xvfb::Picture& picture, int y)
{
    for (int x = 0; x + 1 < picture.width; ++x) {
        int end = x;
        while (end + 2 < picture.width && Dark(picture.At(end, y)) && !Dark(picture.At(end + 1, y)) &&
               Dark(picture.At(end + 2, y)))
            end += 2;
        if (end - x >= 40)
            return {x, end};
        x = end;
    }
    return {-1, -1};
}

// The one rectangle whose top and bottom lines are dotted runs of the same
// span (a pixel apart at most, as the dots' phase allows).
FocusRectangle FindFocusRectangle(const TestSupport::Xvfb::Picture& picture)
{
    FocusRectangle found;
    for (int y = 0; y < picture.height && found.bottom < 0; ++y) {
        const std::pair<int, int> run = DottedRun(picture, y);
        if (run.first < 0)
            continue;
        if (found.top < 0 || std::abs(run.first - found.left) > 1 || std::abs(run.second - found.right) > 1) {
            found = {y, -1, run.first, run.second};
            continue;
        }
        found.bottom = y;
        found.left = std::min(found.left, run.first);
        found.right = std::max(found.right, run.second);
    }
    return found;
}

// Whether a pixel differs from the dialog's face (the picture's top left
// corner) as a letter's ink does, its smoothed edges included.
bool Ink(const TestSupport::Xvfb::Picture& picture, int x, int y)
{
    const unsigned long face = picture.At(0, 0), pixel = picture.At(x, y);
    for (int shift : {0, 8, 16})
        if (std::abs(int(pixel >> shift & 0xff) - int(face >> shift & 0xff)) > 40)
            return true;
    return false;
}

} // namespace

TEST_F(WindowsProgram, EnterWritesTheUncheckedAnimationBox)
{
    Run("Return");
    EXPECT_EQ(ReadDword(4, kAnimationKey, TEXT("DisableAnimations")), 0u);
    EXPECT_FALSE(HasValue(1, kAddInKey, TEXT("LoadBehavior")));
}

TEST_F(WindowsProgram, SpaceTabSpaceEnterEnablesTheAddInForEveryone)
{
    Run("space Tab space Return");
    EXPECT_EQ(ReadDword(4, kAnimationKey, TEXT("DisableAnimations")), 1u);
    EXPECT_EQ(ReadDword(1, kAddInKey, TEXT("LoadBehavior")), 3u);
    const std::string machine = Machine();
    const size_t key = machine.find(TestSupport::Wow64AddInSection());
    ASSERT_NE(key, std::string::npos) << "the 32-bit default view";
    EXPECT_NE(machine.find("\"LoadBehavior\"=dword:00000003", key), std::string::npos);
}

TEST_F(WindowsProgram, EscapeWritesNothing)
{
    Run("space Escape");
    EXPECT_FALSE(HasValue(4, kAnimationKey, TEXT("DisableAnimations")));
    EXPECT_FALSE(HasValue(1, kAddInKey, TEXT("LoadBehavior")));
    EXPECT_EQ(Machine().find(TestSupport::Wow64AddInSection()), std::string::npos);
}

TEST_F(WindowsProgram, FramedDialogShowsTitleAndIconIsCentredAndAltF4WritesNothing)
{
    const std::string window = StartFramed();
    ASSERT_FALSE(HasFailure());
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
    EXPECT_FALSE(HasValue(4, kAnimationKey, TEXT("DisableAnimations")));
    EXPECT_EQ(Machine().find(TestSupport::Wow64AddInSection()), std::string::npos);
}

TEST_F(WindowsProgram, FramesCloseButtonWritesNothing)
{
    const std::string window = StartFramed();
    ASSERT_FALSE(HasFailure());
    xvfb_.Xdotool("key --delay 50 space Tab space");
    TestSupport::Xvfb::Framed f;
    ASSERT_TRUE(xvfb_.Frame(Id(window), f));
    // The theme's close button: the title's right end.
    xvfb_.Xdotool("mousemove --sync " + std::to_string(f.OuterLeft() + f.OuterWidth() - 12) + " " +
                  std::to_string(f.OuterTop() + 11) + " click 1");
    Finish();
    EXPECT_FALSE(HasValue(4, kAnimationKey, TEXT("DisableAnimations")));
    EXPECT_FALSE(HasValue(1, kAddInKey, TEXT("LoadBehavior")));
}

// Wine takes the Japanese template only where a ja_JP locale exists: the
// run makes one of its own in QUORVEX_LOCALES (the ja_locale fixture).
TEST_F(WindowsProgram, JapaneseDialogUnderAJapaneseLocale)
{
    struct stat st;
    ASSERT_EQ(stat(QUORVEX_LOCALES "/ja_JP.UTF-8", &st), 0) << "the run's own ja_JP locale";
    const std::string window = StartFramed("ja_JP.UTF-8");
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(xvfb_.Title(Id(window)), "Quorvex Microsoft Office \xE8\xA8\xAD\xE5\xAE\x9A");
    EndWithKey(window, "Escape");
}

// Wine, unlike Windows, starts a program whose manifest names an assembly it
// cannot find, but says so on its actctx channel: that channel stays silent.
TEST_F(WindowsProgram, StartsWithoutSideBySideComplaints)
{
    const std::string window = Start("C.UTF-8", "-all,err+actctx,warn+actctx,fixme+actctx");
    ASSERT_FALSE(window.empty()) << "the dialog did not come up";
    EndWithKey(window, "Escape");
    const std::string trace = TestSupport::ReadWholeFile(folder_ + "/trace");
    EXPECT_EQ(trace.find(":actctx:"), std::string::npos) << trace;
}

// A check box's focus rectangle keeps a clear pixel off its text on every
// side: Wine's own lies on the text's cell, its lines touching the E, the x
// and the Q's tail. Both check boxes, both languages, with Wine's theme (a
// prefix's default) and without it.
TEST_F(WindowsProgram, CheckBoxFocusRectangleKeepsClearOfItsText)
{
    struct stat st;
    ASSERT_EQ(stat(QUORVEX_LOCALES "/ja_JP.UTF-8", &st), 0) << "the run's own ja_JP locale";
    const std::string themed = TestSupport::ReadWholeFile(prefix_ + "/user.reg");
    const std::string themeOn = "\"ThemeActive\"=\"1\"";
    ASSERT_NE(themed.find(themeOn), std::string::npos) << "wineboot's prefix has a theme";
    for (bool theme : {true, false}) {
        std::string hive = themed;
        if (!theme)
            hive.replace(hive.find(themeOn), themeOn.size(), "\"ThemeActive\"=\"0\"");
        std::ofstream(prefix_ + "/user.reg", std::ios::binary | std::ios::trunc) << hive;
        for (const char* language : {"C.UTF-8", "ja_JP.UTF-8"}) {
            SCOPED_TRACE(std::string(language) + (theme ? ", themed" : ", no theme"));
            const std::string window = Start(language);
            ASSERT_FALSE(window.empty()) << "the dialog did not come up";
            ASSERT_NO_FATAL_FAILURE(MakeReadyForKeys(window));
            // Tab shows the focus (Wine hides it until a key is used) and
            // moves it along the controls. The rectangles found are the
            // boxes' (the buttons' are too short): Tab goes on until both
            // have been seen, whichever control had the focus first and
            // should Wine lose a key. Each press is waited for until the
            // picture changes, then looked at once settled: Wine may draw a
            // move in steps.
            std::vector<int> seen;
            TestSupport::Xvfb::Picture before, picture;
            ASSERT_TRUE(Settled(window, before)) << "the dialog kept changing";
            for (int press = 0; press < 8 && seen.size() < 2; ++press) {
                xvfb_.Xdotool("key Tab");
                ASSERT_TRUE(SettledChange(window, before, picture, std::chrono::seconds(3)))
                    << "the dialog kept changing";
                before = picture;
                const FocusRectangle focus = FindFocusRectangle(picture);
                if (focus.bottom < 0 || std::find(seen.begin(), seen.end(), focus.top) != seen.end())
                    continue;
                seen.push_back(focus.top);
                SCOPED_TRACE("the rectangle at row " + std::to_string(focus.top));
                int dottedRows = 0;
                for (int y = 0; y < picture.height; ++y)
                    dottedRows += DottedRun(picture, y).first >= 0;
                EXPECT_EQ(dottedRows, 2) << "one focus rectangle: none left behind where the focus was";
                ASSERT_GT(focus.bottom - focus.top, 4);
                int ink = 0, touching = 0;
                for (int y = focus.top + 1; y < focus.bottom; ++y)
                    for (int x = focus.left + 1; x < focus.right; ++x) {
                        if (!Ink(picture, x, y))
                            continue;
                        ++ink;
                        if (y == focus.top + 1 || y == focus.bottom - 1 || x == focus.left + 1 || x == focus.right - 1)
                            ++touching;
                    }
                EXPECT_GT(ink, 20) << "the text inside the rectangle";
                EXPECT_EQ(touching, 0) << "ink next to the rectangle's lines, rows " << focus.top << "-"
                                       << focus.bottom << ", columns " << focus.left << "-" << focus.right;
            }
            EXPECT_EQ(seen.size(), 2u) << "the focus rectangles of both boxes";
            EndWithKey(window, "Escape");
        }
    }
}
