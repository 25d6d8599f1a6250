// A test of a program on a copy of the run's prefix and on an X display of
// its own (Xvfb): the Windows program under Wine, its installer, or the
// Linux program on a prefix whose server runs. The program is killed, the
// prefix's server ended and the display stopped after each test.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/WinePrefix.h"
#include "tests/support/Xvfb.h"

#include <string>
#include <utility>

namespace TestSupport {

class WinePrefixWithDisplay : public WinePrefixTest {
protected:
    // The test is skipped, saying why, where the file it runs is missing
    // (a Windows build, an installer); "": it needs none.
    explicit WinePrefixWithDisplay(std::string needed = "", std::string whyMissing = "")
        : needed_(std::move(needed)), whyMissing_(std::move(whyMissing))
    {
    }

    void SetUp() override;
    void TearDown() override;

    // Starts openbox on the display; fails the test when it cannot.
    void StartWindowManager();

    // What a program on the prefix and the display is started with: the
    // program and its arguments, WINEPREFIX, DISPLAY, Wine's quiet
    // settings, and a language (LANG alone).
    ChildOptions ProgramOptions(std::vector<std::string> arguments, const std::string& language = "C.UTF-8") const;

    // The first visible window titled by the pattern (xdotool's --name, an
    // extended regular expression), waited for; its X id, "" when none came.
    std::string WaitForWindowNamed(const std::string& pattern) const;

    static unsigned long Id(const std::string& window) { return std::strtoul(window.c_str(), nullptr, 10); }

    Xvfb xvfb_;
    ChildProcess program_;

private:
    std::string needed_, whyMissing_;
};

} // namespace TestSupport
