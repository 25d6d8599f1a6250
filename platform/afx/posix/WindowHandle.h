// What the Linux backend's Win32 window calls ask of a window handle and a
// device context. The calls in WxWindows.cpp only check for null and hand
// over to these; the toolkit's windows implement them there, and a test can
// put a window of its own behind a handle (tests/support/ProbeWindow.h)
// without a branch in the calls.
#pragma once

#include "platform/Win32.h"

struct HDC__ {
    virtual ~HDC__() = default;
    // DrawIcon into this context at (x, y).
    virtual BOOL DrawIcon(int x, int y, HICON icon) = 0;
    // WM_ICONERASEBKGND's default: the background behind a minimised icon.
    virtual void EraseBackground() = 0;
};

struct HWND__ {
    virtual ~HWND__() = default;

    // A control's id; 0 for a dialog.
    virtual int ControlId() const = 0;
    // A dialog's control of this id; null when it has none.
    virtual HWND Control(int id) = 0;
    virtual LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Both answer the state before the change, as EnableWindow (TRUE when
    // it was disabled) and ShowWindow (TRUE when it was visible) do.
    virtual BOOL Enable(BOOL enable) = 0;
    virtual BOOL Show(int command) = 0;
    virtual bool Enabled() const = 0;
    // Visible only when it and every window it sits in are.
    virtual bool Visible() const = 0;
    virtual bool Iconic() const = 0;
    virtual bool ClientRect(RECT& rect) const = 0;
    virtual bool ScreenRect(RECT& rect) const = 0;
    virtual bool Place(int x, int y, int width, int height, UINT flags) = 0;
    // The context that BeginPaint hands out while WM_PAINT runs.
    virtual HDC PaintContext() = 0;
    // Ends a dialog's modal loop with this result; false for a window that
    // is not a dialog.
    virtual bool End(INT_PTR result) = 0;
};
