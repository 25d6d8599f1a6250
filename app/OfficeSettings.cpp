// COfficeSettings: the program's own decision logic over CRegistry.
#include "app/OfficeSettings.h"
#include "app/OfficeKeys.h"

#include "utility/Registry.h"

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CError;
using DravoPlatform::Utility::CRegistry;

using namespace OfficeKeys;

CLoadOutcome COfficeSettings::Load(CSettingsState& state)
{
    CLoadOutcome outcome;
    const CCharacters none(TEXT(""));
    {
        CRegistry animation(kCurrentUser, CCharacters(kAnimationKey), kDefaultView);
        state.m_bDisableAnimations =
            animation.Get(none, CCharacters(kDisableAnimations), false) ? 1 : 0;
        outcome.Note(kAnimationRead, GetLastError());
    }
    CRegistry perUser(kCurrentUser, CCharacters(kAddInKey), kDefaultView);
    CRegistry machineWide(kLocalMachine, CCharacters(kAddInKey), kDefaultView);

    const bool perUserRegistration = perUser.Exist(none, CCharacters(kLoadBehavior));
    outcome.Note(kPerUserRead, GetLastError());
    bool enabledForAllUsers = false;
    const bool machineWideValue = machineWide.Exist(none, CCharacters(kLoadBehavior));
    outcome.Note(kMachineWideRead, GetLastError());
    if (machineWideValue) {
        enabledForAllUsers =
            machineWide.Get(none, CCharacters(kLoadBehavior), kLoadForAllUsers) == kLoadForAllUsers;
        outcome.Note(kMachineWideRead, GetLastError());
    }

    const bool checkedAndFixed = enabledForAllUsers && !perUserRegistration;
    state.m_bEnableAddIn = checkedAndFixed ? 1 : 0;
    state.m_bEnableAddInEnabled = !checkedAndFixed;
    state.m_bAdminNoteVisible = !enabledForAllUsers;
    return outcome;
}

void CLoadOutcome::Fail(SettingsRead read, DWORD error)
{
    m_bFailed[read] = true;
    m_dwErrors[read] = error;
}

void CLoadOutcome::Note(SettingsRead read, DWORD error)
{
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
        Fail(read, error);
}

bool CLoadOutcome::IsFailure() const
{
    for (bool failed : m_bFailed)
        if (failed)
            return true;
    return false;
}

void CApplyOutcome::Fail(SettingsStep step, DWORD error)
{
    m_bFailed[step] = true;
    m_dwErrors[step] = error;
}

bool CApplyOutcome::IsFailure() const
{
    return GetFirstFailure() != kSettingsStepCount;
}

bool CApplyOutcome::SavedAny() const
{
    for (bool saved : m_bSaved)
        if (saved)
            return true;
    return false;
}

SettingsStep CApplyOutcome::GetFirstFailure() const
{
    for (int step = 0; step < kSettingsStepCount; ++step)
        if (m_bFailed[step])
            return SettingsStep(step);
    return kSettingsStepCount;
}

namespace {

// Records a failed step with the error CRegistry left for it.
void Check(const CError& result, SettingsStep step, CApplyOutcome& outcome)
{
    if (result.IsFailure())
        outcome.Fail(step, GetLastError());
    else
        outcome.Save(step);
}

} // namespace

CApplyOutcome COfficeSettings::Apply(const CSettingsState& state, DWORD (*machineSaveCheck)())
{
    CApplyOutcome outcome;
    const CCharacters none(TEXT(""));
    if (state.m_bDisableAnimationsEnabled) {
        CRegistry animation(kCurrentUser, CCharacters(kAnimationKey), kDefaultView);
        Check(animation.Set(none, CCharacters(kDisableAnimations), state.m_bDisableAnimations != 0),
              kAnimationStep, outcome);
    }
    if (state.m_bEnableAddInEnabled && state.m_bEnableAddIn != 0) {
        CRegistry perUser(kCurrentUser, CCharacters(kAddInKey), kDefaultView);
        CRegistry machineWide(kLocalMachine, CCharacters(kAddInKey), kDefaultView);
        bool enabledForAllUsers = true;
        if (state.m_bAdminNoteVisible) {
            // The machine-wide value first: the user's own registration goes
            // only once the add-in is registered for everyone, so a write
            // that fails (no right to the machine's hive) loses nothing.
            const CError written = machineWide.Set(none, CCharacters(kLoadBehavior), kLoadForAllUsers);
            Check(written, kMachineWideStep, outcome);
            enabledForAllUsers = !written.IsFailure() ||
                                 (machineWide.Exist(none, CCharacters(kLoadBehavior)) &&
                                  machineWide.Get(none, CCharacters(kLoadBehavior), DWORD(0)) ==
                                      kLoadForAllUsers);
        }
        // Tested afresh: the registry may have changed since Load.
        const bool registeredForTheUser = perUser.Exist(none, CCharacters(kLoadBehavior));
        if (!enabledForAllUsers && registeredForTheUser)
            outcome.KeepPerUserRegistration();
        if (enabledForAllUsers && registeredForTheUser) {
            const DWORD held = machineSaveCheck ? machineSaveCheck() : DWORD(ERROR_SUCCESS);
            if (held != ERROR_SUCCESS)
                outcome.Fail(kPerUserRemovalStep, held);
            else
                Check(perUser.Delete(none, none), kPerUserRemovalStep, outcome);
        }
    }
    return outcome;
}
