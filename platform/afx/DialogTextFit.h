// The framework's rules that every text of a dialog shows whole, whatever font
// the platform gave its controls, and that a check box's focus rectangle
// keeps clear of its text.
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

// Called by the dialog procedure for every message before the dialog's own
// handlers; true when it answered the message (the answer is in the dialog's
// DWLP_MSGRESULT). For a check box or radio button's custom draw it asks to
// draw the focus rectangle itself, after the control has painted, a clear
// pixel off the text on every side: the platform's rectangle lies on the
// text's own cell, so under Wine its lines touch the first and last letters
// and the descenders. Everything else is left to the platform. The Linux
// backend's toolkit draws its own focus and answers nothing here.
bool AfxDrawCheckBoxFocus(HWND dialog, UINT message, LPARAM lParam);
