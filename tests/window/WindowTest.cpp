// The real program under Xvfb, each test on a fresh temporary prefix: what
// the window shows for each registry state, its geometry in both languages,
// and the keyboard. The program writes the state of its controls to
// QUORVEX_AFX_STATE_FILE; keys go in through XTEST (xdotool). Without a
// window manager the close box is the WM_DELETE_WINDOW message, sent as one
// would; the framed tests run openbox and use its frame, Alt+F4 and its
// close button.
#include "tests/support/ChildProcess.h"
#include "tests/support/Command.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/OfficeKeys.h"
#include "tests/support/StateFile.h"
#include "tests/support/TempPrefixWithDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using TestSupport::kAddInKey;
using TestSupport::kAnimationKey;
using TestSupport::ReadDword;
using TestSupport::WriteDword;
using Control = TestSupport::ControlState;
using State = TestSupport::DialogState;

namespace {

int MulDiv(int value, int numerator, int denominator)
{
    const long long product = (long long)value * numerator;
    return int((product + denominator / 2) / denominator);
}

class DialogWindow : public TestSupport::TempPrefixWithDisplay {
protected:
    void SetUp() override
    {
        TempPrefixWithDisplay::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        displayName_ = xvfb_.Name();
        // Beside the prefix, not in it, and named without "..": the prefix
        // is gone by the time TearDown removes this file.
        stateFile_ = prefix_ + ".state";
    }

    void TearDown() override
    {
        TempPrefixWithDisplay::TearDown();
        if (!stateFile_.empty()) {
            std::remove(stateFile_.c_str());
            std::remove((stateFile_ + ".tmp").c_str());
        }
    }

    void Launch(const char* language = "C.UTF-8")
    {
        // A row's program must not be taken for the one before.
        std::remove(stateFile_.c_str());
        TestSupport::ChildOptions options;
        options.arguments = {QUORVEX_PROGRAM};
        options.set = {{"DISPLAY", displayName_}, {"QUORVEX_AFX_STATE_FILE", stateFile_}};
        TestSupport::ShowInLanguage(options, language);
        ASSERT_TRUE(program_.Start(options));
        ASSERT_TRUE(WaitFor([](const State&) { return true; })) << "the window did not come up";
        window_ = xvfb_.FocusWindowOf(program_.Pid());
        ASSERT_FALSE(window_.empty());
    }

    std::string Xdotool(const std::string& arguments) const { return xvfb_.Xdotool(arguments); }

    // The whole dialog: its line and its six controls.
    bool ReadState(State& state) const
    {
        state = TestSupport::ParseState(TestSupport::ReadWholeFile(stateFile_));
        return state.complete && state.controls.size() == 6;
    }

    // Polls the program's state until it satisfies done (10 s at most).
    bool WaitFor(const std::function<bool(const State&)>& done)
    {
        return TestSupport::Eventually([&] { return ReadState(state_) && done(state_); }, std::chrono::seconds(10));
    }

    void Key(const std::string& key, const std::function<bool(const State&)>& done)
    {
        Xdotool("key " + key);
        EXPECT_TRUE(WaitFor(done)) << "after " << key;
    }

    // The exit status, once the program has ended (10 s at most).
    int WaitForExit() { return program_.WaitForExit(std::chrono::seconds(10)); }

    // What a window manager's close box does: WM_DELETE_WINDOW to the client.
    void PressCloseBox()
    {
        Display* x = XOpenDisplay(displayName_.c_str());
        ASSERT_NE(x, nullptr);
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = Id(window_);
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
        XFlush(x);
        XCloseDisplay(x);
    }
    // The sizes of the icons the window gives the window manager.
    std::vector<std::pair<long, long>> WindowIcons() const { return xvfb_.Icons(Id(window_)); }
    // The mean colour of a rectangle of the window's pixels.
    std::array<double, 3> MeanColour(int x, int y, int width, int height)
    {
        std::array<double, 3> mean = {-1, -1, -1};
        Display* display = XOpenDisplay(displayName_.c_str());
        if (!display)
            return mean;
        if (XImage* image = XGetImage(display, Id(window_), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap)) {
            mean = {0, 0, 0};
            for (int j = 0; j < height; ++j)
                for (int i = 0; i < width; ++i) {
                    const unsigned long pixel = XGetPixel(image, i, j);
                    mean[0] += double((pixel >> 16) & 0xFF);
                    mean[1] += double((pixel >> 8) & 0xFF);
                    mean[2] += double(pixel & 0xFF);
                }
            for (double& channel : mean)
                channel /= double(width * height);
            XDestroyImage(image);
        }
        XCloseDisplay(display);
        return mean;
    }
    static ::Window Id(const std::string& text) { return ::Window(std::strtoul(text.c_str(), nullptr, 10)); }

    // A check box's indicator as drawn, in the square at the control's left:
    // how many of its pixels are the theme's blue (a checked box is filled
    // with it), and how many light pixels lie within the blue (the mark).
    struct Indicator {
        int blue = -1, mark = 0;
    };
    Indicator DrawnIndicator(const Control& box)
    {
        Indicator drawn;
        Display* display = XOpenDisplay(displayName_.c_str());
        if (!display)
            return drawn;
        if (XImage* image = XGetImage(display, Id(window_), box.x, box.y, unsigned(box.h), unsigned(box.h),
                                      AllPlanes, ZPixmap)) {
            auto channel = [&](int x, int y, int shift) { return int((XGetPixel(image, x, y) >> shift) & 0xFF); };
            int left = box.h, top = box.h, right = -1, bottom = -1;
            drawn.blue = 0;
            for (int y = 0; y < box.h; ++y)
                for (int x = 0; x < box.h; ++x)
                    if (channel(x, y, 0) > channel(x, y, 16) + 60) {
                        ++drawn.blue;
                        left = std::min(left, x), right = std::max(right, x);
                        top = std::min(top, y), bottom = std::max(bottom, y);
                    }
            for (int y = top; y <= bottom; ++y)
                for (int x = left; x <= right; ++x)
                    if (std::min({channel(x, y, 16), channel(x, y, 8), channel(x, y, 0)}) > 230)
                        ++drawn.mark;
            XDestroyImage(image);
        }
        XCloseDisplay(display);
        return drawn;
    }
    // Polls the drawing until it satisfies done (5 s at most: GTK animates
    // the mark in).
    bool WaitForIndicator(const Control& box, const std::function<bool(const Indicator&)>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (done(DrawnIndicator(box)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Whether the program has mapped a shared library whose path holds name.
    bool ProgramMapped(const std::string& name) const
    {
        std::ifstream maps("/proc/" + std::to_string(program_.Pid()) + "/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find(name) != std::string::npos)
                return true;
        return false;
    }

    std::string Hives() const { return ReadFile("system.reg") + "\n--\n" + ReadFile("user.reg"); }

    std::string displayName_;
    std::string stateFile_;
    std::string window_;
    State state_;
};

} // namespace

TEST_F(DialogWindow, ShowsWhatTheRegistryDictates)
{
    struct Row {
        const char* what;
        bool perUser;
        bool machineWide3;
        bool checked, enabled, note;
    } const rows[] = {
        {"enabled for all users", false, true, true, false, false},
        {"for all users, and a per-user key", true, true, false, true, false},
        {"not for all users", false, false, false, true, true},
        {"only a per-user key", true, false, false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const RowPrefix fresh(*this);
        if (row.perUser)
            WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 3);
        if (row.machineWide3)
            WriteDword(1, kAddInKey, TEXT("LoadBehavior"), 3);
        WriteDword(4, kAnimationKey, TEXT("DisableAnimations"), 1);
        const std::string before = Hives();
        Launch();
        EXPECT_EQ(state_.caption, "Quorvex Microsoft Office Setting");
        EXPECT_TRUE(state_.controls[1000].checked);
        EXPECT_TRUE(state_.controls[1000].enabled);
        EXPECT_EQ(state_.controls[1001].checked, row.checked);
        EXPECT_EQ(state_.controls[1001].enabled, row.enabled);
        EXPECT_EQ(state_.controls[1002].visible, row.note);
        EXPECT_EQ(state_.Focused(), 1000) << "the first tab stop";
        if (row.perUser && row.machineWide3) {
            const auto icons = WindowIcons();
            EXPECT_NE(std::find(icons.begin(), icons.end(), std::make_pair(32L, 32L)), icons.end());
            EXPECT_NE(std::find(icons.begin(), icons.end(), std::make_pair(16L, 16L)), icons.end())
                << "the big and the small icon of group 128";
        }
        Key("Escape", [](const State&) { return true; });
        EXPECT_EQ(WaitForExit(), 0);
        EXPECT_EQ(Hives(), before) << "Escape writes nothing";
    }
}

TEST_F(DialogWindow, GeometryFollowsTheTemplateInBothLanguages)
{
    struct Item {
        int id, x, y, w, h, japaneseW;
    } const items[] = {{1000, 4, 4, 145, 10, 169}, {1001, 4, 19, 93, 10, 109}, {1002, 12, 32, 63, 8, 80},
                       {-1, 4, 44, 171, 1, 171},   {1, 72, 48, 48, 16, 48},    {2, 128, 48, 48, 16, 48}};
    State english;
    for (const char* language : {"C.UTF-8", "ja_JP.UTF-8"}) {
        SCOPED_TRACE(language);
        const bool japanese = language[0] == 'j';
        std::unique_ptr<RowPrefix> fresh;
        if (japanese)
            fresh = std::make_unique<RowPrefix>(*this);
        Launch(language);
        const State& s = state_;
        EXPECT_EQ(s.caption, japanese ? "Quorvex Microsoft Office 設定" : "Quorvex Microsoft Office Setting");
        EXPECT_EQ(s.clientW, MulDiv(179, s.baseX, 4));
        EXPECT_EQ(s.clientH, MulDiv(67, s.baseY, 8));
        EXPECT_EQ(s.order, (std::vector<int>{1000, 1001, 1002, -1, 1, 2})) << "template order";
        for (const Item& item : items) {
            SCOPED_TRACE(item.id);
            const Control& c = s.controls.at(item.id);
            EXPECT_EQ(c.x, MulDiv(item.x, s.baseX, 4));
            EXPECT_EQ(c.w, MulDiv(japanese ? item.japaneseW : item.w, s.baseX, 4));
            const int top = MulDiv(item.y, s.baseY, 8), height = MulDiv(item.h, s.baseY, 8);
            if (c.h == height) {
                EXPECT_EQ(c.y, top);
            } else {
                // Raised to the toolkit's least height, on the same centre line.
                EXPECT_GT(c.h, height);
                EXPECT_NEAR(c.y + c.h / 2.0, top + height / 2.0, 1.0);
            }
            EXPECT_LE(c.need, c.w) << "the text shows whole: " << c.text;
        }
        if (japanese) {
            EXPECT_EQ(s.controls.at(2).text, "キャンセル");
            EXPECT_EQ(s.controls.at(1002).text, "※ 管理者権限が必要です．");
            EXPECT_EQ(s.clientW, english.clientW) << "one size in both languages";
            EXPECT_EQ(s.clientH, english.clientH);
        } else {
            english = s;
        }
        Key("Escape", [](const State&) { return true; });
        EXPECT_EQ(WaitForExit(), 0);
    }
}

TEST_F(DialogWindow, SpaceTabSpaceEnterApplies)
{
    Launch();
    EXPECT_FALSE(state_.controls[1000].checked);
    Key("space", [](const State& s) { return s.controls.at(1000).checked; });
    Key("Tab", [](const State& s) { return s.Focused() == 1001; });
    Key("space", [](const State& s) { return s.controls.at(1001).checked; });
    Key("Tab", [](const State& s) { return s.Focused() == 1; });
    Key("Tab", [](const State& s) { return s.Focused() == 2; });
    Key("shift+Tab", [](const State& s) { return s.Focused() == 1; });
    Key("shift+Tab", [](const State& s) { return s.Focused() == 1001; });
    Key("Return", [](const State&) { return true; });
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(ReadDword(4, kAnimationKey, TEXT("DisableAnimations")), 1u);
    EXPECT_EQ(ReadDword(1, kAddInKey, TEXT("LoadBehavior")), 3u);
    EXPECT_NE(ReadFile("system.reg").find(TestSupport::Wow64AddInSection()), std::string::npos);
}

TEST_F(DialogWindow, EnterAloneWritesTheUncheckedBoxAndTabSkipsADisabledOne)
{
    WriteDword(1, kAddInKey, TEXT("LoadBehavior"), 3);
    WriteDword(4, kAnimationKey, TEXT("DisableAnimations"), 1);
    const std::string machine = ReadFile("system.reg");
    Launch();
    EXPECT_FALSE(state_.controls[1001].enabled);
    Key("space", [](const State& s) { return !s.controls.at(1000).checked; });
    Key("Tab", [](const State& s) { return s.Focused() == 1; }); // 1001 is disabled
    Key("Tab", [](const State& s) { return s.Focused() == 2; });
    Key("Tab", [](const State& s) { return s.Focused() == 1000; });
    Key("Return", [](const State&) { return true; });
    EXPECT_EQ(WaitForExit(), 0);
    EXPECT_EQ(ReadDword(4, kAnimationKey, TEXT("DisableAnimations")), 0u);
    EXPECT_EQ(ReadFile("system.reg"), machine) << "nothing for the add-in";
}

TEST_F(DialogWindow, CancelButtonAndCloseBoxWriteNothing)
{
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way ? "close box" : "Cancel");
        const RowPrefix fresh(*this);
        WriteDword(4, kAnimationKey, TEXT("DisableAnimations"), 0);
        const std::string before = Hives();
        Launch();
        Key("space", [](const State& s) { return s.controls.at(1000).checked; });
        if (way) {
            PressCloseBox();
        } else {
            Key("Tab", [](const State& s) { return s.Focused() == 1001; });
            Key("Tab", [](const State& s) { return s.Focused() == 1; });
            Key("Tab", [](const State& s) { return s.Focused() == 2; });
            Xdotool("key space"); // presses Cancel
        }
        EXPECT_EQ(WaitForExit(), 0);
        EXPECT_EQ(Hives(), before);
    }
}

TEST_F(DialogWindow, DefaultButtonIsMarkedAsSuch)
{
    Launch();
    const Control& ok = state_.controls.at(1);
    const Control& cancel = state_.controls.at(2);
    EXPECT_TRUE(ok.isDefault);
    EXPECT_FALSE(cancel.isDefault);
    ASSERT_EQ(ok.w, cancel.w);
    ASSERT_EQ(ok.h, cancel.h);
    // The strip at the left of each button, inside its frame and clear of
    // its centred label: a drawn mark shows there, the text does not.
    const auto okColour = MeanColour(ok.x + 3, ok.y + ok.h / 3, 4, ok.h / 3);
    const auto cancelColour = MeanColour(cancel.x + 3, cancel.y + cancel.h / 3, 4, cancel.h / 3);
    ASSERT_GE(okColour[0], 0) << "no pixels read";
    double distance = 0;
    for (int i = 0; i < 3; ++i)
        distance += std::fabs(okColour[size_t(i)] - cancelColour[size_t(i)]);
    EXPECT_GT(distance, 30) << "OK is drawn as Cancel: " << okColour[0] << "," << okColour[1] << "," << okColour[2];
    Key("Escape", [](const State&) { return true; });
    EXPECT_EQ(WaitForExit(), 0);
}

// The check mark shows when the box opens checked and after each toggle, in
// both states; on GTK's own theme it comes from the theme's bitmap, so the
// SVG image loader (librsvg, some 10 ms of the start) is never loaded.
TEST_F(DialogWindow, CheckMarkShowsInBothStatesWithoutTheSvgLoader)
{
    WriteDword(4, kAnimationKey, TEXT("DisableAnimations"), 1);
    Launch();
    ASSERT_TRUE(state_.controls[1000].checked);
    const Control box = state_.controls[1000];
    auto checked = [](const Indicator& i) { return i.blue > 50 && i.mark >= 12; };
    auto unchecked = [](const Indicator& i) { return i.blue == 0; };
    Indicator last;
    auto seen = [&](const std::function<bool(const Indicator&)>& done) {
        return WaitForIndicator(box, [&](const Indicator& i) {
            last = i;
            return done(i);
        });
    };
    EXPECT_TRUE(seen(checked)) << "opened checked: blue " << last.blue << ", mark " << last.mark;
    Key("space", [](const State& s) { return !s.controls.at(1000).checked; });
    EXPECT_TRUE(seen(unchecked)) << "unchecked: blue " << last.blue;
    Key("space", [](const State& s) { return s.controls.at(1000).checked; });
    EXPECT_TRUE(seen(checked)) << "checked again: blue " << last.blue << ", mark " << last.mark;
    const char* theme = std::getenv("GTK_THEME");
    if (!theme || !*theme || std::string(theme).rfind("Adwaita", 0) == 0) {
        EXPECT_FALSE(ProgramMapped("librsvg")) << "the SVG image loader was loaded";
    }
    Key("Escape", [](const State&) { return true; });
    EXPECT_EQ(WaitForExit(), 0);
}

namespace {

// The same program framed by openbox with the tests' own configuration and
// theme (tests/window/openbox).
class FramedDialogWindow : public DialogWindow {
protected:
    void SetUp() override
    {
        DialogWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(TestSupport::Xvfb::WindowManagerAvailable()) << "openbox is missing (make deps installs it)";
        ASSERT_TRUE(xvfb_.StartWindowManager()) << "openbox did not manage the screen";
    }

    void LaunchFramed()
    {
        Launch();
        ASSERT_FALSE(window_.empty());
        // Keys go to the active window: wait until the manager made it so.
        ASSERT_TRUE(xvfb_.WaitUntilActive(Id(window_))) << "the dialog did not become the active window";
    }

    // Where the theme puts the close button: the title's right end, a
    // square of the title's height inside the border and the padding.
    void ClickCloseButton()
    {
        TestSupport::Xvfb::Framed f;
        ASSERT_TRUE(xvfb_.Frame(Id(window_), f));
        const int x = f.OuterLeft() + f.OuterWidth() - 12, y = f.OuterTop() + 11;
        Xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
};

} // namespace

TEST_F(FramedDialogWindow, FrameShowsTitleAndIconAndIsCentred)
{
    LaunchFramed();
    const ::Window window = Id(window_);
    EXPECT_EQ(xvfb_.Title(window), "Quorvex Microsoft Office Setting");
    const auto icons = WindowIcons();
    EXPECT_NE(std::find(icons.begin(), icons.end(), std::make_pair(32L, 32L)), icons.end());
    EXPECT_NE(std::find(icons.begin(), icons.end(), std::make_pair(16L, 16L)), icons.end());
    TestSupport::Xvfb::Framed f;
    ASSERT_TRUE(xvfb_.Frame(window, f));
    EXPECT_GT(f.top, f.bottom) << "a title bar above, a border below";
    EXPECT_GT(f.left, 0);
    EXPECT_EQ(f.width, state_.clientW);
    EXPECT_EQ(f.height, state_.clientH);
    // Centred as Windows centres a dialog: its outer (framed) rectangle.
    EXPECT_NEAR(f.OuterLeft(), (f.screenWidth - f.OuterWidth()) / 2.0, 2.0);
    EXPECT_NEAR(f.OuterTop(), (f.screenHeight - f.OuterHeight()) / 2.0, 2.0);
    Key("Escape", [](const State&) { return true; });
    EXPECT_EQ(WaitForExit(), 0);
}

TEST_F(FramedDialogWindow, AltF4AndTheCloseButtonCancelAndWriteNothing)
{
    for (const char* way : {"Alt+F4", "close button"}) {
        SCOPED_TRACE(way);
        const RowPrefix fresh(*this);
        WriteDword(4, kAnimationKey, TEXT("DisableAnimations"), 0);
        const std::string before = Hives();
        LaunchFramed();
        Key("space", [](const State& s) { return s.controls.at(1000).checked; });
        if (way[0] == 'c')
            ClickCloseButton();
        else
            Xdotool("key alt+F4");
        EXPECT_EQ(WaitForExit(), 0) << "the dialog closed";
        EXPECT_EQ(Hives(), before) << "nothing written";
    }
}

// Without a display (none set, or one that does not answer), or with a
// prefix Wine would not use, the program says why in one line before any
// dialog and writes nothing.
TEST_F(DialogWindow, NoDisplayOrNoUsablePrefixIsOneLineAndNothingWritten)
{
    const std::string cwd = prefix_ + "/cwd";
    ASSERT_EQ(mkdir(cwd.c_str(), 0700), 0);
    struct Row {
        const char* name;
        std::string environment;
        const char* said;
    };
    const Row rows[] = {
        {"no display", "env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=" + prefix_, "DISPLAY"},
        // GTK's start begun, and failing.
        {"a display that is not there", "env -u WAYLAND_DISPLAY DISPLAY=:9997 WINEPREFIX=" + prefix_, "DISPLAY"},
        // With a display the program says it in a message box too, which
        // the prefix problem window tests answer.
        {"relative WINEPREFIX", "env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=relative-prefix", "WINEPREFIX"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto run = TestSupport::RunCommand("cd " + cwd + " && " + row.environment + " " QUORVEX_PROGRAM);
        const std::string& output = run.output;
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_NE(output.find(row.said), std::string::npos) << output;
        EXPECT_FALSE(FileExists("user.reg"));
        EXPECT_FALSE(FileExists("system.reg"));
        EXPECT_FALSE(FileExists("cwd/relative-prefix")) << "a prefix Wine never uses was made";
    }
}
