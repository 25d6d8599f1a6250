// A test of a program on a copy of the run's prefix and on an X display of
// its own (Xvfb): the Windows program under Wine, its installer, or the
// Linux program on a prefix whose server runs. The program is killed, the
// prefix's server ended and the display stopped after each test.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/WinePrefix.h"
#include "tests/support/Xvfb.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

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

    // What the window shows once it has stopped changing: the same in
    // captures a tenth of a second apart for 0.3 s. A repaint drawn in steps
    // (a focus rectangle shown on one control before it moves to the next)
    // is not caught half done. false when it did not settle within 10 s.
    bool Settled(const std::string& window, Xvfb::Picture& picture) const;
    // Settled, taken again until it differs from before or the bound has
    // passed; false when the window did not settle.
    bool SettledChange(const std::string& window, const Xvfb::Picture& before, Xvfb::Picture& picture,
                       std::chrono::seconds bound) const;

    // For the Windows program's dialog, just mapped. A key that Wine takes
    // before it has activated the dialog may find no control with the
    // focus, and so go elsewhere or nowhere. Two clicks on the first box
    // activate the dialog, focus the box and leave it as it was.
    // Each is waited for until its tick (or its removal) is drawn; the
    // pointer rests on the box first, so that the box's hover look is drawn
    // before, not taken for a click.
    void MakeReadyForKeys(const std::string& window) const;

    // Presses the key in the window (focused first) until the program ends,
    // for a key whose second press is harmless, in case Wine loses the
    // first (as it may before the window is active). The program's exit
    // status, -1 when it had not ended after 60 s.
    int PressUntilEnded(const std::string& window, const std::string& key);

    static unsigned long Id(const std::string& window) { return std::strtoul(window.c_str(), nullptr, 10); }

    Xvfb xvfb_;
    ChildProcess program_;

private:
    std::string needed_, whyMissing_;
};

} // namespace TestSupport
