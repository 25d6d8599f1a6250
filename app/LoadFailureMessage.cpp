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
    // One reason per cause: the reads that failed alike (a Wine that could
    // not be had fails all three) are named together, their reason once.
    bool told[kSettingsReadCount] = {};
    for (int read = 0; read < kSettingsReadCount; ++read) {
        const SettingsRead which = SettingsRead(read);
        if (!outcome.Failed(which) || told[read])
            continue;
        const DWORD error = outcome.GetError(which);
        const WideText reason = FailureReasonText(error, HiveOf(which), kReading, registryInWinePrefix);
        text += TEXT("\n");
        for (int alike = read; alike < kSettingsReadCount; ++alike) {
            const SettingsRead other = SettingsRead(alike);
            if (outcome.Failed(other) && !told[alike] &&
                FailureReasonText(outcome.GetError(other), HiveOf(other), kReading, registryInWinePrefix) == reason) {
                told[alike] = true;
                text += TEXT("\n");
                text += LoadedString(kReadIds[alike]);
            }
        }
        text += TEXT("\n");
        text += reason;
    }
    m_strText = CCharacters(text.c_str());
}
