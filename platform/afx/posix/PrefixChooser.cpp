// A wxDialog with a list and two buttons. Return presses the default button
// wherever the focus is; Escape and the close box end it with wxID_CANCEL.
#include "platform/afx/posix/PrefixChooser.h"
#include "platform/afx/posix/Resources.h"
#include "platform/afx/posix/StartMessage.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace afx_posix {

namespace {

// Asks in a modal window which of several prefixes to use. ChoosePrefix selects the texts by
// language, lists the prefixes in the caller's order and returns the position of the line taken,
// which therefore indexes the caller's vector directly. Texts are held as UTF-8 and pass through
// Utf8 on their way to the toolkit.
struct ChooserTexts {
    const char* titleAfterCaption;
    const char* question;
    const char* take;
    const char* cancel;
};

const ChooserTexts kEnglish = {
    " - Wine prefix",
    "Microsoft Office is installed in several Wine prefixes.\nChoose the one whose settings to change:",
    "&Choose",
    "Cancel",
};
const ChooserTexts kJapanese = {
    u8" - Wine プレフィックス",
    u8"Microsoft Office は複数の Wine プレフィックスにインストールされています。\n"
    u8"設定を変更するプレフィックスを選んでください:",
    u8"選択(&C)",
    u8"キャンセル",
};

// Names the encoding outright, since wxString's plain conversion from char* follows the current
// locale.
wxString Utf8(const std::string& text)
{
    return wxString::FromUTF8(text.c_str());
}

} // namespace

// Expects at least one prefix, as the first line is selected before the window opens.
int ChoosePrefix(const std::vector<posix_registry::FoundPrefix>& prefixes)
{
    const ChooserTexts& texts = UserInterfaceLanguage() == 1041 ? kJapanese : kEnglish;
    wxDialog dialog(nullptr, wxID_ANY, Utf8(std::string(ProgramCaption()) + texts.titleAfterCaption),
                    wxDefaultPosition, wxDefaultSize,
                    wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    wxArrayString lines;
    for (const posix_registry::FoundPrefix& prefix : prefixes)
        lines.Add(Utf8(prefix.frontEnd + ": " + prefix.name + "  (" + prefix.folder + ")"));
    // The controls are made with new but belong to the dialog, which destroys them with itself; do
    // not delete them here.
    auto* list = new wxListBox(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, lines, wxLB_SINGLE);
    list->SetSelection(0);
    list->Bind(wxEVT_LISTBOX_DCLICK, [&dialog](wxCommandEvent&) { dialog.EndModal(wxID_OK); });

    // With the standard ids wxID_OK and wxID_CANCEL, wxDialog ends the modal loop by itself, so
    // neither button needs a handler.
    auto* take = new wxButton(&dialog, wxID_OK, Utf8(texts.take));
    auto* cancel = new wxButton(&dialog, wxID_CANCEL, Utf8(texts.cancel));
    take->SetDefault();
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(take, 0, wxRIGHT, 6);
    buttons->Add(cancel);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(&dialog, wxID_ANY, Utf8(texts.question)), 0, wxALL, 10);
    column->Add(list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    column->Add(buttons, 0, wxEXPAND | wxALL, 10);
    dialog.SetSizerAndFit(column);
    list->SetFocus();

    // Taken before the window opens, as the answer to fall back on if the list reports no
    // selection after wxID_OK.
    const int index = list->GetSelection();
    if (dialog.ShowModal() != wxID_OK)
        return -1;
    const int chosen = list->GetSelection();
    return chosen == wxNOT_FOUND ? index : chosen;
}

} // namespace afx_posix
