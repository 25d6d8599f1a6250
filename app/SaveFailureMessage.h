// CSaveFailureMessage: what the dialog tells the user after a failed save.
#pragma once

#include "app/OfficeSettings.h"
#include "utility/Characters.h"

// Built from Apply's outcome with the string table in the user interface
// language: an opening line, then for each step that failed what was not
// saved and why, in plain words. The reason for a denied write names the
// prefix's file in the Linux build and administrator rights in the Windows
// one (registryInWinePrefix, AfxRegistryInWinePrefix for the program).
class CSaveFailureMessage {
public:
    CSaveFailureMessage(const CApplyOutcome& outcome, bool registryInWinePrefix);

    const DravoPlatform::Utility::CCharacters& GetText() const { return m_strText; }
    const DravoPlatform::Utility::CCharacters& GetCaption() const { return m_strCaption; }

    // The string id of the reason for a step that failed with a Win32 error.
    static UINT ReasonId(SettingsStep step, DWORD error, bool registryInWinePrefix);

private:
    DravoPlatform::Utility::CCharacters m_strText;
    DravoPlatform::Utility::CCharacters m_strCaption;
};
