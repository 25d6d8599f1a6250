// An X server of a test's own (Xvfb on the first free display number), a
// real window manager on it when a test asks (openbox with the window tests'
// own configuration and theme, so that the frame and its close button have
// a fixed size and place), and xdotool run against it.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace TestSupport {

class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Whether Xvfb and xdotool are installed.
    static bool Available();
    // Starts the server and waits until it takes clients (again with a new
    // server when the first one does not); false when none did.
    bool Start();
    // Stops the window manager, then the server.
    void Stop();

    // Whether openbox is installed.
    static bool WindowManagerAvailable();
    // Starts openbox on the running server (tests/window/openbox: rc.xml and
    // the theme QuorvexTest) and waits until it manages the screen
    // (_NET_SUPPORTING_WM_CHECK on the root); false when it did not.
    bool StartWindowManager();
    const std::string& Name() const { return m_name; } // ":N"

    // A client window as the window manager framed it: the client's origin
    // on the root and its size, the frame's widths (_NET_FRAME_EXTENTS:
    // left, right, top, bottom; all 0 when no frame was set) and the
    // screen's size.
    struct Framed {
        int x = 0, y = 0, width = 0, height = 0;
        int left = 0, right = 0, top = 0, bottom = 0;
        int screenWidth = 0, screenHeight = 0;
        int OuterLeft() const { return x - left; }
        int OuterTop() const { return y - top; }
        int OuterWidth() const { return left + width + right; }
        int OuterHeight() const { return top + height + bottom; }
    };
    bool Frame(unsigned long window, Framed& framed) const;
    // _NET_WM_NAME in UTF-8.
    std::string Title(unsigned long window) const;
    // The sizes of the icons in _NET_WM_ICON (width, height, then the
    // pixels, for each icon).
    std::vector<std::pair<long, long>> Icons(unsigned long window) const;
    // Waits (10 s at most) until _NET_ACTIVE_WINDOW names the window.
    bool WaitUntilActive(unsigned long window) const;

    // What a window shows now: its pixels row by row, each 0xRRGGBB.
    struct Picture {
        int width = 0, height = 0;
        std::vector<unsigned long> pixels;
        unsigned long At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    };
    bool Capture(unsigned long window, Picture& picture) const;

    // Runs xdotool with these arguments (10 s at most); its first line.
    std::string Xdotool(const std::string& arguments) const;
    // Waits for a visible window of the process and gives it the keyboard
    // focus; its X id, "" when none came.
    std::string FocusWindowOf(pid_t process) const;

private:
    bool TryStart();

    pid_t m_server = 0;
    pid_t m_manager = 0;
    std::string m_name;
};

} // namespace TestSupport
