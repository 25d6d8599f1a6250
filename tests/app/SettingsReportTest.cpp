// CSettingsReport: the dialog's reads told in full, and what a set plans on
// them: only what differs, in Apply's order, and the state foreseen after.
#include "app/SettingsReport.h"

#include "tests/support/OfficeKeys.h"
#include "tests/support/Outcomes.h"
#include "tests/support/TempPrefix.h"
#include "utility/Registry.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CRegistry;
using TestSupport::kAddInKey;
using TestSupport::kAnimationKey;
using TestSupport::WriteDword;

// Marks an absent value in calls to Report, so it has to differ from the real values passed there:
// 0, 1, 3 and 0xFFFFFFFF.
const DWORD kNoValue = 0xDEADBEEF;

// A report as Load and the two reads make it from the registry's facts
// (kNoValue: no machine-wide "LoadBehavior").
CSettingsReport Report(bool animationsDisabled, DWORD machineWide, bool perUser)
{
    CSettingsReport report;
    report.m_bMachineWideValue = machineWide != kNoValue;
    // The marker itself never gets into a report. Absent and stored 0 both leave 0 here, so
    // m_bMachineWideValue alone tells them apart.
    report.m_dwMachineWideValue = report.m_bMachineWideValue ? machineWide : 0;
    report.m_bPerUserRegistration = perUser;
    // Exactly 3 counts as enabled for all users; 0 and 0xFFFFFFFF are values too, yet they leave
    // the administrator note visible.
    const bool forAll = machineWide == 3;
    report.m_state.m_bDisableAnimations = animationsDisabled ? 1 : 0;
    report.m_state.m_bEnableAddIn = forAll && !perUser ? 1 : 0;
    // The box is ticked and locked only with a machine-wide 3 and no per-user registration. With 3
    // and a per-user registration it is unticked and usable, while the note is already hidden.
    report.m_state.m_bEnableAddInEnabled = !(forAll && !perUser);
    report.m_state.m_bAdminNoteVisible = !forAll;
    return report;
}

std::string Steps(const CSettingsPlan& plan)
{
    // Indexed by SettingsStep, so the words must stand in the order of its values. A step added
    // without a word leaves a null pointer here, which Steps would then turn into a std::string.
    static const char* const kNames[kSettingsStepCount] = {"animation", "machine", "removal"};
    std::string text;
    for (SettingsStep step : plan.m_steps)
        text += (text.empty() ? "" : " ") + std::string(kNames[step]);
    return text.empty() ? "none" : text;
}

CSettingsRequest Request(const char* animations, bool addIn)
{
    CSettingsRequest request;
    // nullptr means the animation setting is not asked for; "yes" disables animations and any
    // other text, such as "no", turns them back on.
    request.m_bSetAnimations = animations != nullptr;
    request.m_bDisableAnimations = animations && std::string(animations) == "yes";
    request.m_bEnableAddIn = addIn;
    return request;
}

// The step words are compared with the text from Steps, so their order counts as well as their
// presence.
struct PlanRow {
    const char* name;
    CSettingsReport before;
    CSettingsRequest request;
    const char* steps;
    CSettingsReport expected;
};

} // namespace

TEST(SettingsPlan, ChangesOnlyWhatDiffersInApplysOrder)
{
    // A machine-wide 0 with a per-user registration needs both steps, "machine removal"; when 3 is
    // already stored, only "removal" is left. Both end in the same report.
    const PlanRow rows[] = {
        {"fresh registry, both asked", Report(false, kNoValue, false), Request("yes", true), "animation machine",
         Report(true, 3, false)},
        {"already so", Report(true, 3, false), Request("yes", true), "none", Report(true, 3, false)},
        {"animations only, already off", Report(false, kNoValue, false), Request("no", false), "none",
         Report(false, kNoValue, false)},
        {"animations back on", Report(true, 3, false), Request("no", false), "animation", Report(false, 3, false)},
        {"per-user registration beside the machine-wide 3", Report(false, 3, true), Request(nullptr, true),
         "removal", Report(false, 3, false)},
        {"per-user registration, machine-wide 0", Report(false, 0, true), Request(nullptr, true), "machine removal",
         Report(false, 3, false)},
        {"machine-wide text value (read as 0xFFFFFFFF)", Report(true, 0xFFFFFFFF, false), Request(nullptr, true),
         "machine", Report(true, 3, false)},
        {"add-in not asked for leaves a per-user registration", Report(false, kNoValue, true), Request("yes", false),
         "animation", Report(true, kNoValue, true)},
    };
    for (const PlanRow& row : rows) {
        SCOPED_TRACE(row.name);
        const CSettingsPlan plan = PlanSettings(row.before, row.request);
        EXPECT_EQ(Steps(plan), row.steps);
        EXPECT_TRUE(plan.m_expected == row.expected);
        // The record for Apply runs exactly those steps: the animation box
        // "enabled" only to write it, the add-in box ticked only to change.
        const bool animation = Steps(plan).find("animation") != std::string::npos;
        EXPECT_EQ(plan.m_state.m_bDisableAnimationsEnabled, animation);
        const bool addIn = Steps(plan).find("machine") != std::string::npos ||
                           Steps(plan).find("removal") != std::string::npos;
        EXPECT_EQ(plan.m_state.m_bEnableAddIn != 0, addIn);
        if (addIn) {
            EXPECT_TRUE(plan.m_state.m_bEnableAddInEnabled);
            // The note is the one from before the change, not the foreseen one: on the fresh
            // registry it is still visible here, though hidden in the expected report.
            EXPECT_EQ(plan.m_state.m_bAdminNoteVisible, row.before.AdminNoteVisible());
        }
    }
}

TEST(SettingsReport, DiffersInEachFactItTells)
{
    const CSettingsReport base = Report(false, kNoValue, false);
    EXPECT_TRUE(base == Report(false, kNoValue, false));
    EXPECT_TRUE(base != Report(true, kNoValue, false));
    EXPECT_TRUE(base != Report(false, 0, false));
    // Neither 0 nor 1 enables the add-in, so the dialog state is equal and only the stored number
    // differs.
    EXPECT_TRUE(Report(false, 0, false) != Report(false, 1, false));
    EXPECT_TRUE(base != Report(false, kNoValue, true));
}

namespace {

class SettingsReportRead : public TestSupport::TempPrefixTest {
protected:
    SettingsReportRead()
    {
        // The machine side needs only the add-in key, because the test writes the animation value
        // for the user alone.
        AlsoRemoved(HKEY_CURRENT_USER, kAnimationKey);
        AlsoRemoved(HKEY_CURRENT_USER, kAddInKey);
        AlsoRemoved(HKEY_LOCAL_MACHINE, kAddInKey);
    }
};

} // namespace

TEST_F(SettingsReportRead, TellsTheFactsLoadDoesNotKeep)
{
    CSettingsReport report;
    EXPECT_EQ(TestSupport::Describe(ReadSettingsReport(report)), "animation=ok peruser=ok machine=ok");
    EXPECT_TRUE(report == Report(false, kNoValue, false));

    // The first argument picks the hive: 4 writes to the user's, 1 to the machine's. The stored 2,
    // not 1, must also read as disabled.
    WriteDword(4, kAnimationKey, TEXT("DisableAnimations"), 2);
    WriteDword(1, kAddInKey, TEXT("LoadBehavior"), 0);
    WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 2);
    // The same report is filled again, so what the first read left in it has to be replaced.
    EXPECT_EQ(TestSupport::Describe(ReadSettingsReport(report)), "animation=ok peruser=ok machine=ok");
    EXPECT_TRUE(report.AnimationsDisabled());
    EXPECT_TRUE(report.m_bMachineWideValue);
    EXPECT_EQ(report.m_dwMachineWideValue, 0u);
    EXPECT_TRUE(report.m_bPerUserRegistration) << "hidden in Load's state while the add-in is not for all users";
    EXPECT_FALSE(report.EnabledForAllUsers());
    EXPECT_TRUE(report.m_state.m_bDisableAnimationsEnabled);
}
