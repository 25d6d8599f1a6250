/*
 * Runs an X server, and on request a window manager, as child processes of the test, and looks at
 * the windows there. Questions go either through xdotool on a shell command line or through an
 * Xlib connection that is opened and closed within the one call, so no connection is kept between
 * calls. Start has to come first: it finds the display name that the other calls use, and it
 * replaces the process's X error handler, so that a window that has gone gives a failed call. The
 * two process ids tell Stop what there is to end.
 */
#include "tests/support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace TestSupport {

Xvfb::~Xvfb()
{
    Stop();
}

bool Xvfb::Available()
{
    return std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") == 0;
}

namespace {

// A window may go between a look for it and a request about it (a message
// box closed, a program ended). Xlib's own handler would then end the whole
// test program on that BadWindow, with no test failing; here the request
// fails, and its caller sees the failure it already handles (a picture not
// taken, a frame not read).
int RequestFailsOnXError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

bool Xvfb::Start()
{
    XSetErrorHandler(RequestFailsOnXError); // for every connection of this process
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (TryStart())
            return true;
        // A failed try may leave its server running; it is ended here, before the next fork
        // overwrites its process id.
        Stop();
    }
    return false;
}

void Xvfb::Stop()
{
    // Only a positive id is a child to end: kill with 0 would signal the test's whole process
    // group, and with -1, which a failed fork leaves in m_server, every process it may signal.
    // Setting the id to 0 afterwards makes a second Stop do nothing, such as the destructor's
    // after a teardown.
    if (m_manager > 0) {
        kill(m_manager, SIGTERM);
        // Reaps the child, which would otherwise stay a zombie, and makes sure that the window
        // manager has gone before its server is stopped.
        waitpid(m_manager, nullptr, 0);
        m_manager = 0;
    }
    if (m_server > 0) {
        kill(m_server, SIGTERM);
        waitpid(m_server, nullptr, 0);
        m_server = 0;
    }
}

bool Xvfb::WindowManagerAvailable()
{
    return std::system("command -v openbox >/dev/null 2>&1") == 0;
}

namespace {

bool ManagedScreen(const std::string& name)
{
    Display* x = XOpenDisplay(name.c_str());
    if (!x)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                       XA_WINDOW, &type, &format, &count, &after, &data);
    // A root without the property gives a count of 0. Only the presence of one window id is
    // checked, not the window it names.
    const bool managed = data && count == 1;
    if (data)
        XFree(data);
    XCloseDisplay(x);
    return managed;
}

} // namespace

bool Xvfb::StartWindowManager()
{
    if (m_server <= 0)
        return false;
    // Should openbox give up at once (it cannot open the display), start it
    // again, three times at most.
    for (int attempt = 0; attempt < 3 && m_manager <= 0; ++attempt) {
        m_manager = fork();
        if (m_manager == 0) {
            setenv("DISPLAY", m_name.c_str(), 1);
            // The theme is looked up under XDG_DATA_HOME/themes; no user
            // configuration of openbox is read.
            setenv("XDG_DATA_HOME", QUORVEX_OPENBOX_DIR, 1);
            setenv("XDG_CONFIG_HOME", QUORVEX_OPENBOX_DIR "/no-config", 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("openbox", "openbox", "--config-file", QUORVEX_OPENBOX_DIR "/rc.xml", static_cast<char*>(nullptr));
            // Reached only when openbox could not be run. The child is still a copy of the test
            // program, and exit would run that program's exit handlers and flush its copied output
            // buffers a second time.
            _exit(127);
        }
        if (m_manager < 0) {
            m_manager = 0;
            return false;
        }
        // Looks for about 5 s (250 times 20 ms). If openbox is still running then but has not
        // taken the screen, m_manager stays set, which ends the outer loop too and leaves the
        // process for Stop.
        for (int i = 0; i < 250; ++i) {
            if (ManagedScreen(m_name))
                return true;
            // Reaps an openbox that has already ended. The id goes back to 0, which is what lets
            // the outer loop start another one.
            if (waitpid(m_manager, nullptr, WNOHANG) == m_manager) {
                m_manager = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return false;
}

bool Xvfb::TryStart()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    m_server = fork();
    if (m_server == 0) {
        // The server is told by -displayfd to pick a free display itself and to write its number
        // to descriptor 3, which is made the pipe's writing end here.
        dup2(fds[1], 3);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // -noreset: by default the server resets when its last client
        // leaves, and refuses connections meanwhile; the check below is
        // such a client, and the next one (openbox) would be refused.
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must give up its own writing end: while it held one, the read below would never
    // see the end of the pipe if the server exited without writing a number.
    close(fds[1]);
    char number[16] = {0};
    const ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    if (n <= 0)
        return false;
    // The number comes with a newline, at which atoi stops: "7\n" gives ":7". The read leaves the
    // last byte of the zeroed array alone, so the text is always terminated.
    m_name = ":" + std::to_string(std::atoi(number));
    // Having a number does not yet prove that the server answers, so a connection is tried for
    // about 3 s. On false the server is still running, and Start stops it.
    for (int i = 0; i < 150; ++i) {
        if (Display* x = XOpenDisplay(m_name.c_str())) {
            XCloseDisplay(x);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string Xvfb::Xdotool(const std::string& arguments) const
{
    // The arguments are pasted into a shell command as they are, so quoting is up to the caller.
    // Errors are dropped: a failed run, one cut off by the timeout and one that found nothing can
    // all look like "".
    const std::string command = "DISPLAY=" + m_name + " timeout 10 xdotool " + arguments + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    // Of several matches only the first counts: "123\n456\n" gives "123". Without a newline, find
    // gives npos and the whole output is kept.
    return output.substr(0, output.find('\n'));
}

std::string Xvfb::FocusWindowOf(pid_t process) const
{
    const std::string window = Xdotool("search --sync --onlyvisible --pid " + std::to_string(process));
    if (!window.empty())
        Xdotool("windowfocus --sync " + window);
    return window;
}

namespace {

// A property of 32-bit items as longs (as Xlib hands them); empty when absent.
std::vector<long> LongProperty(Display* x, ::Window window, const char* name, Atom type)
{
    std::vector<long> values;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so at most 1048576 items are read and a longer property is
    // cut. A property of another type than the one asked for comes back with no items, and so
    // gives an empty result too.
    if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 1 << 20, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        const long* items = reinterpret_cast<const long*>(data);
        values.assign(items, items + count);
    }
    if (data)
        XFree(data);
    return values;
}

} // namespace

bool Xvfb::Frame(unsigned long window, Framed& framed) const
{
    Display* x = XOpenDisplay(m_name.c_str());
    if (!x)
        return false;
    XWindowAttributes attributes;
    ::Window child = 0;
    // Translates the client's own corner, not the frame's, to the root. With a client at 110, 130
    // and a frame 10 wide at the left and 30 high at the top, OuterLeft and OuterTop both give
    // 100.
    const bool read = XGetWindowAttributes(x, window, &attributes) &&
                      XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &framed.x, &framed.y, &child);
    framed.width = attributes.width;
    framed.height = attributes.height;
    framed.screenWidth = DisplayWidth(x, DefaultScreen(x));
    framed.screenHeight = DisplayHeight(x, DefaultScreen(x));
    const std::vector<long> extents = LongProperty(x, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    // Without the property the four widths keep what the caller passed in, which is 0 in a new
    // Framed.
    if (extents.size() == 4) {
        framed.left = int(extents[0]);
        framed.right = int(extents[1]);
        framed.top = int(extents[2]);
        framed.bottom = int(extents[3]);
    }
    XCloseDisplay(x);
    return read;
}

std::string Xvfb::Title(unsigned long window) const
{
    std::string title;
    Display* x = XOpenDisplay(m_name.c_str());
    if (!x)
        return title;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length of 1024 is in 32-bit units, so a title is cut after 4096 bytes. With 8-bit items
    // the count is in bytes.
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(x, "UTF8_STRING", False), &actual, &format, &count, &after, &data) == Success &&
        data && format == 8)
        title.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    XCloseDisplay(x);
    return title;
}

std::vector<std::pair<long, long>> Xvfb::Icons(unsigned long window) const
{
    std::vector<std::pair<long, long>> sizes;
    Display* x = XOpenDisplay(m_name.c_str());
    if (!x)
        return sizes;
    const std::vector<long> values = LongProperty(x, window, "_NET_WM_ICON", XA_CARDINAL);
    // Steps from header to header over the pixels. A 2x2 icon followed by a 1x1 one is 9 values:
    // the first header is at 0, the next at 0 + 2 + 4 = 6, and 6 + 2 + 1 = 9 ends the loop. A
    // width or height that is not positive ends it too, as the next header could not be found.
    for (size_t i = 0; i + 2 <= values.size() && values[i] > 0 && values[i + 1] > 0;) {
        sizes.emplace_back(values[i], values[i + 1]);
        i += 2 + size_t(values[i] * values[i + 1]);
    }
    XCloseDisplay(x);
    return sizes;
}

bool Xvfb::Capture(unsigned long window, Picture& picture) const
{
    Display* x = XOpenDisplay(m_name.c_str());
    if (!x)
        return false;
    XWindowAttributes attributes;
    XImage* image = nullptr;
    // XGetImage fails with an X error on a window that is not viewable, and also on one that
    // reaches beyond the screen. The error handler then lets it return null, and the caller gets
    // false with its picture untouched.
    if (XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable)
        image = XGetImage(x, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                          ZPixmap);
    if (image) {
        picture.width = image->width;
        picture.height = image->height;
        picture.pixels.resize(size_t(image->width) * size_t(image->height));
        // XGetPixel takes the column first, while the pixels are stored row by row, the order that
        // Picture::At reads. The mask keeps the 24 bits of colour.
        for (int row = 0; row < image->height; ++row)
            for (int column = 0; column < image->width; ++column)
                picture.pixels[size_t(row) * size_t(image->width) + size_t(column)] =
                    XGetPixel(image, column, row) & 0xffffff;
        XDestroyImage(image);
    }
    XCloseDisplay(x);
    return image != nullptr;
}

bool Xvfb::WaitUntilActive(unsigned long window) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (Display* x = XOpenDisplay(m_name.c_str())) {
            // The window manager sets this property on the root, so without StartWindowManager
            // before it the wait runs its full 10 s and gives false.
            const std::vector<long> active = LongProperty(x, DefaultRootWindow(x), "_NET_ACTIVE_WINDOW", XA_WINDOW);
            XCloseDisplay(x);
            if (active.size() == 1 && static_cast<unsigned long>(active[0]) == window)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace TestSupport
