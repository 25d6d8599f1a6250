// The Win32 dialog calls on wxWidgets (GTK 3): a modal dialog made from an
// extended template (laid out by TemplateLayout), its controls in template
// (tab) order, its messages going to the dialog procedure as on Windows.
// Map: the records' window calls, the dialog window's event handlers, then
// the Win32 calls, which hand over to the record behind a handle.
#include "platform/afx/posix/CheckMarks.h"
#include "platform/afx/posix/Icons.h"
#include "platform/afx/posix/MessageBox.h"
#include "platform/afx/posix/Resources.h"
#include "platform/afx/posix/WxWindowRecord.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace afx_posix {

namespace {

// A template names its standard window classes by these ordinals. The button class covers push
// buttons and check boxes alike; only the style bits tell them apart.
const WORD kButton = 0x80;
const WORD kStatic = 0x82;

// Copies the RGBA bytes pixel by pixel, since wxImage keeps colour and alpha in separate planes.
wxIcon IconOf(const HICON__::Image& image)
{
    wxImage picture(image.width, image.height);
    // A new wxImage has no alpha plane, and SetAlpha needs one.
    picture.InitAlpha();
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // Rows follow each other without padding, four bytes a pixel: in an image 32 wide,
            // pixel (3, 2) starts at byte (2 * 32 + 3) * 4 = 268.
            const uint8_t* p = &image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
            picture.SetRGB(x, y, p[0], p[1], p[2]);
            picture.SetAlpha(x, y, p[3]);
        }
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(picture));
    return icon;
}

// Win32's right and bottom lie one past the last pixel, so they are sums: x 10 and width 100 give
// right 110, where wxRect::GetRight would give 109.
RECT ScreenRectOf(const wxWindow* window)
{
    const wxRect r = window->GetScreenRect();
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// Writes extents only when the whole property was read, so after a failed read the caller's values
// stand.
bool ReadFrameExtents(Display* display, ::Window window, Atom property, FrameExtents& extents)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Success alone is not enough: the call also succeeds for a property that is not set, with no
    // type and format 0. The length of 4 counts 32-bit units, one for each side.
    const bool read = XGetWindowProperty(display, window, property, 0, 4, False, XA_CARDINAL, &type, &format,
                                         &count, &after, &data) == Success &&
                      data && format == 32 && count == 4;
    if (read) {
        // Xlib hands out format 32 data as an array of long, whatever the size of long; on a
        // 64-bit system each value takes eight bytes, so reading it as 32-bit integers would go
        // wrong.
        const long* values = reinterpret_cast<const long*>(data);
        extents = {int(values[0]), int(values[1]), int(values[2]), int(values[3])};
    }
    // Data can be there even when the format or count did not fit, so it is freed on both
    // outcomes.
    if (data)
        XFree(data);
    return read;
}

// The window manager's frame around a top-level window, known before the
// window is first shown, as Windows knows a dialog's frame when it centres
// it: asked for with _NET_REQUEST_FRAME_EXTENTS. None without a window
// manager, or off X11; the wait for the answer is bounded.
FrameExtents AskFrameExtents(wxTopLevelWindow* window)
{
    FrameExtents extents;
    GtkWidget* widget = window->GetHandle();
    if (!widget)
        return extents;
    // Realizing gives the widget its X window, and so an id to ask about, without showing it.
    gtk_widget_realize(widget);
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow))
        return extents;
    Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
    const ::Window xid = GDK_WINDOW_XID(gdkWindow);
    const ::Window root = DefaultRootWindow(display);
    const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    // When the property is already there, the request and the wait are skipped.
    if (ReadFrameExtents(display, xid, property, extents))
        return extents;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, root, XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                       XA_WINDOW, &type, &format, &count, &after, &data);
    // A running window manager announces itself by this property on the root window. Without one
    // nobody would answer, and the loop below would use up its whole half second.
    const bool manager = data && count == 1;
    if (data)
        XFree(data);
    if (!manager)
        return extents;
    XEvent request = {};
    request.xclient.type = ClientMessage;
    request.xclient.window = xid;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    // The request goes to the root window with the two substructure masks, because that is where a
    // window manager listens; the message itself names the window it asks about.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    // The manager answers within a millisecond or so: look soon, then less
    // and less often (a first look 5 ms on cost that much of every start).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // The pause doubles from 100 microseconds through 200, 400, 800 and 1600 to 3200, then stays
    // at 5000, since 6400 is over the cap. The first six pauses add up to 6.3 ms.
    auto pause = std::chrono::microseconds(100);
    while (std::chrono::steady_clock::now() < until) {
        XSync(display, False);
        if (ReadFrameExtents(display, xid, property, extents))
            break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
    // When time runs out the extents are still all zero, the same answer as for a window without a
    // frame.
    return extents;
}

// GTK 3.24's own theme draws a default button exactly as any other, so
// nothing would show that Enter means OK; the "suggested-action" style
// class is the one its themes draw as the dialog's main action.
void MarkAsDefault(wxButton* button)
{
    button->SetDefault();
    if (GtkWidget* widget = button->GetHandle())
        gtk_style_context_add_class(gtk_widget_get_style_context(widget), "suggested-action");
}

// A wxDialog is a plain GtkWindow to GTK, whose accessible role is
// "frame"; screen readers should announce a dialog.
void AnnounceAsDialog(wxDialog* dialog)
{
    if (GtkWidget* widget = dialog->GetHandle())
        if (AtkObject* accessible = gtk_widget_get_accessible(widget))
            atk_object_set_role(accessible, ATK_ROLE_DIALOG);
}

// The GtkLabel of a static text (its handle, or a label inside it).
GtkLabel* LabelOf(wxWindow* window)
{
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    if (widget && GTK_IS_LABEL(widget))
        return GTK_LABEL(widget);
    if (widget && GTK_IS_BIN(widget)) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
        if (child && GTK_IS_LABEL(child))
            return GTK_LABEL(child);
    }
    return nullptr;
}

// A static text that follows a check box or push button in the template is a
// note on it ("* Need Adnimistrator" under "Enable Quorvex"): screen readers
// get it as that control's description (described-by), never as the name of
// the next control that takes the focus, which is what GTK would infer.
void DescribeByFollowingNotes(const std::vector<std::unique_ptr<ControlRecord>>& controls)
{
    // The button or check box that the next note belongs to. A note with a label uses it up, and
    // an item that is neither a note nor of the button class clears it: in "check box, note, note"
    // only the first note describes the check box, and a line between the two would leave the note
    // describing nothing.
    const ControlRecord* described = nullptr;
    for (const auto& control : controls) {
        // An etched frame is of the static class too, but it is drawn as a line and has no text to
        // read out.
        const bool note = control->classOrdinal == kStatic && (control->style & SS_TYPEMASK) != SS_ETCHEDFRAME;
        if (!note) {
            const bool input = control->IsCheckBox() || control->classOrdinal == kButton;
            described = input ? control.get() : nullptr;
            continue;
        }
        GtkLabel* label = LabelOf(control->window);
        if (!label)
            continue;
        // The toolkit makes the next focusable control the label's mnemonic
        // widget when the dialog comes up (so "labelled" OK): undone whenever set.
        gtk_label_set_mnemonic_widget(label, nullptr);
        // Clearing the widget inside the handler raises the same signal again; that second call
        // finds null and does nothing, so it ends there.
        g_signal_connect(label, "notify::mnemonic-widget", G_CALLBACK(+[](GtkLabel* self, GParamSpec*, gpointer) {
                             if (gtk_label_get_mnemonic_widget(self))
                                 gtk_label_set_mnemonic_widget(self, nullptr);
                         }),
                         nullptr);
        if (!described || !described->window->GetHandle())
            continue;
        AtkObject* noteAccessible = gtk_widget_get_accessible(GTK_WIDGET(label));
        AtkObject* controlAccessible = gtk_widget_get_accessible(described->window->GetHandle());
        if (!noteAccessible || !controlAccessible)
            continue;
        // ATK relations go one way, so each side is told of the other. The description text is set
        // as well, for readers that ask for it and not for relations.
        atk_object_add_relationship(controlAccessible, ATK_RELATION_DESCRIBED_BY, noteAccessible);
        atk_object_add_relationship(noteAccessible, ATK_RELATION_DESCRIPTION_FOR, controlAccessible);
        atk_object_set_description(controlAccessible, gtk_label_get_text(label));
        described = nullptr;
    }
}

// The toolkit window of a DialogRecord. It turns button, key, close and paint events into messages
// to the record's dialog procedure and decides nothing itself: the dialog ends only when something
// calls End on the record. It is constructed empty and then created by DialogBoxParamW, which also
// deletes it.
class TemplateDialog : public wxDialog {
public:
    explicit TemplateDialog(DialogRecord* record) : m_record(record)
    {
        // Command events travel from a control up to its parent, so one binding on the dialog
        // serves all its controls.
        Bind(wxEVT_BUTTON, &TemplateDialog::OnButton, this);
        Bind(wxEVT_CHECKBOX, &TemplateDialog::OnButton, this);
        Bind(wxEVT_CHAR_HOOK, &TemplateDialog::OnCharHook, this);
        Bind(wxEVT_CLOSE_WINDOW, &TemplateDialog::OnClose, this);
        Bind(wxEVT_PAINT, &TemplateDialog::OnPaint, this);
    }

    DialogRecord* Record() const { return m_record; }

private:
    // Goes straight to the procedure, past DialogRecord::Send and the icon messages handled there.
    // Without a procedure the answer is 0, which means "not handled".
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam)
    {
        return m_record->proc ? m_record->proc(m_record, message, wParam, lParam) : 0;
    }

    void Command(DWORD id, HWND control)
    {
        // The id shares wParam with the notification code and is cut to its low 16 bits: an id of
        // 0xFFFFFFFF arrives as 0xFFFF, though GetDlgCtrlID gives -1 for it. The control is null
        // when a key or the close box caused the command.
        Send(WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED), reinterpret_cast<LPARAM>(control));
    }

    // Null when the window is not one of the template's controls, which includes a null window, as
    // FindFocus gives when nothing has the focus.
    ControlRecord* ControlOf(const wxWindow* window) const
    {
        for (const auto& control : m_record->controls)
            if (control->window == window)
                return control.get();
        return nullptr;
    }

    void OnButton(wxCommandEvent& event)
    {
        if (ControlRecord* control = ControlOf(static_cast<wxWindow*>(event.GetEventObject())))
            Command(control->id, control);
    }

    // The hook sees a key before the focused control does. Escape and Enter end here; any other
    // key must be skipped on, or Tab, Space and the rest would stop working in the dialog.
    void OnCharHook(wxKeyEvent& event)
    {
        const int key = event.GetKeyCode();
        if (key == WXK_ESCAPE) {
            Command(IDCANCEL, nullptr);
            return;
        }
        if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
            // A focused push button takes Enter; otherwise the default one.
            ControlRecord* focused = ControlOf(wxWindow::FindFocus());
            // Stays IDOK when the template has no default push button. Should it have several, the
            // last one in template order is taken, as the loop runs to its end.
            DWORD id = IDOK;
            if (focused && focused->IsPushButton()) {
                id = focused->id;
            } else {
                for (const auto& control : m_record->controls)
                    if (control->IsPushButton() && (control->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                        id = control->id;
            }
            Command(id, nullptr);
            return;
        }
        event.Skip();
    }

    // The event is not passed on, so the toolkit does not close the window by itself. A nonzero
    // answer to WM_CLOSE means the procedure has dealt with it, and then no IDCANCEL follows.
    void OnClose(wxCloseEvent&)
    {
        // The close box: as DefDlgProc, WM_CLOSE becomes IDCANCEL.
        if (!Send(WM_CLOSE, 0, 0))
            Command(IDCANCEL, nullptr);
    }

    void OnPaint(wxPaintEvent&)
    {
        // wxWidgets wants a wxPaintDC made in each paint handler, even if the procedure then draws
        // nothing.
        wxPaintDC dc(this);
        m_record->paint.dc = &dc;
        Send(WM_PAINT, 0, 0);
        // The context lives on this stack frame. With the pointer cleared, drawing calls made
        // outside WM_PAINT find null and do nothing.
        m_record->paint.dc = nullptr;
    }

    // Not owned: the record is a local of DialogBoxParamW, which deletes this window before the
    // record goes.
    DialogRecord* m_record;
};

// Makes the toolkit window for one template item. The dialog, as parent, owns it, and the record
// only points to it. Position and size are left at their defaults here, since PlaceControls sets
// them once all the controls exist.
wxWindow* MakeControl(wxDialog* dialog, ControlRecord& control)
{
    const wxString text = ToWx(control.text);
    wxWindow* window = nullptr;
    // Check boxes are tested first because they share the button class; the next branch would make
    // push buttons of them.
    if (control.IsCheckBox()) {
        window = new wxCheckBox(dialog, wxID_ANY, text);
        UseBitmapCheckMark(window->GetHandle());
    } else if (control.classOrdinal == kButton) {
        auto* button = new wxButton(dialog, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
        if ((control.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            MarkAsDefault(button);
        window = button;
    } else if (control.classOrdinal == kStatic && (control.style & SS_TYPEMASK) == SS_ETCHEDFRAME) {
        window = new wxStaticLine(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    } else {
        // Without automatic resizing a later change of text keeps the rectangle that the layout
        // gave.
        window = new wxStaticText(dialog, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                                  wxST_NO_AUTORESIZE | wxALIGN_LEFT);
    }
    // WS_VISIBLE has to be present for a control to show, while WS_DISABLED has to be absent for
    // it to work.
    if (!(control.style & WS_VISIBLE))
        window->Hide();
    if (control.style & WS_DISABLED)
        window->Disable();
    return window;
}

} // namespace

// ---- paint contexts ---------------------------------------------------------------

BOOL WxPaintContext::DrawIcon(int x, int y, HICON icon)
{
    // The size is that of SM_CXICON, 32, and the icon picks its nearest image; the image is drawn
    // at its own size, without scaling.
    const int size = GetSystemMetrics(SM_CXICON);
    const HICON__::Image* image = icon->Nearest(size, size);
    if (!dc || !image)
        return FALSE;
    dc->DrawIcon(IconOf(*image), x, y);
    return TRUE;
}

void WxPaintContext::EraseBackground()
{
    if (dc)
        dc->Clear();
}

// ---- controls ---------------------------------------------------------------------

bool ControlRecord::IsPushButton() const
{
    const DWORD type = style & BS_TYPEMASK;
    // The class has to be tested too: BS_PUSHBUTTON is 0 and so is SS_LEFT, so by style alone a
    // plain left-aligned text would pass for a push button.
    return classOrdinal == kButton && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

bool ControlRecord::IsCheckBox() const
{
    const DWORD type = style & BS_TYPEMASK;
    return classOrdinal == kButton && (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX);
}

// Answers the two check messages for a check box; any other message, or any other kind of control,
// gets 0.
LRESULT ControlRecord::Send(UINT message, WPARAM wParam, LPARAM)
{
    if (auto* box = dynamic_cast<wxCheckBox*>(window)) {
        if (message == BM_GETCHECK)
            return box->GetValue() ? BST_CHECKED : BST_UNCHECKED;
        // SetValue raises no wxEVT_CHECKBOX, so a procedure that sets a check does not get a
        // WM_COMMAND back for it.
        if (message == BM_SETCHECK)
            box->SetValue(wParam == BST_CHECKED);
    }
    return 0;
}

BOOL ControlRecord::Enable(BOOL enable)
{
    const BOOL wasDisabled = window->IsEnabled() ? FALSE : TRUE;
    window->Enable(enable != FALSE);
    return wasDisabled;
}

BOOL ControlRecord::Show(int command)
{
    const BOOL wasVisible = window->IsShown() ? TRUE : FALSE;
    // Only SW_HIDE hides; every other command simply shows the window.
    window->Show(command != SW_HIDE);
    return wasVisible;
}

bool ControlRecord::Enabled() const
{
    return window->IsEnabled();
}

bool ControlRecord::Visible() const
{
    // IsShown tells only of the window's own state, so the parents are asked in turn. While
    // WM_INITDIALOG runs the dialog is not shown yet, so a control is not visible then, even
    // though Show would report it as shown.
    for (const wxWindow* w = window; w; w = w->GetParent())
        if (!w->IsShown())
            return false;
    return true;
}

bool ControlRecord::ClientRect(RECT& rect) const
{
    const wxSize size = window->GetClientSize();
    rect = {0, 0, size.x, size.y};
    return true;
}

bool ControlRecord::ScreenRect(RECT& rect) const
{
    rect = ScreenRectOf(window);
    return true;
}

bool ControlRecord::Place(int x, int y, int width, int height, UINT flags)
{
    if (!(flags & SWP_NOSIZE))
        window->SetSize(width, height);
    window->Move(x, y);
    return true;
}

// ---- dialogs ----------------------------------------------------------------------

DialogRecord* DialogRecord::Of(wxObject* window)
{
    // The cast gives null for a null pointer as well as for a window of another type.
    auto* dialog = dynamic_cast<TemplateDialog*>(window);
    return dialog ? dialog->Record() : nullptr;
}

HWND DialogRecord::Control(int id)
{
    // The first match in template order wins when ids repeat. Ids compare as signed numbers, so a
    // template id of 0xFFFFFFFF is found by -1.
    for (const auto& control : controls)
        if (control->ControlId() == id)
            return control.get();
    return nullptr;
}

LRESULT DialogRecord::Send(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETICON: {
        // wParam is used as an index into the two slots, ICON_SMALL 0 and ICON_BIG 1, so anything
        // larger must stop here.
        if (wParam > ICON_BIG)
            return 0;
        HICON previous = icons[wParam];
        icons[wParam] = reinterpret_cast<HICON>(lParam);
        // The window shows one bundle of both slots' images: a slot given an
        // icon that the bundle already holds whole (the same icon as big and
        // small, as dialogs set it) changes nothing in it.
        HICON other = icons[wParam == ICON_BIG ? ICON_SMALL : ICON_BIG];
        // With icon A set as big and then as small, the first call builds the bundle and the
        // second returns here: the slot was empty and the other already holds A. Changing both to
        // B rebuilds twice, because at the second call the bundle still holds the images of A that
        // have to go.
        if (icons[wParam] == previous || (icons[wParam] == other && (!previous || previous == other)))
            return reinterpret_cast<LRESULT>(previous);
        // Built anew from both slots, since setting a bundle replaces the earlier one. The big
        // icon is added last, and AddIcon replaces an image of the same size, so the big icon's
        // wins.
        wxIconBundle bundle;
        for (HICON icon : icons)
            if (icon)
                for (const HICON__::Image& image : icon->images)
                    bundle.AddIcon(IconOf(image));
        if (window)
            window->SetIcons(bundle);
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_ICONERASEBKGND:
        if (HDC dc = reinterpret_cast<HDC>(wParam))
            dc->EraseBackground();
        // Nonzero tells the sender that the background has been erased.
        return 1;
    default:
        return proc ? proc(this, message, wParam, lParam) : 0;
    }
}

BOOL DialogRecord::Enable(BOOL enable)
{
    if (!window)
        return FALSE;
    const BOOL wasDisabled = window->IsEnabled() ? FALSE : TRUE;
    window->Enable(enable != FALSE);
    return wasDisabled;
}

BOOL DialogRecord::Show(int command)
{
    if (!window)
        return FALSE;
    const BOOL wasVisible = window->IsShown() ? TRUE : FALSE;
    window->Show(command != SW_HIDE);
    return wasVisible;
}

bool DialogRecord::Enabled() const
{
    return window && window->IsEnabled();
}

bool DialogRecord::Visible() const
{
    return window && window->IsShown();
}

bool DialogRecord::Iconic() const
{
    return window && window->IsIconized();
}

bool DialogRecord::ClientRect(RECT& rect) const
{
    if (!window)
        return false;
    const wxSize size = window->GetClientSize();
    rect = {0, 0, size.x, size.y};
    return true;
}

bool DialogRecord::ScreenRect(RECT& rect) const
{
    if (!window)
        return false;
    // The frame's outer rectangle, as Windows' window rectangle; Move
    // places that same corner (GTK's default north-west gravity).
    if (!frameAsked) {
        // The question can take up to half a second, so it is put once and the answer kept, even
        // when it is all zeros.
        frame = AskFrameExtents(window);
        frameAsked = true;
    }
    const wxPoint at = window->GetPosition();
    const wxSize client = window->GetClientSize();
    // For a dialog at (100, 50) with a client area of 300 by 200 and a frame of 4 left, 4 right,
    // 24 top and 4 bottom, right is 100 + 4 + 300 + 4 = 408 and bottom is 50 + 24 + 200 + 4 = 278.
    rect = {at.x, at.y, at.x + frame.left + client.x + frame.right, at.y + frame.top + client.y + frame.bottom};
    return true;
}

bool DialogRecord::Place(int x, int y, int width, int height, UINT flags)
{
    if (!window)
        return false;
    if (!(flags & SWP_NOSIZE))
        window->SetSize(width, height);
    window->Move(x, y);
    return true;
}

bool DialogRecord::End(INT_PTR value)
{
    // The result is kept here because EndModal takes only an int; DialogBoxParamW returns this
    // full-width value instead of ShowModal's.
    ended = true;
    result = value;
    // During WM_INITDIALOG there is no loop to end yet. The ended flag then keeps DialogBoxParamW
    // from starting one.
    if (modalRunning)
        window->EndModal(int(value));
    return true;
}

// Null for a null handle and for a handle that neither record class stands behind, such as a
// test's own window.
wxWindow* ToolkitWindow(HWND handle)
{
    if (auto* dialog = dynamic_cast<DialogRecord*>(handle))
        return dialog->window;
    if (auto* control = dynamic_cast<ControlRecord*>(handle))
        return control->window;
    return nullptr;
}

} // namespace afx_posix

// ---- the Win32 calls ------------------------------------------------------------------

using afx_posix::ControlRecord;
using afx_posix::DialogRecord;

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls)
{
    // The toolkit's controls need no registration.
    return controls && controls->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND, DLGPROC proc, LPARAM initParam)
{
    HRSRC resource = FindResourceW(instance, templateName, RT_DIALOG);
    const void* data = resource ? LockResource(LoadResource(instance, resource)) : nullptr;
    afx_posix::DialogTemplate dialogTemplate;
    if (!data || !dialogTemplate.Parse(static_cast<const BYTE*>(data), SizeofResource(instance, resource))) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    if (!wxTheApp) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE); // no toolkit to make windows with
        return -1;
    }

    // This local is the window handle that the procedure gets, so the handle is good only until
    // this call returns.
    DialogRecord record;
    record.style = dialogTemplate.style;
    record.caption = dialogTemplate.caption;
    record.proc = proc;
    auto* dialog = new afx_posix::TemplateDialog(&record);
    // Set before the window is created, so that calls made through the handle from here on find
    // it.
    record.window = dialog;
    dialog->Create(nullptr, wxID_ANY, afx_posix::ToWx(dialogTemplate.caption), wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    afx_posix::AnnounceAsDialog(dialog);
    // The font has to be set before the base units are measured and the controls made: the units
    // come from the dialog's font, and the controls inherit it.
    if (dialogTemplate.style & DS_SETFONT) {
        record.fontFace = afx_posix::StandInFace(dialogTemplate.typeface);
        // A point size of 0 becomes 9. Weight knows only two steps here: 700 and above is bold,
        // 600 is not.
        wxFont font(wxFontInfo(dialogTemplate.pointSize ? dialogTemplate.pointSize : 9)
                        .FaceName(record.fontFace)
                        .Bold(dialogTemplate.weight >= 700)
                        .Italic(dialogTemplate.italic != 0));
        if (font.IsOk())
            dialog->SetFont(font);
    }
    record.units = afx_posix::FontBaseUnits(dialog);

    // Both lists run parallel to the template's items: index n is the same control in each.
    std::vector<wxWindow*> windows;
    std::vector<bool> pushButtons;
    for (const afx_posix::DialogItem& item : dialogTemplate.items) {
        // Each record is allocated by itself because its address is the control's handle; it must
        // not move when the vector grows.
        auto control = std::make_unique<ControlRecord>();
        control->dialog = &record;
        control->id = item.id;
        control->style = item.style;
        control->classOrdinal = item.classOrdinal;
        control->text = item.text;
        control->window = afx_posix::MakeControl(dialog, *control);
        windows.push_back(control->window);
        pushButtons.push_back(control->IsPushButton());
        record.controls.push_back(std::move(control));
    }
    afx_posix::FitTexts(dialog, windows, pushButtons,
                        afx_posix::LanguageVariants(dialogTemplate, data, templateName), record.units);
    afx_posix::PlaceControls(dialog, dialogTemplate, windows, record.units);
    afx_posix::DescribeByFollowingNotes(record.controls);

    INT_PTR result = -1;
    // Runs after the layout and before the dialog is shown, so the procedure can already find,
    // measure and move the controls. When it returns FALSE the focus is left as the procedure set
    // it.
    if (proc(&record, WM_INITDIALOG, 0, initParam)) {
        // TRUE: the first control that takes the tab stop gets the focus.
        for (const auto& control : record.controls)
            if ((control->style & WS_TABSTOP) && control->window->IsEnabled() && control->window->IsShown()) {
                control->window->SetFocus();
                break;
            }
    }
    // A dialog that was ended during WM_INITDIALOG is never shown; its result is taken from the
    // record below.
    if (!record.ended) {
        record.modalRunning = true;
        result = dialog->ShowModal();
        record.modalRunning = false;
    }
    if (record.ended)
        result = record.result;
    // Deletes the control windows along with the dialog. The record must still exist at this
    // point, as the window holds a pointer to it.
    delete dialog;
    record.window = nullptr;
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    return dialog && dialog->End(result) ? TRUE : FALSE;
}

// The two failures differ in their last error: no dialog at all, or a dialog without a control of
// this id.
HWND GetDlgItem(HWND dialog, int id)
{
    if (!dialog) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HWND control = dialog->Control(id);
    if (!control)
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return control;
}

int GetDlgCtrlID(HWND window)
{
    return window ? window->ControlId() : 0;
}

// A direct call into the record, with no queue: the message has been dealt with when this returns.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return window ? window->Send(message, wParam, lParam) : 0;
}

BOOL EnableWindow(HWND window, BOOL enable)
{
    return window ? window->Enable(enable) : FALSE;
}

BOOL ShowWindow(HWND window, int command)
{
    return window ? window->Show(command) : FALSE;
}

BOOL IsWindowEnabled(HWND window)
{
    return window && window->Enabled() ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window)
{
    return window && window->Visible() ? TRUE : FALSE;
}

BOOL IsIconic(HWND window)
{
    return window && window->Iconic() ? TRUE : FALSE;
}

BOOL GetClientRect(HWND window, LPRECT rect)
{
    return window && rect && window->ClientRect(*rect) ? TRUE : FALSE;
}

BOOL GetWindowRect(HWND window, LPRECT rect)
{
    return window && rect && window->ScreenRect(*rect) ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags)
{
    return window && window->Place(x, y, width, height, flags) ? TRUE : FALSE;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint)
{
    if (!window || !paint)
        return nullptr;
    *paint = PAINTSTRUCT();
    // A dialog gives its context at any time, but only within OnPaint is there something to draw
    // on; a control gives null.
    paint->hdc = window->PaintContext();
    // The area to paint is reported as the whole client area, not just the part that needs it.
    window->ClientRect(paint->rcPaint);
    return paint->hdc;
}

// There is nothing to release: OnPaint made the context and drops it once the procedure returns.
BOOL EndPaint(HWND, const PAINTSTRUCT*)
{
    return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon)
{
    // The icon is checked here because WxPaintContext::DrawIcon uses it without asking.
    return dc && icon ? dc->DrawIcon(x, y, icon) : FALSE;
}

int GetSystemMetrics(int index)
{
    switch (index) {
    // The display size can be asked only once the toolkit runs; until then it is 0, as for an
    // index not listed here. The icon size is fixed and needs no toolkit.
    case SM_CXSCREEN: return wxTheApp ? wxGetDisplaySize().x : 0;
    case SM_CYSCREEN: return wxTheApp ? wxGetDisplaySize().y : 0;
    case SM_CXICON:
    case SM_CYICON: return 32;
    default: return 0;
    }
}
