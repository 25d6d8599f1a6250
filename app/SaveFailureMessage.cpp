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

// What was not saved for a step that failed: the machine-wide step says
// whether the user's own registration still stands in for it.
WideText StepText(const CApplyOutcome& outcome, SettingsStep step)
{
    WideText text = LoadedString(kStepIds[step]);
    if (step == kMachineWideStep && outcome.PerUserRegistrationKept())
        text += TEXT(" ") + LoadedString(IDS_STEP_PER_USER_KEPT);
    return text;
}

} // namespace

UINT CSaveFailureMessage::ReasonId(SettingsStep step, DWORD error, bool registryInWinePrefix)
{
    return FailureReasonId(error, HiveOf(step), kWriting, registryInWinePrefix);
}

CSaveFailureMessage::CSaveFailureMessage(const CApplyOutcome& outcome, bool registryInWinePrefix)
    : m_strCaption(LoadedString(IDS_SAVE_FAILED_CAPTION).c_str())
{
    // "Not all" only where something was saved.
    WideText text = LoadedString(outcome.SavedAny() ? IDS_SAVE_FAILED_INTRO : IDS_SAVE_NOTHING_SAVED_INTRO);
    // One reason per cause: the steps that failed alike (a Wine that could
    // not be had, a prefix folder that cannot be written) are named
    // together, their reason once.
    WideText reasons[kSettingsStepCount];
    for (int step = 0; step < kSettingsStepCount; ++step)
        if (outcome.Failed(SettingsStep(step)))
            reasons[step] = FailureReasonText(outcome.GetError(SettingsStep(step)), HiveOf(SettingsStep(step)),
                                              kWriting, registryInWinePrefix);
    bool told[kSettingsStepCount] = {};
    for (int step = 0; step < kSettingsStepCount; ++step) {
        if (!outcome.Failed(SettingsStep(step)) || told[step])
            continue;
        text += TEXT("\n");
        for (int alike = step; alike < kSettingsStepCount; ++alike) {
            if (outcome.Failed(SettingsStep(alike)) && !told[alike] && reasons[alike] == reasons[step]) {
                told[alike] = true;
                text += TEXT("\n");
                text += StepText(outcome, SettingsStep(alike));
            }
        }
        text += TEXT("\n");
        text += reasons[step];
    }
    text += TEXT("\n\n");
    text += LoadedString(IDS_SAVE_FAILED_RETRY);
    m_strText = CCharacters(text.c_str());
}
