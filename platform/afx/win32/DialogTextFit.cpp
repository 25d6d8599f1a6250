// The Win32 side of AfxFitDialogTexts: under Wine "MS UI Gothic" is missing
// and the stand-in font is wider than the template was drawn for, so texts
// would be cut at the control's edge. GDI fonts belong to their process, so
// this measures in the program itself, each text in its control's font.
#include "platform/afx/DialogTextFit.h"

#include <string>
#include <vector>

namespace {

struct Child {
    HWND window;
    RECT rect; // in the dialog's client coordinates
    int need;  // the width its text needs; 0 for no text
};

// What a control draws beside its text: a check box or radio button its box
// (SM_CXMENUCHECK) and a gap of half a character before the text, then the
// focus rectangle's pixel on each side, and on the right a pixel for the
// disabled text's offset copy and one clear pixel before the focus line
// (with a single pixel the rectangle ran through the last letter, and the
// disabled text lost half of it); a push button its edges and focus
// rectangle; a static text nothing.
const int kFocusLines = 2;     // the focus rectangle's pixel on each side of the text
const int kDisabledOffset = 1; // a disabled text is drawn twice, the copy a pixel right
const int kFocusGap = 1;       // clear between the text and the focus rectangle's right line

int Allowance(HWND control, HDC dc)
{
    wchar_t className[16] = {0};
    GetClassNameW(control, className, 16);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    if (lstrcmpiW(className, L"Button") == 0) {
        const LONG type = style & BS_TYPEMASK;
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON)
            return 2 * (GetSystemMetrics(SM_CXEDGE) + 2);
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
            type == BS_AUTORADIOBUTTON || type == BS_3STATE || type == BS_AUTO3STATE) {
            INT zero = 0;
            GetCharWidth32W(dc, L'0', L'0', &zero);
            return GetSystemMetrics(SM_CXMENUCHECK) + zero / 2 + kFocusLines + kDisabledOffset + kFocusGap;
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

int NeededWidth(HWND control)
{
    const int length = GetWindowTextLengthW(control);
    if (length <= 0)
        return 0;
    std::wstring text(size_t(length) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(control, &text[0], length + 1)));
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
