// MessageBoxW on wxWidgets: a native (GTK) message dialog, modal, owned by
// the dialog whose handle is given, its first line the bold primary text and
// the rest the secondary, in the owner's font; knows nothing of utility/ or app/.
#include "platform/afx/posix/MessageBox.h"
#include "platform/afx/posix/UserMessages.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/window.h>

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

// The box last shown, for the test seam.
struct ShownBox {
    bool shown = false;
    bool open = false;
    UINT type = 0;
    std::u16string caption;
    std::u16string text;
};

ShownBox& LastBox()
{
    static ShownBox box;
    return box;
}

wxString ToWx(LPCWSTR text)
{
    std::wstring wide;
    for (size_t i = 0; text && text[i]; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        wide += wchar_t(c);
    }
    return wxString(wide);
}

long IconStyle(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return wxICON_ERROR;
    case MB_ICONQUESTION: return wxICON_QUESTION;
    case MB_ICONWARNING: return wxICON_WARNING;
    case MB_ICONINFORMATION: return wxICON_INFORMATION;
    default: return wxICON_NONE;
    }
}

// The owner's font on the texts of every GTK message dialog while one
// lives: the native box is made inside ShowModal, out of reach, so its
// labels are styled by a provider for the screen, taken away after.
class OwnerFontOnMessageDialogs {
public:
    explicit OwnerFontOnMessageDialogs(wxWindow* owner)
    {
        if (!owner || !owner->GetFont().IsOk() || !gdk_screen_get_default())
            return;
        const wxFont font = owner->GetFont();
        std::string face = font.GetFaceName().ToUTF8().data();
        for (size_t at = face.find_first_of("\"\\"); at != std::string::npos; at = face.find_first_of("\"\\", at + 2))
            face.insert(at, 1, '\\');
        const std::string css = "messagedialog label { font-family: \"" + face +
                                "\"; font-size: " + std::to_string(font.GetPointSize()) + "pt; }";
        m_provider = gtk_css_provider_new();
        if (!gtk_css_provider_load_from_data(m_provider, css.c_str(), -1, nullptr)) {
            g_object_unref(m_provider);
            m_provider = nullptr;
            return;
        }
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(m_provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    ~OwnerFontOnMessageDialogs()
    {
        if (!m_provider)
            return;
        gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(m_provider));
        g_object_unref(m_provider);
    }
    OwnerFontOnMessageDialogs(const OwnerFontOnMessageDialogs&) = delete;
    OwnerFontOnMessageDialogs& operator=(const OwnerFontOnMessageDialogs&) = delete;

private:
    GtkCssProvider* m_provider = nullptr;
};

} // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    const UINT buttons = type & MB_TYPEMASK;
    if (buttons != MB_OK && buttons != MB_OKCANCEL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!wxTheApp) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE); // no toolkit to make windows with
        return 0;
    }
    // Windows' caption when none is given.
    const LPCWSTR title = caption ? caption : TEXT("Error");
    // GTK's primary text (bold) is the first line, its secondary the rest.
    const std::u16string whole = text ? text : TEXT("");
    const size_t lineEnd = whole.find(u'\n');
    const std::u16string primary = whole.substr(0, lineEnd);
    const size_t rest = lineEnd == std::u16string::npos ? lineEnd : whole.find_first_not_of(u'\n', lineEnd);
    wxWindow* ownerWindow = afx_posix::ToolkitWindow(owner);
    wxMessageDialog box(ownerWindow, ToWx(primary.c_str()), ToWx(title),
                        (buttons == MB_OKCANCEL ? wxOK | wxCANCEL : wxOK) | IconStyle(type));
    if (rest != std::u16string::npos)
        box.SetExtendedMessage(ToWx(whole.substr(rest).c_str()));
    const OwnerFontOnMessageDialogs ownerFont(ownerWindow);

    ShownBox& shown = LastBox();
    shown.shown = true;
    shown.open = true;
    shown.type = type;
    shown.caption = title;
    shown.text = text ? text : TEXT("");
    const int answer = box.ShowModal();
    shown.open = false;
    if (buttons == MB_OK)
        return IDOK;
    return answer == wxID_OK ? IDOK : IDCANCEL;
}

namespace afx_posix {

std::string MessageBoxStateLineForTesting()
{
    const ShownBox& box = LastBox();
    if (!box.shown)
        return "";
    char head[64];
    std::snprintf(head, sizeof head, "messagebox open=%d icon=0x%02X caption=", box.open ? 1 : 0,
                  unsigned(box.type & MB_ICONMASK));
    std::string line = head;
    line += ToWx(box.caption.c_str()).ToUTF8().data();
    line += " text=";
    const std::string text = ToWx(box.text.c_str()).ToUTF8().data();
    for (char c : text) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\\')
            line += "\\\\";
        else
            line += c;
    }
    return line + "\n";
}

} // namespace afx_posix
