// COfficeSettings: the program's own decision logic over CRegistry.
#include "app/OfficeSettings.h"

#include "utility/Registry.h"

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CRegistry;

namespace {

const int kLocalMachine = 1;
const int kCurrentUser = 4;
const int kDefaultView = 0;
const DWORD kLoadForAllUsers = 3;

const WCHAR kAnimationKey[] = TEXT("Software\\Microsoft\\Office\\15.0\\Common\\Graphics");
const WCHAR kAddInKey[] =
    TEXT("Software\\Microsoft\\Office\\Excel\\Addins\\MarbrookOfficePlugIn.DravoAddIn");
const WCHAR kDisableAnimations[] = TEXT("DisableAnimations");
const WCHAR kLoadBehavior[] = TEXT("LoadBehavior");

} // namespace

void COfficeSettings::Load(CSettingsState& state)
{
    const CCharacters none(TEXT(""));
    {
        CRegistry animation(kCurrentUser, CCharacters(kAnimationKey), kDefaultView);
        state.m_bDisableAnimations =
            animation.Get(none, CCharacters(kDisableAnimations), false) ? 1 : 0;
    }
    CRegistry perUser(kCurrentUser, CCharacters(kAddInKey), kDefaultView);
    CRegistry machineWide(kLocalMachine, CCharacters(kAddInKey), kDefaultView);

    const bool perUserRegistration = perUser.Exist(none, CCharacters(kLoadBehavior));
    bool enabledForAllUsers = false;
    if (machineWide.Exist(none, CCharacters(kLoadBehavior)))
        enabledForAllUsers =
            machineWide.Get(none, CCharacters(kLoadBehavior), kLoadForAllUsers) == kLoadForAllUsers;

    const bool checkedAndFixed = enabledForAllUsers && !perUserRegistration;
    state.m_bEnableAddIn = checkedAndFixed ? 1 : 0;
    state.m_bEnableAddInEnabled = !checkedAndFixed;
    state.m_bAdminNoteVisible = !enabledForAllUsers;
}

void COfficeSettings::Apply(const CSettingsState& state)
{
    const CCharacters none(TEXT(""));
    if (state.m_bDisableAnimationsEnabled) {
        CRegistry animation(kCurrentUser, CCharacters(kAnimationKey), kDefaultView);
        animation.Set(none, CCharacters(kDisableAnimations), state.m_bDisableAnimations != 0);
    }
    if (state.m_bEnableAddInEnabled && state.m_bEnableAddIn != 0) {
        CRegistry perUser(kCurrentUser, CCharacters(kAddInKey), kDefaultView);
        CRegistry machineWide(kLocalMachine, CCharacters(kAddInKey), kDefaultView);
        // Tested afresh: the registry may have changed since Load.
        if (perUser.Exist(none, CCharacters(kLoadBehavior)))
            perUser.Delete(none, none);
        if (state.m_bAdminNoteVisible)
            machineWide.Set(none, CCharacters(kLoadBehavior), kLoadForAllUsers);
    }
}
