// The window tests' own X helpers (tests/support/Xvfb.h), where a window
// goes between a test's look for it and its request about it: a message box
// that closes, a program that ends.
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace {

using TestSupport::Xvfb;

// Each request about a window that has gone fails, and the test program
// goes on: Xlib's own error handler would have ended it at the first one,
// with no test failing and no output but Xlib's.
TEST(XvfbSupport, RequestsAboutAWindowThatHasGoneFailAndTheTestGoesOn)
{
    if (!Xvfb::Available())
        GTEST_SKIP() << "Xvfb or xdotool is not installed (make deps installs them)";
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.Start());
    Display* x = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_NE(x, nullptr);
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 50, 40, 0, 0, 0);
    XMapWindow(x, window);
    XSync(x, False);
    Xvfb::Picture picture;
    ASSERT_TRUE(xvfb.Capture(window, picture)) << "a mapped window is captured";
    EXPECT_EQ(picture.width, 50);
    Xvfb::Framed framed;
    EXPECT_TRUE(xvfb.Frame(window, framed));

    XDestroyWindow(x, window);
    XSync(x, False);
    XCloseDisplay(x);
    EXPECT_FALSE(xvfb.Capture(window, picture));
    EXPECT_FALSE(xvfb.Frame(window, framed));
    EXPECT_TRUE(xvfb.Title(window).empty());
    EXPECT_TRUE(xvfb.Icons(window).empty());
}

} // namespace
