// MessageBoxW on wxWidgets: a native (GTK) message dialog, modal, owned by
// the dialog whose handle is given; knows nothing of utility/ or app/.
#include "platform/afx/posix/MessageBox.h"
#include "platform/afx/posix/UserMessages.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

#include <cstdio>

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
    wxMessageDialog box(afx_posix::ToolkitWindow(owner), ToWx(text), ToWx(title),
                        (buttons == MB_OKCANCEL ? wxOK | wxCANCEL : wxOK) | IconStyle(type));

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
