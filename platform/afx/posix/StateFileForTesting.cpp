// The state-file seam (see TestSeams.h): an event filter that, when the
// dialog has gone idle after handling input, writes what its controls show.
#include "platform/afx/posix/TestSeams.h"
#include "platform/afx/posix/MessageBox.h"
#include "platform/afx/posix/WxWindowRecord.h"

#include <wx/button.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/eventfilter.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace afx_posix {

namespace {

// The class ordinal of a button in a dialog template; WriteState reports a control with another
// ordinal as "Static".
const WORD kButton = 0x80;

std::string Utf8(const std::u16string& text)
{
    return ToWx(text).ToUTF8().data();
}

// Writes a sibling ".tmp" file and renames it over path, so a reader polling path finds the old
// content or the new, not a half-written mix.
void ReplaceFile(const std::string& path, const std::string& content)
{
    // The inner block closes the stream, and so flushes it, before the rename; otherwise the
    // renamed file could still lack buffered text.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << content;
    }
    std::rename(temporary.c_str(), path.c_str());
}

void WriteState(const DialogRecord& dialog, const std::string& path)
{
    std::string out;
    char line[320];
    const wxSize client = dialog.window->GetClientSize();
    std::snprintf(line, sizeof line, "dialog client=%dx%d base=%d,%d rulebase=%d font=%s caption=", client.x,
                  client.y, dialog.units.baseX, dialog.units.baseY, dialog.units.ruleBaseX,
                  dialog.fontFace.c_str());
    // Caption and control texts are appended outside the fixed buffer, so their length is not
    // bound by its 320 bytes.
    out += line + Utf8(dialog.caption) + "\n";
    const wxWindow* focus = wxWindow::FindFocus();
    const wxWindow* defaultItem = dialog.window->GetDefaultItem();
    for (const auto& control : dialog.controls) {
        wxWindow* w = control->window;
        const wxPoint at = w->GetPosition();
        const wxSize size = w->GetSize();
        // Null for a control that is not a check box, which then reports checked=0.
        const wxCheckBox* box = dynamic_cast<const wxCheckBox*>(w);
        std::snprintf(line, sizeof line,
                      "control id=%d class=%s style=0x%08X rect=%d,%d,%d,%d enabled=%d visible=%d checked=%d "
                      "focused=%d default=%d need=%d text=",
                      control->ControlId(), control->classOrdinal == kButton ? "Button" : "Static",
                      unsigned(control->style), at.x, at.y, size.x, size.y, w->IsEnabled() ? 1 : 0,
                      w->IsShown() ? 1 : 0, box && box->GetValue() ? 1 : 0, focus == w ? 1 : 0,
                      defaultItem == w ? 1 : 0, NeededWidth(w, control->text, control->IsPushButton()));
        out += line + Utf8(control->text) + "\n";
    }
    out += MessageBoxStateLineForTesting();
    ReplaceFile(path, out);
}

class StateFileWriter : public wxEventFilter {
public:
    explicit StateFileWriter(std::string path) : m_path(std::move(path)) {}

    int FilterEvent(wxEvent& event) override
    {
        // Idle comes once pending events are handled, so the state written is what the input led
        // to.
        if (event.GetEventType() != wxEVT_IDLE)
            return Event_Skip;
        if (const DialogRecord* dialog = DialogRecord::Of(event.GetEventObject())) {
            if (dialog->window) {
                WriteState(*dialog, m_path);
                // Stays set for the filter's life: from then on an idle event of the application
                // cannot replace the dialog's state with a lone message box line.
                m_sawDialog = true;
            }
        } else if (!m_sawDialog && event.GetEventObject() == wxTheApp) {
            // A message box before any dialog (no prefix to work on): its
            // line alone.
            const std::string box = MessageBoxStateLineForTesting();
            // Idle events repeat, so an unchanged line is written once; an empty one leaves the
            // last box's line in the file.
            if (!box.empty() && box != m_lastBox) {
                ReplaceFile(m_path, box);
                m_lastBox = box;
            }
        }
        return Event_Skip;
    }

private:
    std::string m_path;
    bool m_sawDialog = false;
    std::string m_lastBox;
};

// Owns the one filter; null means the seam is not running, which both start and stop test.
std::unique_ptr<StateFileWriter>& Writer()
{
    static std::unique_ptr<StateFileWriter> writer;
    return writer;
}

} // namespace

void StartStateFileForTesting()
{
    const char* path = std::getenv("QUORVEX_AFX_STATE_FILE");
    if (!path || !*path || Writer())
        return;
    Writer() = std::make_unique<StateFileWriter>(path);
    // wxWidgets keeps the bare pointer, so the filter must outlive its registration.
    wxEvtHandler::AddFilter(Writer().get());
}

void StopStateFileForTesting()
{
    if (!Writer())
        return;
    // Unregister first, then destroy: the other order would leave wxWidgets calling a deleted
    // filter.
    wxEvtHandler::RemoveFilter(Writer().get());
    Writer().reset();
}

} // namespace afx_posix
