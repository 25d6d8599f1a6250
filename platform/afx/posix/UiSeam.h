// Seams of the Linux user-interface backend for tests: windows without a
// display that answer from a record (for the painting rule of a minimised
// window, which no window manager shows under Xvfb), and the control state
// that window tests read from outside the process.
#pragma once

#include "platform/Win32.h"

#include <vector>

namespace afx_posix {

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

// A window of the given client size, minimised or not, that records what is
// drawn into it. Its messages other than the ones above go nowhere.
HWND MakeProbeWindow(int clientWidth, int clientHeight, bool iconic);
const std::vector<ProbeCall>& ProbeCalls(HWND probe);
void DestroyProbeWindow(HWND probe);

// Starts the toolkit for the program; false, with one line on stderr, when
// there is no display to show a window on.
bool StartUserInterface(int argc, char** argv);
void StopUserInterface();

} // namespace afx_posix

// With QUORVEX_AFX_STATE_FILE set to a path, the dialog writes its state there
// whenever it has handled input: a "dialog" line (caption, client size, base
// units, font) and a "control" line per control (id, class, style, rectangle
// in pixels, enabled, visible, checked, focused, the width its text needs,
// then its text), in template order. Window tests read it.
