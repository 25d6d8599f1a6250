// CSettingsReport: the state of both settings as the command line tells it,
// read as the dialog reads it; the changes a request makes of it.
#pragma once

#include "app/OfficeSettings.h"

#include <vector>

// What the dialog would show, and the facts behind it: the state Load gave
// (with m_bDisableAnimationsEnabled true, as the dialog makes its box), the
// machine-wide "LoadBehavior" and whether a per-user registration exists.
struct CSettingsReport {
    CSettingsState m_state;
    bool m_bMachineWideValue = false;  // "LoadBehavior" exists for all users
    DWORD m_dwMachineWideValue = 0;    // its number (0xFFFFFFFF: not a DWORD), when it exists
    bool m_bPerUserRegistration = false;

    bool AnimationsDisabled() const { return m_state.m_bDisableAnimations != 0; }
    // Load's own fact: "LoadBehavior" is 3 for all users.
    bool EnabledForAllUsers() const { return !m_state.m_bAdminNoteVisible; }
    bool AdminNoteVisible() const { return m_state.m_bAdminNoteVisible; }

    bool operator==(const CSettingsReport& other) const;
    bool operator!=(const CSettingsReport& other) const { return !(*this == other); }
};

// Load, then the two facts it does not keep, with the same reads. A report
// whose outcome holds a failure is not the registry's.
CLoadOutcome ReadSettingsReport(CSettingsReport& report);

// What a `set` asks for: the dialog's two actions.
struct CSettingsRequest {
    bool m_bSetAnimations = false;     // --disable-animations given
    bool m_bDisableAnimations = false; // its yes or no
    bool m_bEnableAddIn = false;       // --enable-addin: the add-in box ticked
};

// What the dialog's OK would do for the request on the state read, only
// where the state differs from what is asked: the record for Apply (the
// animation box "enabled" only when its value must change, the add-in box
// ticked only when it is not already checked and fixed), the steps Apply
// will run, in its order, and the report the registry should give after
// them.
struct CSettingsPlan {
    CSettingsState m_state;
    std::vector<SettingsStep> m_steps;
    CSettingsReport m_expected;
};
CSettingsPlan PlanSettings(const CSettingsReport& before, const CSettingsRequest& request);
