// A test of this build's program on a fresh prefix (TempPrefixTest) and an
// X display of its own (Xvfb); the program is killed and the display
// stopped after each test.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempPrefix.h"
#include "tests/support/Xvfb.h"

namespace TestSupport {

class TempPrefixWithDisplay : public TempPrefixTest {
protected:
    void SetUp() override;
    void TearDown() override;

    Xvfb xvfb_;
    ChildProcess program_;
};

} // namespace TestSupport
