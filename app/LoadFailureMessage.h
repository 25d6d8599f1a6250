// CLoadFailureMessage: what the program says in place of its dialog when the
// settings could not be read.
#pragma once

#include "app/OfficeSettings.h"
#include "utility/Characters.h"

// Built from Load's outcome with the string table in the user interface
// language: an opening line, then for each read that failed what could not
// be read and why.
class CLoadFailureMessage {
public:
    CLoadFailureMessage(const CLoadOutcome& outcome, bool registryInWinePrefix);

    const DravoPlatform::Utility::CCharacters& GetText() const { return m_strText; }
    const DravoPlatform::Utility::CCharacters& GetCaption() const { return m_strCaption; }

private:
    DravoPlatform::Utility::CCharacters m_strText;
    DravoPlatform::Utility::CCharacters m_strCaption;
};
