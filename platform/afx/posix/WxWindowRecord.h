// The records behind the window handles of the wxWidgets backend: a dialog
// made from a template and its controls, each holding its toolkit window
// and what the template said of it. Shared by the port (WxWindows.cpp) and
// the test seams, which read them.
#pragma once

#include "platform/afx/posix/TemplateLayout.h"
#include "platform/afx/posix/WindowHandle.h"

#include <wx/dc.h>
#include <wx/dialog.h>

#include <memory>
#include <string>
#include <vector>

namespace afx_posix {

class DialogRecord;

// The window manager's frame around a top-level window: left, right, top,
// bottom in pixels, as _NET_FRAME_EXTENTS gives them.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

struct WxPaintContext : HDC__ {
    wxDC* dc = nullptr; // set while WM_PAINT runs
    BOOL DrawIcon(int x, int y, HICON icon) override;
    void EraseBackground() override;
};

class ControlRecord : public HWND__ {
public:
    DialogRecord* dialog = nullptr;
    DWORD id = 0;
    DWORD style = 0;
    WORD classOrdinal = 0;
    std::u16string text;
    wxWindow* window = nullptr;

    bool IsPushButton() const;
    bool IsCheckBox() const;

    int ControlId() const override { return int(int32_t(id)); }
    HWND Control(int) override { return nullptr; }
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL Enable(BOOL enable) override;
    BOOL Show(int command) override;
    bool Enabled() const override;
    bool Visible() const override;
    bool Iconic() const override { return false; }
    bool ClientRect(RECT& rect) const override;
    bool ScreenRect(RECT& rect) const override;
    bool Place(int x, int y, int width, int height, UINT flags) override;
    HDC PaintContext() override { return nullptr; }
    bool End(INT_PTR) override { return false; }
};

class DialogRecord : public HWND__ {
public:
    wxDialog* window = nullptr; // while DialogBoxParamW runs
    DWORD style = 0;
    std::u16string caption;
    DLGPROC proc = nullptr;
    std::vector<std::unique_ptr<ControlRecord>> controls;
    HICON icons[2] = {nullptr, nullptr};
    bool modalRunning = false;
    bool ended = false;
    INT_PTR result = 0;
    WxPaintContext paint;
    TemplateUnits units;
    std::string fontFace;
    // Asked of the window manager once, when the window rectangle is first needed.
    mutable FrameExtents frame;
    mutable bool frameAsked = false;

    // The record of a dialog window this backend made; null for any other.
    static DialogRecord* Of(wxObject* window);

    int ControlId() const override { return 0; }
    HWND Control(int id) override;
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL Enable(BOOL enable) override;
    BOOL Show(int command) override;
    bool Enabled() const override;
    bool Visible() const override;
    bool Iconic() const override;
    bool ClientRect(RECT& rect) const override;
    bool ScreenRect(RECT& rect) const override;
    bool Place(int x, int y, int width, int height, UINT flags) override;
    HDC PaintContext() override { return &paint; }
    bool End(INT_PTR result) override;
};

} // namespace afx_posix
