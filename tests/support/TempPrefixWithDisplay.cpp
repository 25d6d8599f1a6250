/*
 * Puts a display over a test's fresh prefix; the prefix is made first and torn down last, after
 * the program and the display are stopped.
 */
#include "tests/support/TempPrefixWithDisplay.h"

namespace TestSupport {

void TempPrefixWithDisplay::SetUp()
{
    TempPrefixTest::SetUp();
    if (HasFatalFailure())
        return;
    if (!Xvfb::Available())
        GTEST_SKIP() << "Xvfb or xdotool is missing (make deps installs them)";
    ASSERT_TRUE(xvfb_.Start()) << "no Xvfb took clients";
}

void TempPrefixWithDisplay::TearDown()
{
    program_.Kill();
    xvfb_.Stop();
    TempPrefixTest::TearDown();
}

} // namespace TestSupport
