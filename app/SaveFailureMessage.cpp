// CSaveFailureMessage: the texts of a failed save from the string table.
#include "app/SaveFailureMessage.h"

#include "app/FailureReason.h"
#include "app/res/resource.h"

using DravoPlatform::Utility::CCharacters;

namespace {

const UINT kStepIds[kSettingsStepCount] = {IDS_STEP_ANIMATION, IDS_STEP_MACHINE_WIDE,
                                           IDS_STEP_PER_USER_REMOVAL};

// Only the machine-wide value lives in the machine's hive (system.reg); the
// other steps write the user's own (user.reg).
RegistryHive HiveOf(SettingsStep step)
{
    return step == kMachineWideStep ? kMachineHive : kUserHive;
}

} // namespace

UINT CSaveFailureMessage::ReasonId(SettingsStep step, DWORD error, bool registryInWinePrefix)
{
    return FailureReasonId(error, HiveOf(step), kWriting, registryInWinePrefix);
}

CSaveFailureMessage::CSaveFailureMessage(const CApplyOutcome& outcome, bool registryInWinePrefix)
    : m_strCaption(LoadedString(IDS_SAVE_FAILED_CAPTION).c_str())
{
    WideText text = LoadedString(IDS_SAVE_FAILED_INTRO);
    for (int step = 0; step < kSettingsStepCount; ++step) {
        const SettingsStep which = SettingsStep(step);
        if (!outcome.Failed(which))
            continue;
        text += TEXT("\n\n");
        text += LoadedString(kStepIds[step]);
        text += TEXT("\n");
        text += FailureReasonText(outcome.GetError(which), HiveOf(which), kWriting, registryInWinePrefix);
    }
    m_strText = CCharacters(text.c_str());
}
