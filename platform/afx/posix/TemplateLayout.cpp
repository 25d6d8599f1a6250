// Dialog units, base units, fitting the texts and placing the controls of a
// template on wxWidgets.
#include "platform/afx/posix/TemplateLayout.h"

#include "platform/afx/DialogTextFit.h"
#include "platform/afx/posix/Resources.h"

#include <wx/statline.h>

namespace afx_posix {

wxString ToWx(const std::u16string& text)
{
    std::wstring wide;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        wide += wchar_t(c);
    }
    return wxString(wide);
}

int MulDiv(int value, int numerator, int denominator)
{
    const long long product = (long long)value * numerator;
    return int(product >= 0 ? (product + denominator / 2) / denominator
                            : (product - denominator / 2) / denominator);
}

TemplateUnits FontBaseUnits(wxWindow* window)
{
    const wxSize extent = window->GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    TemplateUnits units;
    units.baseX = (extent.x / 26 + 1) / 2;
    units.baseY = window->GetCharHeight();
    units.ruleBaseX = units.baseX;
    return units;
}

wxRect PixelRect(const DialogItem& item, const TemplateUnits& units)
{
    return wxRect(MulDiv(item.x, units.baseX, 4), MulDiv(item.y, units.baseY, 8), MulDiv(item.cx, units.baseX, 4),
                  MulDiv(item.cy, units.baseY, 8));
}

// "MS UI Gothic" is not on Linux; IPAPGothic (fonts-ipafont-gothic, which
// the set-up installs) is the nearest in metrics. Pango finds it by that
// name in every locale; where it is missing Pango falls back to its default
// sans-serif face.
std::string StandInFace(const std::u16string& face)
{
    const std::string name = ToWx(face).ToStdString();
    if (name == "MS UI Gothic" || name == "MS Shell Dlg" || name == "MS Shell Dlg 2")
        return "IPAPGothic";
    return name;
}

int NeededWidth(wxWindow* control, const std::u16string& text, bool pushButton)
{
    if (text.empty())
        return 0;
    if (pushButton)
        return control->GetTextExtent(ToWx(text)).x;
    return control->GetBestSize().x;
}

std::vector<DialogTemplate> LanguageVariants(const DialogTemplate& shown, const void* shownData, LPCWSTR name)
{
    std::vector<DialogTemplate> variants(1, shown);
    const ResourceId dialogType = ResourceId::From(RT_DIALOG);
    const ResourceId dialogName = ResourceId::From(name);
    for (const ResourceEntry& entry : ModuleResources()) {
        DialogTemplate other;
        if (entry.type == dialogType && entry.name == dialogName && entry.data != shownData &&
            other.Parse(entry.data, entry.size) && other.items.size() == shown.items.size())
            variants.push_back(other);
    }
    return variants;
}

void FitTexts(wxWindow* dialog, const std::vector<wxWindow*>& controls, const std::vector<bool>& pushButtons,
              const std::vector<DialogTemplate>& variants, TemplateUnits& units)
{
    const DialogTemplate& shown = variants.front();
    // What a control needs beside its text (a check box's indicator).
    std::vector<int> frame(controls.size(), 0);
    for (size_t i = 0; i < controls.size(); ++i) {
        const std::u16string& text = shown.items[i].text;
        if (!text.empty() && !pushButtons[i])
            frame[i] = NeededWidth(controls[i], text, false) - controls[i]->GetTextExtent(ToWx(text)).x;
    }
    // The texts of the other languages count too, so that the dialog keeps
    // one size in every language. Bounded: a text that no width holds
    // (an empty control) must not grow the dialog for ever.
    for (int attempt = 0; attempt < 64; ++attempt) {
        bool fits = true;
        for (const DialogTemplate& variant : variants)
            for (size_t i = 0; i < variant.items.size() && i < controls.size(); ++i) {
                const DialogItem& item = variant.items[i];
                if (item.text.empty())
                    continue;
                const int need = dialog->GetTextExtent(ToWx(item.text)).x + frame[i];
                if (need > PixelRect(item, units).width)
                    fits = false;
            }
        if (fits)
            break;
        ++units.baseX;
    }
}

void PlaceControls(wxDialog* dialog, const DialogTemplate& shown, const std::vector<wxWindow*>& controls,
                   const TemplateUnits& units)
{
    for (size_t i = 0; i < controls.size(); ++i) {
        wxRect rect = PixelRect(shown.items[i], units);
        // A control below the toolkit's least height for it (a GTK check box
        // wants its indicator's) gets that height, centred on its row.
        wxWindow* window = controls[i];
        const int least = window->GetBestSize().y;
        if (!dynamic_cast<wxStaticLine*>(window) && least > rect.height) {
            rect.y -= (least - rect.height) / 2;
            rect.height = least;
        }
        window->SetSize(rect);
    }
    dialog->SetClientSize(MulDiv(shown.cx, units.baseX, 4), MulDiv(shown.cy, units.baseY, 8));
    // At the template's position, as Windows places it; the framework
    // centres it after WM_INITDIALOG.
    dialog->Move(MulDiv(shown.x, units.baseX, 4), MulDiv(shown.y, units.baseY, 8));
}

} // namespace afx_posix

// The template's layout above already made every text fit, in every language
// of the template, when the dialog was made.
void AfxFitDialogTexts(HWND) {}

// GTK draws the focus of its check buttons itself, apart from the text.
bool AfxDrawCheckBoxFocus(HWND, UINT, LPARAM)
{
    return false;
}
