// The framework's rule that every text of a dialog shows whole, whatever font
// the platform gave its controls.
#pragma once

#include "platform/Win32.h"

// Called when the dialog manager has made the dialog and its controls, before
// OnInitDialog. Where a control's text, measured in the control's own font,
// is wider than the control, widens the controls and the dialog in one
// proportion (positions and widths scaled alike, heights kept), just enough
// for the widest need; where every text fits, nothing moves. On Windows this
// is done here (win32/DialogTextFit.cpp); the Linux backend already lays a
// template out so that its texts fit, and does nothing here.
void AfxFitDialogTexts(HWND dialog);
