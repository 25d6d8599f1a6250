// The Win32 side of AfxFitDialogTexts: under Wine "MS UI Gothic" is missing
// and the stand-in font is wider than the template was drawn for, so texts
// would be cut at the control's edge. GDI fonts belong to their process, so
// this measures in the program itself, each text in its control's font.
#include "platform/afx/DialogTextFit.h"

#include <commctrl.h>
#include <string>
#include <uxtheme.h>
#include <vector>
#include <vssym32.h>

namespace {

struct Child {
    HWND window;
    RECT rect; // in the dialog's client coordinates
    int need;  // the width its text needs; 0 for no text
};

// What a control draws beside its text: a check box or radio button its box
// (SM_CXMENUCHECK) and a gap of half a character before the text (where the
// focus rectangle's left line goes), then on the right the room of its focus
// rectangle (AfxDrawCheckBoxFocus: two clear pixels and the line) or, when
// disabled, the text's offset copy (with a single pixel the rectangle ran
// through the last letter, and the disabled text lost half of it); a push
// button its edges and focus rectangle; a static text nothing.
const int kFocusRoom = 3;      // two clear pixels after the text, then the focus rectangle's line
const int kDisabledOffset = 1; // a disabled text is drawn twice, the copy a pixel right

// A button type that draws a box (or a circle) beside its text.
bool IsBoxType(LONG type)
{
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ||
           type == BS_3STATE || type == BS_AUTO3STATE;
}

int Allowance(HWND control, HDC dc)
{
    wchar_t className[16] = {0};
    GetClassNameW(control, className, 16);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    if (lstrcmpiW(className, L"Button") == 0) {
        const LONG type = style & BS_TYPEMASK;
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON)
            return 2 * (GetSystemMetrics(SM_CXEDGE) + 2);
        if (IsBoxType(type)) {
            INT zero = 0;
            GetCharWidth32W(dc, L'0', L'0', &zero);
            return GetSystemMetrics(SM_CXMENUCHECK) + zero / 2 + kFocusRoom + kDisabledOffset;
        }
        return -1; // group boxes and the like: their text is not measured
    }
    if (lstrcmpiW(className, L"Static") == 0) {
        const LONG type = style & SS_TYPEMASK;
        return type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT || type == SS_LEFTNOWORDWRAP ||
                       type == SS_SIMPLE
                   ? 0
                   : -1;
    }
    return -1;
}

std::wstring TextOf(HWND control)
{
    const int length = GetWindowTextLengthW(control);
    if (length <= 0)
        return std::wstring();
    std::wstring text(size_t(length) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(control, &text[0], length + 1)));
    return text;
}

int NeededWidth(HWND control)
{
    const std::wstring text = TextOf(control);
    if (text.empty())
        return 0;
    HDC dc = GetDC(control);
    if (!dc)
        return 0;
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0));
    HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
    int need = 0;
    const int allowance = Allowance(control, dc);
    SIZE extent = {0, 0};
    if (allowance >= 0 && GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &extent))
        need = extent.cx + allowance;
    if (previous)
        SelectObject(dc, previous);
    ReleaseDC(control, dc);
    return need;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM context)
{
    auto* children = reinterpret_cast<std::vector<Child>*>(context);
    HWND dialog = GetParent(window);
    Child child = {window, {0, 0, 0, 0}, 0};
    GetWindowRect(window, &child.rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&child.rect), 2);
    child.need = NeededWidth(window);
    children->push_back(child);
    return TRUE;
}

// A check box or radio button that draws its box at the left and one line of
// text after it: the layout the focus below is placed for.
bool IsPlainCheckBox(HWND control)
{
    wchar_t className[16] = {0};
    GetClassNameW(control, className, 16);
    if (lstrcmpiW(className, L"Button") != 0)
        return false;
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const LONG other = BS_PUSHLIKE | BS_LEFTTEXT | BS_MULTILINE | BS_ICON | BS_BITMAP | BS_CENTER | BS_RIGHT |
                       BS_TOP | BS_BOTTOM;
    return IsBoxType(style & BS_TYPEMASK) && !(style & other) &&
           !(GetWindowLongW(control, GWL_EXSTYLE) & (WS_EX_RIGHT | WS_EX_LAYOUTRTL));
}

// The box's width as the control draws it: the theme's part when a theme is
// on, else 12 pixels at 96 dpi and one more.
int BoxWidth(HWND control, HDC dc, const RECT& client)
{
    if (HTHEME theme = GetWindowTheme(control)) {
        const LONG type = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
        const int part = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ? BP_RADIOBUTTON : BP_CHECKBOX;
        SIZE size = {0, 0};
        RECT area = client;
        if (SUCCEEDED(GetThemePartSize(theme, dc, part, 1, &area, TS_DRAW, &size)) && size.cx > 0)
            return size.cx;
    }
    return 12 * GetDeviceCaps(dc, LOGPIXELSX) / 96 + 1;
}

// The control has painted: the focus rectangle around its text, where the
// control puts the text (after the box and half a digit, centred in its
// height), with a clear pixel between the text and each line.
void DrawFocusClearOfText(const NMCUSTOMDRAW& draw)
{
    HWND control = draw.hdr.hwndFrom;
    if (!(draw.uItemState & CDIS_FOCUS) || (SendMessageW(control, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS))
        return;
    const std::wstring text = TextOf(control);
    if (text.empty())
        return;
    HDC dc = draw.hdc;
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0));
    HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
    RECT client;
    GetClientRect(control, &client);
    INT zero = 0;
    GetCharWidth32W(dc, L'0', L'0', &zero);
    RECT cell = {0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), int(text.size()), &cell, DT_CALCRECT | DT_SINGLELINE);
    const LONG left = client.left + BoxWidth(control, dc, client) + zero / 2;
    const LONG top = client.top + (client.bottom - client.top - cell.bottom) / 2;
    // DrawFocusRect draws inside its rectangle: a line, then the clear pixel.
    // A last letter's ink can run a pixel past its advance (the x of "Enable
    // Quorvex" does in Wine's fonts), so the right line keeps two.
    RECT focus = {left - 2, top - 2, left + cell.right + 3, top + cell.bottom + 2};
    IntersectRect(&focus, &focus, &client);
    DrawFocusRect(dc, &focus);
    if (previous)
        SelectObject(dc, previous);
}

// value * numerator / denominator, rounded up.
LONG ScaleUp(LONG value, LONG numerator, LONG denominator)
{
    return LONG((static_cast<long long>(value) * numerator + denominator - 1) / denominator);
}

} // namespace

void AfxFitDialogTexts(HWND dialog)
{
    std::vector<Child> children;
    EnumChildWindows(dialog, CollectChild, reinterpret_cast<LPARAM>(&children));
    // The one proportion need / width of the control that lacks the most.
    LONG numerator = 1, denominator = 1;
    for (const Child& child : children) {
        const LONG width = child.rect.right - child.rect.left;
        if (child.need > width && width > 0 && static_cast<long long>(child.need) * denominator > static_cast<long long>(numerator) * width) {
            numerator = child.need;
            denominator = width;
        }
    }
    if (numerator <= denominator)
        return; // every text fits: nothing moves
    for (const Child& child : children) {
        const LONG left = MulDiv(child.rect.left, numerator, denominator);
        const LONG width = ScaleUp(child.rect.right - child.rect.left, numerator, denominator);
        SetWindowPos(child.window, nullptr, left, child.rect.top, width, child.rect.bottom - child.rect.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT client, frame;
    GetClientRect(dialog, &client);
    GetWindowRect(dialog, &frame);
    const LONG extra = (frame.right - frame.left) - (client.right - client.left);
    SetWindowPos(dialog, nullptr, 0, 0, ScaleUp(client.right, numerator, denominator) + extra,
                 frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool AfxDrawCheckBoxFocus(HWND dialog, UINT message, LPARAM lParam)
{
    if (message != WM_NOTIFY || !lParam)
        return false;
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->code != NM_CUSTOMDRAW || !IsPlainCheckBox(header->hwndFrom))
        return false;
    const NMCUSTOMDRAW& draw = *reinterpret_cast<const NMCUSTOMDRAW*>(lParam);
    LONG_PTR answer = CDRF_DODEFAULT;
    if (draw.dwDrawStage == CDDS_PREPAINT)
        answer = CDRF_NOTIFYPOSTPAINT | CDRF_SKIPPOSTPAINT; // the platform's focus is not drawn
    else if (draw.dwDrawStage == CDDS_POSTPAINT)
        DrawFocusClearOfText(draw);
    else
        return false;
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, answer);
    return true;
}
