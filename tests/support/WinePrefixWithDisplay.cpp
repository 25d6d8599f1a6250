/*
 * Gives a test a display next to its copy of a Wine prefix, and drives a program there through the
 * window ids that xdotool prints. Waiting is done by pictures: a step counts as finished once
 * captures of the window stop changing, and as effective when the pixels differ from those taken
 * before it. PressUntilEnded watches program_, so the program under test has to be started through
 * that member.
 */
#include "tests/support/WinePrefixWithDisplay.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace TestSupport {

void WinePrefixWithDisplay::SetUp()
{
    if (!needed_.empty() && access(needed_.c_str(), F_OK) != 0)
        GTEST_SKIP() << whyMissing_ << ": " << needed_;
    WinePrefixTest::SetUp();
    // A skip or a fatal failure in the base returns only from the base's SetUp, so it has to be
    // asked for here before a display is started.
    if (IsSkipped() || HasFatalFailure())
        return;
    if (!Xvfb::Available())
        GTEST_SKIP() << "Xvfb or xdotool is missing (make deps installs them)";
    ASSERT_TRUE(xvfb_.Start()) << "no Xvfb took clients";
}

void WinePrefixWithDisplay::TearDown()
{
    // The program first: it may hold the server up.
    program_.Kill();
    WinePrefixTest::TearDown();
    xvfb_.Stop();
}

void WinePrefixWithDisplay::StartWindowManager()
{
    ASSERT_TRUE(Xvfb::WindowManagerAvailable()) << "openbox is missing (make deps installs it)";
    ASSERT_TRUE(xvfb_.StartWindowManager()) << "openbox did not manage the screen";
}

ChildOptions WinePrefixWithDisplay::ProgramOptions(std::vector<std::string> arguments, const std::string& language) const
{
    ChildOptions options;
    options.arguments = std::move(arguments);
    options.set = {{"WINEPREFIX", prefix_},
                   {"DISPLAY", xvfb_.Name()},
                   {"WINEDEBUG", "-all"},
                   {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    ShowInLanguage(options, language);
    return options;
}

std::string WinePrefixWithDisplay::WaitForWindowNamed(const std::string& pattern) const
{
    // xdotool --sync gives up after its own time; a Wine start may be slower.
    std::string window;
    // Xdotool cuts each search off after 10 s, so six rounds wait about a minute. The pattern
    // stands in double quotes on a shell command line: it must not hold a double quote, and the
    // shell would expand a $ in it.
    for (int i = 0; i < 6 && window.empty(); ++i)
        window = xvfb_.Xdotool("search --sync --onlyvisible --name \"" + pattern + "\"");
    return window;
}

bool WinePrefixWithDisplay::Settled(const std::string& window, Xvfb::Picture& picture) const
{
    Xvfb::Picture last;
    int unchanged = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (unchanged < 3 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!xvfb_.Capture(Id(window), picture))
            return false;
        // The first capture is compared with an empty picture and counts as 0, so true takes at
        // least four captures, about 0.4 s. One differing capture starts the count again.
        unchanged = picture.pixels == last.pixels ? unchanged + 1 : 0;
        last = picture;
    }
    return unchanged == 3;
}

bool WinePrefixWithDisplay::SettledChange(const std::string& window, const Xvfb::Picture& before,
                                          Xvfb::Picture& picture, std::chrono::seconds bound) const
{
    const auto until = std::chrono::steady_clock::now() + bound;
    bool settled = false;
    // Running out of time without a change still returns true, so the caller has to compare the
    // pixels itself. The bound is looked at only between rounds, and a round of Settled may take
    // 10 s more.
    while ((settled = Settled(window, picture)) && picture.pixels == before.pixels &&
           std::chrono::steady_clock::now() < until) {
    }
    return settled;
}

void WinePrefixWithDisplay::MakeReadyForKeys(const std::string& window) const
{
    xvfb_.Xdotool("windowfocus --sync " + window);
    // The first box's text, in both languages and with or without a theme.
    xvfb_.Xdotool("mousemove --window " + window + " 40 15");
    Xvfb::Picture before, after;
    ASSERT_TRUE(Settled(window, before)) << "the dialog kept changing";
    for (const char* click : {"the first click", "the second click"}) {
        xvfb_.Xdotool("click 1");
        ASSERT_TRUE(SettledChange(window, before, after, std::chrono::seconds(10)))
            << "the dialog kept changing after " << click;
        ASSERT_NE(after.pixels, before.pixels) << click << " on the first box changed nothing";
        // The second click undoes the first, so it is measured against the picture after the first
        // click; against the original one it would seem to have done nothing.
        before = after;
    }
}

int WinePrefixWithDisplay::PressUntilEnded(const std::string& window, const std::string& key)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = -1;
    while (status < 0 && program_.Running() && std::chrono::steady_clock::now() < until) {
        xvfb_.Xdotool("windowfocus --sync " + window);
        // No window is named for the key, so it goes to whatever holds the focus; that is why the
        // focus is set again before each press.
        xvfb_.Xdotool("key " + key);
        status = program_.WaitForExit(std::chrono::seconds(5));
    }
    return status;
}

} // namespace TestSupport
