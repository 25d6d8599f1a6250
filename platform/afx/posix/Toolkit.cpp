// Starting and stopping wxWidgets for the program, with one line on stderr
// when there is no display.
#include "platform/afx/posix/Toolkit.h"

#include <fontconfig/fontconfig.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace afx_posix {

namespace {
class AfxApplication : public wxApp {
public:
    bool OnInit() override { return true; }
};
} // namespace

bool StartUserInterface(int argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) {
        std::fprintf(stderr, "%s: no display to show the dialog on: set DISPLAY (or run it under xvfb-run)\n",
                     argc > 0 ? argv[0] : "quorvex-office-settings");
        return false;
    }
    // GTK's own complaint would come on top of ours: keep stderr quiet while
    // it starts, and say it once.
    const int savedStderr = dup(2);
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null)
        dup2(fileno(null), 2);
    wxApp::SetInstance(new AfxApplication);
    const bool started = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    if (savedStderr >= 0) {
        dup2(savedStderr, 2);
        close(savedStderr);
    }
    if (null)
        std::fclose(null);
    if (!started) {
        std::fprintf(stderr, "%s: cannot open the display \"%s\": check DISPLAY (or run it under xvfb-run)\n",
                     argc > 0 ? argv[0] : "quorvex-office-settings", display && *display ? display : wayland);
        return false;
    }
    wxInitAllImageHandlers();
    return true;
}

void StopUserInterface()
{
    if (wxTheApp)
        wxTheApp->OnExit();
    wxEntryCleanup();
}

void PrepareFonts()
{
    FcInit();
}

} // namespace afx_posix
