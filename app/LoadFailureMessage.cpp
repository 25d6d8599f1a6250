// CLoadFailureMessage: the texts of a failed read from the string table.
#include "app/LoadFailureMessage.h"

#include "app/FailureReason.h"
#include "app/res/resource.h"

using DravoPlatform::Utility::CCharacters;

namespace {

const UINT kReadIds[kSettingsReadCount] = {IDS_READ_ANIMATION, IDS_READ_PER_USER, IDS_READ_MACHINE_WIDE};

RegistryHive HiveOf(SettingsRead read)
{
    return read == kMachineWideRead ? kMachineHive : kUserHive;
}

} // namespace

CLoadFailureMessage::CLoadFailureMessage(const CLoadOutcome& outcome, bool registryInWinePrefix)
    : m_strCaption(LoadedString(IDS_SAVE_FAILED_CAPTION).c_str())
{
    WideText text = LoadedString(IDS_LOAD_FAILED_INTRO);
    for (int read = 0; read < kSettingsReadCount; ++read) {
        const SettingsRead which = SettingsRead(read);
        if (!outcome.Failed(which))
            continue;
        text += TEXT("\n\n");
        text += LoadedString(kReadIds[read]);
        text += TEXT("\n");
        text += FailureReasonText(outcome.GetError(which), HiveOf(which), kReading, registryInWinePrefix);
    }
    m_strText = CCharacters(text.c_str());
}
