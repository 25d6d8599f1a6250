// The Win32 dialog calls on wxWidgets (GTK 3): a modal dialog made from an
// extended template, with its controls at the template's positions in dialog
// units converted by the base units of the font actually used, in template
// (tab) order; its messages go to the dialog procedure as on Windows.
#include "platform/afx/posix/DialogTemplate.h"
#include "platform/afx/posix/Icons.h"
#include "platform/afx/posix/MessageBox.h"
#include "platform/afx/posix/Resources.h"
#include "platform/afx/posix/UiSeam.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/gdicmn.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

struct HDC__ {
    wxDC* dc = nullptr;
    HWND window = nullptr;
};

struct HWND__ {
    wxWindow* window = nullptr; // null for a probe window
    HWND dialog = nullptr;      // the dialog it belongs to (itself for a dialog)
    DWORD id = 0;
    DWORD style = 0;
    WORD classOrdinal = 0;
    std::u16string text;
    // A dialog's own:
    DLGPROC proc = nullptr;
    std::vector<std::unique_ptr<HWND__>> controls;
    HICON icons[2] = {nullptr, nullptr};
    bool modalRunning = false;
    bool ended = false;
    INT_PTR result = 0;
    HDC__ paint;
    int baseX = 0, baseY = 0;
    int ruleBaseX = 0; // before growing to fit the texts
    std::string fontFace;
    // A probe's own:
    bool probe = false;
    bool iconic = false;
    RECT client = {0, 0, 0, 0};
    std::vector<afx_posix::ProbeCall> calls;
};

namespace {

const WORD kButton = 0x80;
const WORD kStatic = 0x82;

wxString ToWx(const std::u16string& text)
{
    std::wstring wide;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        wide += wchar_t(c);
    }
    return wxString(wide);
}

int MulDiv(int value, int numerator, int denominator)
{
    const long long product = (long long)value * numerator;
    // Rounded half away from zero, as Windows' MulDiv.
    return int(product >= 0 ? (product + denominator / 2) / denominator
                            : (product - denominator / 2) / denominator);
}

bool IsPushButton(const HWND__& control)
{
    const DWORD type = control.style & BS_TYPEMASK;
    return control.classOrdinal == kButton && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

bool IsCheckBox(const HWND__& control)
{
    const DWORD type = control.style & BS_TYPEMASK;
    return control.classOrdinal == kButton && (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX);
}

wxIcon IconOf(const HICON__::Image& image)
{
    wxImage picture(image.width, image.height);
    picture.InitAlpha();
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
            picture.SetRGB(x, y, p[0], p[1], p[2]);
            picture.SetAlpha(x, y, p[3]);
        }
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(picture));
    return icon;
}

// Where the text of a dialog's font comes from: "MS UI Gothic" is not on
// Linux; IPAPGothic (fonts-ipafont-gothic, which the set-up installs) is the
// nearest in metrics. Pango finds it by that name in every locale; where it
// is missing Pango falls back to its default sans-serif face.
std::string StandInFace(const std::u16string& face)
{
    const std::string name = ToWx(face).ToStdString();
    if (name == "MS UI Gothic" || name == "MS Shell Dlg" || name == "MS Shell Dlg 2")
        return "IPAPGothic";
    return name;
}

void WriteState(const HWND__& dialog);

class TemplateDialog : public wxDialog {
public:
    explicit TemplateDialog(HWND record) : m_record(record)
    {
        Bind(wxEVT_BUTTON, &TemplateDialog::OnButton, this);
        Bind(wxEVT_CHECKBOX, &TemplateDialog::OnButton, this);
        Bind(wxEVT_CHAR_HOOK, &TemplateDialog::OnCharHook, this);
        Bind(wxEVT_CLOSE_WINDOW, &TemplateDialog::OnClose, this);
        Bind(wxEVT_PAINT, &TemplateDialog::OnPaint, this);
        Bind(wxEVT_IDLE, &TemplateDialog::OnIdle, this);
    }

    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam)
    {
        return m_record->proc ? m_record->proc(m_record, message, wParam, lParam) : 0;
    }

    void Command(DWORD id, HWND control)
    {
        Send(WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED), reinterpret_cast<LPARAM>(control));
    }

private:
    HWND ControlOf(const wxWindow* window) const
    {
        for (const auto& control : m_record->controls)
            if (control->window == window)
                return control.get();
        return nullptr;
    }

    void OnButton(wxCommandEvent& event)
    {
        if (HWND control = ControlOf(static_cast<wxWindow*>(event.GetEventObject())))
            Command(control->id, control);
    }

    void OnCharHook(wxKeyEvent& event)
    {
        const int key = event.GetKeyCode();
        if (key == WXK_ESCAPE) {
            Command(IDCANCEL, nullptr);
            return;
        }
        if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
            // A focused push button takes Enter; otherwise the default one.
            HWND focused = ControlOf(wxWindow::FindFocus());
            DWORD id = IDOK;
            if (focused && IsPushButton(*focused)) {
                id = focused->id;
            } else {
                for (const auto& control : m_record->controls)
                    if (IsPushButton(*control) && (control->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                        id = control->id;
            }
            Command(id, nullptr);
            return;
        }
        event.Skip();
    }

    void OnClose(wxCloseEvent&)
    {
        // The close box: as DefDlgProc, WM_CLOSE becomes IDCANCEL.
        if (!Send(WM_CLOSE, 0, 0))
            Command(IDCANCEL, nullptr);
    }

    void OnPaint(wxPaintEvent&)
    {
        wxPaintDC dc(this);
        m_record->paint.dc = &dc;
        m_record->paint.window = m_record;
        Send(WM_PAINT, 0, 0);
        m_record->paint.dc = nullptr;
    }

    void OnIdle(wxIdleEvent& event)
    {
        WriteState(*m_record);
        event.Skip();
    }

    HWND m_record;
};

void WriteState(const HWND__& dialog)
{
    const char* path = std::getenv("QUORVEX_AFX_STATE_FILE");
    if (!path || !*path || !dialog.window)
        return;
    std::string out;
    char line[256];
    const wxSize client = dialog.window->GetClientSize();
    std::snprintf(line, sizeof line, "dialog client=%dx%d base=%d,%d rulebase=%d font=%s caption=", client.x,
                  client.y, dialog.baseX, dialog.baseY, dialog.ruleBaseX, dialog.fontFace.c_str());
    out += line;
    out += ToWx(dialog.text).ToUTF8().data();
    out += "\n";
    const wxWindow* focus = wxWindow::FindFocus();
    for (const auto& control : dialog.controls) {
        wxWindow* w = control->window;
        const wxPoint at = w->GetPosition();
        const wxSize size = w->GetSize();
        const wxCheckBox* box = dynamic_cast<const wxCheckBox*>(w);
        int need = 0;
        if (!control->text.empty())
            need = IsPushButton(*control) ? w->GetTextExtent(ToWx(control->text)).x : w->GetBestSize().x;
        std::snprintf(line, sizeof line,
                      "control id=%d class=%s style=0x%08X rect=%d,%d,%d,%d enabled=%d visible=%d checked=%d "
                      "focused=%d need=%d text=",
                      int(int32_t(control->id)), control->classOrdinal == kButton ? "Button" : "Static",
                      unsigned(control->style), at.x, at.y, size.x, size.y, w->IsEnabled() ? 1 : 0,
                      w->IsShown() ? 1 : 0, box && box->GetValue() ? 1 : 0, focus == w ? 1 : 0, need);
        out += line;
        out += ToWx(control->text).ToUTF8().data();
        out += "\n";
    }
    out += afx_posix::MessageBoxStateLineForTesting();
    const std::string temporary = std::string(path) + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << out;
    }
    std::rename(temporary.c_str(), path);
}

// The base units of a font on a window: the average width of A-Z a-z (over
// 52, rounded) and the character height, Windows' rule.
void BaseUnits(wxWindow* window, int& baseX, int& baseY)
{
    const wxSize extent = window->GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    baseX = (extent.x / 26 + 1) / 2;
    baseY = window->GetCharHeight();
}

wxRect PixelRect(const afx_posix::DialogItem& item, int baseX, int baseY)
{
    return wxRect(MulDiv(item.x, baseX, 4), MulDiv(item.y, baseY, 8), MulDiv(item.cx, baseX, 4),
                  MulDiv(item.cy, baseY, 8));
}

// The width a control's text needs in pixels: its whole best width for a
// check box or a label, the text alone for a push button (whose frame the
// template's size already allows for).
int NeededWidth(const HWND__& control)
{
    if (control.text.empty())
        return 0;
    if (IsPushButton(control))
        return control.window->GetTextExtent(ToWx(control.text)).x;
    return control.window->GetBestSize().x;
}

std::map<HWND, std::unique_ptr<HWND__>>& Probes()
{
    static std::map<HWND, std::unique_ptr<HWND__>> probes;
    return probes;
}

} // namespace

namespace afx_posix {

wxWindow* ToolkitWindow(HWND window)
{
    return window ? window->window : nullptr;
}

} // namespace afx_posix

// ---- seams --------------------------------------------------------------------------

namespace afx_posix {

HWND MakeProbeWindow(int clientWidth, int clientHeight, bool iconic)
{
    auto probe = std::make_unique<HWND__>();
    probe->probe = true;
    probe->iconic = iconic;
    probe->client = {0, 0, clientWidth, clientHeight};
    probe->dialog = probe.get();
    probe->paint.window = probe.get();
    HWND handle = probe.get();
    Probes()[handle] = std::move(probe);
    return handle;
}

const std::vector<ProbeCall>& ProbeCalls(HWND probe)
{
    return probe->calls;
}

void DestroyProbeWindow(HWND probe)
{
    Probes().erase(probe);
}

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

} // namespace afx_posix

// ---- the Win32 calls ------------------------------------------------------------------

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls)
{
    // The toolkit's controls need no registration.
    return controls && controls->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND, DLGPROC proc, LPARAM initParam)
{
    HRSRC resource = FindResourceW(instance, templateName, RT_DIALOG);
    afx_posix::DialogTemplate dialogTemplate;
    if (!resource ||
        !dialogTemplate.Parse(static_cast<const BYTE*>(LockResource(LoadResource(instance, resource))),
                              SizeofResource(instance, resource))) {
        SetLastError(1814); // ERROR_RESOURCE_NAME_NOT_FOUND
        return -1;
    }
    if (!wxTheApp) {
        SetLastError(1400); // ERROR_INVALID_WINDOW_HANDLE: no toolkit to make windows with
        return -1;
    }

    HWND__ record;
    record.dialog = &record;
    record.style = dialogTemplate.style;
    record.text = dialogTemplate.caption;
    record.proc = proc;
    auto* dialog = new TemplateDialog(&record);
    record.window = dialog;
    dialog->Create(nullptr, wxID_ANY, ToWx(dialogTemplate.caption), wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    if (dialogTemplate.style & DS_SETFONT) {
        record.fontFace = StandInFace(dialogTemplate.typeface);
        wxFont font(wxFontInfo(dialogTemplate.pointSize ? dialogTemplate.pointSize : 9)
                        .FaceName(record.fontFace)
                        .Bold(dialogTemplate.weight >= 700)
                        .Italic(dialogTemplate.italic != 0));
        if (font.IsOk())
            dialog->SetFont(font);
    }
    BaseUnits(dialog, record.baseX, record.baseY);
    record.ruleBaseX = record.baseX;

    for (const afx_posix::DialogItem& item : dialogTemplate.items) {
        auto control = std::make_unique<HWND__>();
        control->dialog = &record;
        control->id = item.id;
        control->style = item.style;
        control->classOrdinal = item.classOrdinal;
        control->text = item.text;
        const wxString text = ToWx(item.text);
        wxWindow* window = nullptr;
        if (item.classOrdinal == kButton && IsCheckBox(*control)) {
            window = new wxCheckBox(dialog, wxID_ANY, text);
        } else if (item.classOrdinal == kButton) {
            auto* button = new wxButton(dialog, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
            if ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                button->SetDefault();
            window = button;
        } else if (item.classOrdinal == kStatic && (item.style & SS_TYPEMASK) == SS_ETCHEDFRAME) {
            window = new wxStaticLine(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
        } else {
            window = new wxStaticText(dialog, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                                      wxST_NO_AUTORESIZE | wxALIGN_LEFT);
        }
        control->window = window;
        if (!(item.style & WS_VISIBLE))
            window->Hide();
        if (item.style & WS_DISABLED)
            window->Disable();
        record.controls.push_back(std::move(control));
    }

    // Positions follow the template in dialog units. Where the stand-in font
    // is wider than the one the template was drawn for, the base units grow
    // (all positions in proportion) until every text fits its control: the
    // texts of this template and of its other languages, so that the dialog
    // keeps one size in every language.
    std::vector<afx_posix::DialogTemplate> variants(1, dialogTemplate);
    const afx_posix::ResourceId dialogType = afx_posix::ResourceId::From(RT_DIALOG);
    const afx_posix::ResourceId dialogName = afx_posix::ResourceId::From(templateName);
    for (const afx_posix::ResourceEntry& entry : afx_posix::ModuleResources()) {
        afx_posix::DialogTemplate other;
        if (entry.type == dialogType && entry.name == dialogName && entry.data != LockResource(LoadResource(instance, resource)) &&
            other.Parse(entry.data, entry.size) && other.items.size() == dialogTemplate.items.size())
            variants.push_back(other);
    }
    // What a control needs beside its text (a check box's indicator).
    std::vector<int> frame(record.controls.size(), 0);
    for (size_t i = 0; i < record.controls.size(); ++i) {
        const HWND__& control = *record.controls[i];
        if (!control.text.empty() && !IsPushButton(control))
            frame[i] = NeededWidth(control) - control.window->GetTextExtent(ToWx(control.text)).x;
    }
    for (int attempt = 0; attempt < 64; ++attempt) {
        bool fits = true;
        for (const afx_posix::DialogTemplate& variant : variants)
            for (size_t i = 0; i < variant.items.size(); ++i) {
                const afx_posix::DialogItem& item = variant.items[i];
                if (item.text.empty())
                    continue;
                const int need = dialog->GetTextExtent(ToWx(item.text)).x + frame[i];
                if (need > PixelRect(item, record.baseX, record.baseY).width)
                    fits = false;
            }
        if (fits)
            break;
        ++record.baseX;
    }
    for (size_t i = 0; i < record.controls.size(); ++i) {
        wxRect rect = PixelRect(dialogTemplate.items[i], record.baseX, record.baseY);
        // A control below the toolkit's least height for it (a GTK check box
        // wants its indicator's) gets that height, centred on its row.
        wxWindow* window = record.controls[i]->window;
        const int least = window->GetBestSize().y;
        if (!dynamic_cast<wxStaticLine*>(window) && least > rect.height) {
            rect.y -= (least - rect.height) / 2;
            rect.height = least;
        }
        window->SetSize(rect);
    }
    dialog->SetClientSize(MulDiv(dialogTemplate.cx, record.baseX, 4), MulDiv(dialogTemplate.cy, record.baseY, 8));
    // At the template's position, as Windows places it; the framework
    // centres it after WM_INITDIALOG.
    dialog->Move(MulDiv(dialogTemplate.x, record.baseX, 4), MulDiv(dialogTemplate.y, record.baseY, 8));

    INT_PTR result = -1;
    if (proc(&record, WM_INITDIALOG, 0, initParam)) {
        // TRUE: the first control that takes the tab stop gets the focus.
        for (const auto& control : record.controls)
            if ((control->style & WS_TABSTOP) && control->window->IsEnabled() && control->window->IsShown()) {
                control->window->SetFocus();
                break;
            }
    }
    if (!record.ended) {
        record.modalRunning = true;
        result = dialog->ShowModal();
        record.modalRunning = false;
    }
    if (record.ended)
        result = record.result;
    delete dialog;
    record.window = nullptr;
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    if (!dialog || dialog->dialog != dialog || dialog->probe)
        return FALSE;
    dialog->ended = true;
    dialog->result = result;
    if (dialog->modalRunning)
        static_cast<wxDialog*>(dialog->window)->EndModal(int(result));
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id)
{
    if (!dialog) {
        SetLastError(1400);
        return nullptr;
    }
    for (const auto& control : dialog->controls)
        if (int32_t(control->id) == id)
            return control.get();
    SetLastError(1421); // ERROR_CONTROL_ID_NOT_FOUND
    return nullptr;
}

int GetDlgCtrlID(HWND window)
{
    return window ? int(int32_t(window->id)) : 0;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!window)
        return 0;
    if (window->probe) {
        if (message == WM_ICONERASEBKGND)
            window->calls.push_back({message, reinterpret_cast<HDC>(wParam), 0, 0, nullptr, wParam, lParam});
        if (message == WM_SETICON && wParam <= ICON_BIG) {
            HICON previous = window->icons[wParam];
            window->icons[wParam] = reinterpret_cast<HICON>(lParam);
            return reinterpret_cast<LRESULT>(previous);
        }
        return 0;
    }
    if (window->dialog == window) {
        switch (message) {
        case WM_SETICON: {
            if (wParam > ICON_BIG)
                return 0;
            HICON previous = window->icons[wParam];
            window->icons[wParam] = reinterpret_cast<HICON>(lParam);
            wxIconBundle bundle;
            for (HICON icon : window->icons)
                if (icon)
                    for (const HICON__::Image& image : icon->images)
                        bundle.AddIcon(IconOf(image));
            if (auto* top = dynamic_cast<wxTopLevelWindow*>(window->window))
                top->SetIcons(bundle);
            return reinterpret_cast<LRESULT>(previous);
        }
        case WM_ICONERASEBKGND: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            if (dc && dc->dc)
                dc->dc->Clear();
            return 1;
        }
        default:
            return window->proc ? window->proc(window, message, wParam, lParam) : 0;
        }
    }
    if (auto* box = dynamic_cast<wxCheckBox*>(window->window)) {
        if (message == BM_GETCHECK)
            return box->GetValue() ? BST_CHECKED : BST_UNCHECKED;
        if (message == BM_SETCHECK) {
            box->SetValue(wParam == BST_CHECKED);
            return 0;
        }
    }
    return 0;
}

BOOL EnableWindow(HWND window, BOOL enable)
{
    if (!window || !window->window)
        return FALSE;
    const BOOL wasDisabled = window->window->IsEnabled() ? FALSE : TRUE;
    window->window->Enable(enable != FALSE);
    return wasDisabled;
}

BOOL ShowWindow(HWND window, int command)
{
    if (!window || !window->window)
        return FALSE;
    const BOOL wasVisible = window->window->IsShown() ? TRUE : FALSE;
    window->window->Show(command != SW_HIDE);
    return wasVisible;
}

BOOL IsWindowEnabled(HWND window)
{
    return window && window->window && window->window->IsEnabled() ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window)
{
    if (!window || !window->window)
        return FALSE;
    // Visible only when it and every window it sits in are.
    for (const wxWindow* w = window->window; w; w = w->GetParent())
        if (!w->IsShown())
            return FALSE;
    return TRUE;
}

BOOL IsIconic(HWND window)
{
    if (!window)
        return FALSE;
    if (window->probe)
        return window->iconic ? TRUE : FALSE;
    auto* top = dynamic_cast<wxTopLevelWindow*>(window->window);
    return top && top->IsIconized() ? TRUE : FALSE;
}

BOOL GetClientRect(HWND window, LPRECT rect)
{
    if (!window || !rect)
        return FALSE;
    if (window->probe) {
        *rect = window->client;
        return TRUE;
    }
    if (!window->window)
        return FALSE;
    const wxSize size = window->window->GetClientSize();
    *rect = {0, 0, size.x, size.y};
    return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect)
{
    if (!window || !rect)
        return FALSE;
    if (window->probe) {
        *rect = window->client;
        return TRUE;
    }
    if (!window->window)
        return FALSE;
    const wxRect r = window->window->GetScreenRect();
    *rect = {r.x, r.y, r.x + r.width, r.y + r.height};
    return TRUE;
}

BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags)
{
    if (!window || !window->window)
        return FALSE;
    if (!(flags & SWP_NOSIZE))
        window->window->SetSize(width, height);
    window->window->Move(x, y);
    return TRUE;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint)
{
    if (!window || !paint)
        return nullptr;
    *paint = PAINTSTRUCT();
    paint->hdc = &window->paint;
    GetClientRect(window, &paint->rcPaint);
    return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*)
{
    return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon)
{
    if (!dc || !icon)
        return FALSE;
    if (dc->window && dc->window->probe) {
        dc->window->calls.push_back({0, dc, x, y, icon, 0, 0});
        return TRUE;
    }
    const int size = GetSystemMetrics(SM_CXICON);
    const HICON__::Image* image = icon->Nearest(size, size);
    if (!dc->dc || !image)
        return FALSE;
    dc->dc->DrawIcon(IconOf(*image), x, y);
    return TRUE;
}

int GetSystemMetrics(int index)
{
    switch (index) {
    case SM_CXSCREEN: return wxTheApp ? wxGetDisplaySize().x : 0;
    case SM_CYSCREEN: return wxTheApp ? wxGetDisplaySize().y : 0;
    case SM_CXICON:
    case SM_CYICON: return 32;
    default: return 0;
    }
}
