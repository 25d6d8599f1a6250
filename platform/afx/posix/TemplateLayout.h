// The layout of a dialog template on the toolkit: dialog units become pixels
// through the base units of the font actually used, grown until every text
// of the template (in each of its languages) fits its control; then the
// controls and the dialog take their places.
#pragma once

#include "platform/afx/posix/DialogTemplate.h"

#include <wx/dialog.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <string>
#include <vector>

namespace afx_posix {

wxString ToWx(const std::u16string& text);

// Rounded half away from zero, as Windows' MulDiv.
int MulDiv(int value, int numerator, int denominator);

struct TemplateUnits {
    int baseX = 0, baseY = 0;
    int ruleBaseX = 0; // Windows' rule for the font, before growing to fit
};

// The base units of a window's font by Windows' rule: the average width of
// A-Z a-z (over 52, rounded) and the character height.
TemplateUnits FontBaseUnits(wxWindow* window);

wxRect PixelRect(const DialogItem& item, const TemplateUnits& units);

// The face that stands in for a template's font on Linux.
std::string StandInFace(const std::u16string& face);

// The width a control's text needs in pixels: its whole best width for a
// check box or a label, the text alone for a push button (whose frame the
// template's size already allows for).
int NeededWidth(wxWindow* control, const std::u16string& text, bool pushButton);

// The same dialog in the template's other languages (same name, as many
// controls), the shown one first.
std::vector<DialogTemplate> LanguageVariants(const DialogTemplate& shown, const void* shownData, LPCWSTR name);

// Grows units.baseX until every text of every variant fits its control.
// controls are the toolkit windows of the shown variant, in template order.
void FitTexts(wxWindow* dialog, const std::vector<wxWindow*>& controls, const std::vector<bool>& pushButtons,
              const std::vector<DialogTemplate>& variants, TemplateUnits& units);

// Sets each control's rectangle and the dialog's client size, and moves the
// dialog to the template's position.
void PlaceControls(wxDialog* dialog, const DialogTemplate& shown, const std::vector<wxWindow*>& controls,
                   const TemplateUnits& units);

} // namespace afx_posix
