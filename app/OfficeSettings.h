// COfficeSettings: maps the dialog's two check boxes to the Office registry
// values and back; CSettingsState: the dialog state it reads and writes.
#pragma once

// One record per dialog, owned by the caller.
struct CSettingsState {
    int m_bDisableAnimations = 0;           // check of control 1000
    int m_bEnableAddIn = 0;                 // check of control 1001
    bool m_bDisableAnimationsEnabled = true; // control 1000 accepts input (always)
    bool m_bEnableAddInEnabled = true;       // control 1001 accepts input
    bool m_bAdminNoteVisible = false;        // note 1002 "* Need Adnimistrator" shown
};

// Keeps nothing between calls and reports nothing: read failures fold into
// the defaults, write failures are dropped, so the next Load shows what the
// registry really holds.
class COfficeSettings {
public:
    // Sets both checks, the add-in box's enabled state and the note; leaves
    // m_bDisableAnimationsEnabled as the caller set it.
    void Load(CSettingsState& state);
    // Writes "DisableAnimations" and, when the add-in box is enabled and
    // checked, removes the per-user add-in key and enables the add-in for all
    // users.
    void Apply(const CSettingsState& state);
};
