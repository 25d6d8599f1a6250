#include "tests/support/WinePrefixWithDisplay.h"

#include <unistd.h>

namespace TestSupport {

void WinePrefixWithDisplay::SetUp()
{
    if (!needed_.empty() && access(needed_.c_str(), F_OK) != 0)
        GTEST_SKIP() << whyMissing_ << ": " << needed_;
    WinePrefixTest::SetUp();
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
    for (int i = 0; i < 6 && window.empty(); ++i)
        window = xvfb_.Xdotool("search --sync --onlyvisible --name \"" + pattern + "\"");
    return window;
}

} // namespace TestSupport
