// The yardstick for the program's start-up: an empty wxWidgets dialog, built
// the same way, that marks its first idle moment in QUORVEX_AFX_STATE_FILE as
// the program does.
#include <wx/app.h>
#include <wx/dialog.h>

#include <cstdlib>
#include <fstream>

class EmptyDialogApp : public wxApp {
public:
    bool OnInit() override
    {
        auto* dialog = new wxDialog(nullptr, wxID_ANY, "Empty", wxDefaultPosition, wxSize(358, 109));
        dialog->Bind(wxEVT_IDLE, [](wxIdleEvent& event) {
            static bool marked = false;
            if (!marked) {
                if (const char* path = std::getenv("QUORVEX_AFX_STATE_FILE"))
                    std::ofstream(path) << "dialog\n";
                marked = true;
            }
            event.Skip();
        });
        dialog->ShowModal();
        dialog->Destroy();
        return false;
    }
};

wxIMPLEMENT_APP(EmptyDialogApp);
