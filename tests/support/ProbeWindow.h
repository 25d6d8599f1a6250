// Windows without a display for tests of the framework's message handling:
// a probe answers as a window of a given client size, minimised or not, and
// records what is drawn into it (the painting rule of a minimised window,
// which no window manager shows under Xvfb). Linked only into the tests; it
// sits behind a handle as the toolkit's windows do (WindowHandle.h).
#pragma once

#include "platform/Win32.h"

#include <vector>

namespace TestSupport {

// What a probe window was asked to draw: DrawIcon calls (message 0) and
// WM_ICONERASEBKGND messages, in order.
struct ProbeCall {
    UINT message;
    HDC dc;
    int x, y;
    HICON icon;
    WPARAM wParam;
    LPARAM lParam;
};

// Its messages other than the ones above go nowhere.
HWND MakeProbeWindow(int clientWidth, int clientHeight, bool iconic);
const std::vector<ProbeCall>& ProbeCalls(HWND probe);
void DestroyProbeWindow(HWND probe);

} // namespace TestSupport
