// CSettingsReport: the dialog's reads told in full, and the plan of a set.
#include "app/SettingsReport.h"
#include "app/OfficeKeys.h"

#include "utility/Registry.h"

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CRegistry;

using namespace OfficeKeys;

bool CSettingsReport::operator==(const CSettingsReport& other) const
{
    return m_state.m_bDisableAnimations == other.m_state.m_bDisableAnimations &&
           m_state.m_bEnableAddIn == other.m_state.m_bEnableAddIn &&
           m_state.m_bEnableAddInEnabled == other.m_state.m_bEnableAddInEnabled &&
           m_state.m_bAdminNoteVisible == other.m_state.m_bAdminNoteVisible &&
           m_bMachineWideValue == other.m_bMachineWideValue &&
           (!m_bMachineWideValue || m_dwMachineWideValue == other.m_dwMachineWideValue) &&
           m_bPerUserRegistration == other.m_bPerUserRegistration;
}

CLoadOutcome ReadSettingsReport(CSettingsReport& report)
{
    report = CSettingsReport();
    report.m_state.m_bDisableAnimationsEnabled = true; // as the dialog creates its box
    CLoadOutcome outcome = COfficeSettings().Load(report.m_state);
    const CCharacters none(TEXT(""));
    CRegistry perUser(kCurrentUser, CCharacters(kAddInKey), kDefaultView);
    CRegistry machineWide(kLocalMachine, CCharacters(kAddInKey), kDefaultView);
    report.m_bPerUserRegistration = perUser.Exist(none, CCharacters(kLoadBehavior));
    outcome.Note(kPerUserRead, GetLastError());
    report.m_bMachineWideValue = machineWide.Exist(none, CCharacters(kLoadBehavior));
    outcome.Note(kMachineWideRead, GetLastError());
    if (report.m_bMachineWideValue) {
        report.m_dwMachineWideValue = machineWide.Get(none, CCharacters(kLoadBehavior), kLoadForAllUsers);
        outcome.Note(kMachineWideRead, GetLastError());
    }
    return outcome;
}

CSettingsPlan PlanSettings(const CSettingsReport& before, const CSettingsRequest& request)
{
    CSettingsPlan plan;
    plan.m_state = before.m_state;
    plan.m_expected = before;
    const int wanted = request.m_bDisableAnimations ? 1 : 0;
    // A stored 2 shows as checked as 1 does: that is no change to make.
    plan.m_state.m_bDisableAnimationsEnabled = request.m_bSetAnimations && before.AnimationsDisabled() != (wanted != 0);
    if (plan.m_state.m_bDisableAnimationsEnabled) {
        plan.m_state.m_bDisableAnimations = wanted;
        plan.m_expected.m_state.m_bDisableAnimations = wanted;
        plan.m_steps.push_back(kAnimationStep);
    }
    // A box that is checked and disabled is the add-in enabled for all
    // users with no registration of the user's own: nothing to do.
    const bool tick = request.m_bEnableAddIn && before.m_state.m_bEnableAddInEnabled;
    plan.m_state.m_bEnableAddIn = tick ? 1 : 0;
    if (tick) {
        if (before.m_state.m_bAdminNoteVisible) {
            plan.m_steps.push_back(kMachineWideStep);
            plan.m_expected.m_bMachineWideValue = true;
            plan.m_expected.m_dwMachineWideValue = kLoadForAllUsers;
        }
        if (before.m_bPerUserRegistration) {
            plan.m_steps.push_back(kPerUserRemovalStep);
            plan.m_expected.m_bPerUserRegistration = false;
        }
        // As Load would then find it: checked, fixed, no note.
        plan.m_expected.m_state.m_bEnableAddIn = 1;
        plan.m_expected.m_state.m_bEnableAddInEnabled = false;
        plan.m_expected.m_state.m_bAdminNoteVisible = false;
    }
    return plan;
}
