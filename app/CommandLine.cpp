// The command line: each registry read as the dialog reads it, the plan of
// a set against it, Apply with the dialog's order and guards for what
// differs, and the answer as text or JSON.
//
// Map: the texts (help, names of the settings and steps); the answer of one
// registry (CPrefixAnswer) and how it is written; RunCommandLine.
#include "app/CommandLine.h"

#include "app/CommandLineOptions.h"
#include "app/JsonWriter.h"
#include "app/res/resource.h"
#include "platform/afx/Afx.h"

namespace {

const WCHAR kProgram[] = TEXT("quorvex-office-settings");

const WCHAR kHelp[] = TEXT(
    "Usage: quorvex-office-settings [get | set OPTIONS] [--json] [--prefix DIR | --all-prefixes]\n"
    "Without arguments: the dialog.\n"
    "\n"
    "  get                        tell the settings as the dialog would show them\n"
    "  set                        change what differs from the options below\n"
    "    --disable-animations=yes|no\n"
    "                             \"Disable animation of whole Microsoft Office\"\n"
    "    --enable-addin           \"Enable Quorvex\": LoadBehavior 3 for all users,\n"
    "                             then the user's own registration removed\n"
    "    --check                  change nothing; tell what would change\n"
    "  --json                     answer with one JSON object per prefix\n"
    "  --prefix DIR               work on the Wine prefix DIR (else WINEPREFIX, else\n"
    "                             the prefix that holds Office)\n"
    "  --all-prefixes             work on every prefix that holds Office\n"
    "  --detailed-exitcodes       exit with 3 when something changed\n"
    "  --help, --version          print this or the version, and exit\n"
    "\n"
    "Exit status: 0 done, 1 a registry read or write failed, 2 a usage error or no\n"
    "prefix to work on, 3 changed (only with --detailed-exitcodes).\n");

const int kDone = 0;
const int kFailed = 1;
const int kUsage = 2;
const int kChanged = 3;

// The names of the steps in the JSON, and their texts for people.
const WCHAR* const kStepNames[kSettingsStepCount] = {
    TEXT("disable_animations"), TEXT("enable_for_all_users"), TEXT("remove_per_user_registration")};
const UINT kStepMessages[kSettingsStepCount] = {IDS_STEP_ANIMATION, IDS_STEP_MACHINE_WIDE,
                                                IDS_STEP_PER_USER_REMOVAL};
const WCHAR* const kReadNames[kSettingsReadCount] = {
    TEXT("read_disable_animations"), TEXT("read_per_user_registration"), TEXT("read_machine_wide_load_behavior")};
const UINT kReadMessages[kSettingsReadCount] = {IDS_READ_ANIMATION, IDS_READ_PER_USER, IDS_READ_MACHINE_WIDE};

WideText YesNo(bool value)
{
    return value ? TEXT("yes") : TEXT("no");
}

void Print(const WideText& text)
{
    AfxWriteStandardStream(text, false);
}

void PrintError(const WideText& text)
{
    AfxWriteStandardStream(WideText(kProgram) + TEXT(": ") + text + TEXT("\n"), true);
}

int UsageError(const WideText& reason)
{
    PrintError(reason + TEXT("\nTry '") + kProgram + TEXT(" --help'."));
    return kUsage;
}

// One failed read or write: its name in the JSON, the Win32 error, the
// reason in the user interface language, and what it was about.
struct CFailure {
    WideText m_strStep;
    DWORD m_dwError = 0;
    WideText m_strMessage; // what was not read or saved
    WideText m_strReason;
    WideText m_strFile;    // the prefix's hive file (Linux), else empty
};

// What one registry answers: the report before, the one after, what was
// (or would be) changed, what failed.
struct CPrefixAnswer {
    WideText m_strPrefix;
    bool m_bBefore = false; // m_before was read
    bool m_bAfter = false;  // m_after was read (or, with --check, foreseen)
    CSettingsReport m_before;
    CSettingsReport m_after;
    std::vector<SettingsStep> m_changes;
    std::vector<CFailure> m_failures;

    bool Changed() const { return m_bBefore && m_bAfter && m_before != m_after; }
};

WideText HiveFile(const WideText& prefix, RegistryHive hive)
{
    if (prefix.empty() || !AfxRegistryInWinePrefix())
        return WideText();
    return prefix + (hive == kMachineHive ? TEXT("/system.reg") : TEXT("/user.reg"));
}

// One failed read or write, as the answer tells it.
void AddFailure(CPrefixAnswer& answer, LPCWSTR name, DWORD error, UINT message, RegistryHive hive,
                RegistryAccess access)
{
    CFailure failure;
    failure.m_strStep = name;
    failure.m_dwError = error;
    failure.m_strMessage = LoadedString(message);
    failure.m_strReason = FailureReasonText(error, hive, access, AfxRegistryInWinePrefix());
    failure.m_strFile = HiveFile(answer.m_strPrefix, hive);
    answer.m_failures.push_back(failure);
}

void AddReadFailures(const CLoadOutcome& outcome, CPrefixAnswer& answer)
{
    for (int read = 0; read < kSettingsReadCount; ++read) {
        const SettingsRead which = SettingsRead(read);
        if (outcome.Failed(which))
            AddFailure(answer, kReadNames[read], outcome.GetError(which), kReadMessages[read],
                       which == kMachineWideRead ? kMachineHive : kUserHive, kReading);
    }
}

void AddWriteFailures(const CApplyOutcome& outcome, CPrefixAnswer& answer)
{
    for (int step = 0; step < kSettingsStepCount; ++step) {
        const SettingsStep which = SettingsStep(step);
        if (outcome.Failed(which))
            AddFailure(answer, kStepNames[step], outcome.GetError(which), kStepMessages[step],
                       which == kMachineWideStep ? kMachineHive : kUserHive, kWriting);
    }
}

// The work on the registry chosen now.
CPrefixAnswer Answer(const CCommandLineOptions& options, const WideText& prefix)
{
    CPrefixAnswer answer;
    answer.m_strPrefix = prefix;
    const CLoadOutcome read = ReadSettingsReport(answer.m_before);
    if (read.IsFailure()) {
        // A state built from a failed read is not the registry's: nothing
        // is written over it, as the dialog is not shown on it.
        AddReadFailures(read, answer);
        return answer;
    }
    answer.m_bBefore = true;
    if (options.m_command == CCommandLineOptions::kGet) {
        answer.m_after = answer.m_before;
        answer.m_bAfter = true;
        return answer;
    }
    const CSettingsPlan plan = PlanSettings(answer.m_before, options.m_request);
    answer.m_changes = plan.m_steps;
    if (options.m_bCheck || plan.m_steps.empty()) {
        answer.m_after = plan.m_expected;
        answer.m_bAfter = true;
        return answer;
    }
    AddWriteFailures(COfficeSettings().Apply(plan.m_state, AfxRegistryMachineSaveCheck), answer);
    // What holds now, read again: a step that failed changed nothing, and
    // a step after it may still have run.
    const CLoadOutcome reread = ReadSettingsReport(answer.m_after);
    if (reread.IsFailure())
        AddReadFailures(reread, answer);
    else
        answer.m_bAfter = true;
    return answer;
}

void WriteReport(CJsonWriter& json, bool read, const CSettingsReport& report)
{
    if (!read) {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Key(TEXT("animations_disabled"));
    json.Bool(report.AnimationsDisabled());
    json.Key(TEXT("machine_wide_load_behavior"));
    if (report.m_bMachineWideValue)
        json.Number(report.m_dwMachineWideValue);
    else
        json.Null();
    json.Key(TEXT("per_user_registration"));
    json.Bool(report.m_bPerUserRegistration);
    json.Key(TEXT("enabled_for_all_users"));
    json.Bool(report.EnabledForAllUsers());
    json.Key(TEXT("admin_note_visible"));
    json.Bool(report.AdminNoteVisible());
    json.EndObject();
}

WideText JsonAnswer(const CCommandLineOptions& options, const CPrefixAnswer& answer)
{
    CJsonWriter json;
    json.BeginObject();
    json.Key(TEXT("prefix"));
    if (answer.m_strPrefix.empty())
        json.Null(); // Windows: the system's own registry
    else
        json.String(answer.m_strPrefix);
    json.Key(TEXT("command"));
    json.String(options.m_command == CCommandLineOptions::kGet ? TEXT("get") : TEXT("set"));
    json.Key(TEXT("check"));
    json.Bool(options.m_bCheck);
    json.Key(TEXT("changed"));
    json.Bool(answer.Changed());
    json.Key(TEXT("changes"));
    json.BeginArray();
    for (SettingsStep step : answer.m_changes)
        json.String(kStepNames[step]);
    json.EndArray();
    json.Key(TEXT("before"));
    WriteReport(json, answer.m_bBefore, answer.m_before);
    json.Key(TEXT("after"));
    WriteReport(json, answer.m_bAfter, answer.m_after);
    if (!answer.m_failures.empty()) {
        json.Key(TEXT("failed"));
        json.BeginArray();
        for (const CFailure& failure : answer.m_failures) {
            json.BeginObject();
            json.Key(TEXT("step"));
            json.String(failure.m_strStep);
            json.Key(TEXT("error"));
            json.Number(failure.m_dwError);
            json.Key(TEXT("message"));
            json.String(failure.m_strMessage);
            json.Key(TEXT("text"));
            json.String(failure.m_strReason);
            json.Key(TEXT("file"));
            if (failure.m_strFile.empty())
                json.Null();
            else
                json.String(failure.m_strFile);
            json.EndObject();
        }
        json.EndArray();
    }
    json.EndObject();
    return json.GetText() + TEXT("\n");
}

WideText ReportText(const CSettingsReport& report)
{
    WideText text;
    text += TEXT("animations disabled: ") + YesNo(report.AnimationsDisabled()) + TEXT("\n");
    text += TEXT("machine-wide LoadBehavior: ");
    text += report.m_bMachineWideValue ? DecimalText(report.m_dwMachineWideValue) : WideText(TEXT("none"));
    text += TEXT("\nper-user registration: ") + YesNo(report.m_bPerUserRegistration) + TEXT("\n");
    text += TEXT("enabled for all users: ") + YesNo(report.EnabledForAllUsers()) + TEXT("\n");
    text += TEXT("administrator note shown: ") + YesNo(report.AdminNoteVisible()) + TEXT("\n");
    return text;
}

WideText ChangeText(SettingsStep step, const CPrefixAnswer& answer)
{
    switch (step) {
    case kAnimationStep:
        return TEXT("animations disabled: ") + YesNo(answer.m_before.AnimationsDisabled()) + TEXT(" -> ") +
               YesNo(!answer.m_before.AnimationsDisabled());
    case kMachineWideStep:
        return TEXT("Quorvex enabled for all users (machine-wide LoadBehavior 3)");
    default:
        return TEXT("the user's own registration of Quorvex removed");
    }
}

WideText TextAnswer(const CCommandLineOptions& options, const CPrefixAnswer& answer)
{
    WideText text;
    if (!answer.m_strPrefix.empty())
        text += TEXT("prefix: ") + answer.m_strPrefix + TEXT("\n");
    if (options.m_command == CCommandLineOptions::kGet) {
        if (answer.m_bBefore)
            text += ReportText(answer.m_before);
        return text;
    }
    if (!answer.m_bBefore)
        return text;
    if (answer.m_changes.empty())
        text += TEXT("nothing to change\n");
    for (SettingsStep step : answer.m_changes) {
        bool failed = false;
        for (const CFailure& failure : answer.m_failures)
            failed = failed || failure.m_strStep == kStepNames[step];
        text += options.m_bCheck ? TEXT("would change: ") : failed ? TEXT("not changed: ") : TEXT("changed: ");
        text += ChangeText(step, answer) + TEXT("\n");
    }
    return text;
}

int ExitStatus(const CCommandLineOptions& options, const CPrefixAnswer& answer)
{
    if (!answer.m_failures.empty())
        return kFailed;
    const bool changed = options.m_bCheck ? !answer.m_changes.empty() : answer.Changed();
    return options.m_bDetailedExitCodes && changed ? kChanged : kDone;
}

} // namespace

int RunCommandLine(const std::vector<WideText>& arguments)
{
    CCommandLineOptions options;
    WideText error;
    if (!options.Parse(arguments, error))
        return UsageError(error);
    if (options.m_command == CCommandLineOptions::kHelp) {
        Print(kHelp);
        return kDone;
    }
    if (options.m_command == CCommandLineOptions::kVersion) {
        const char version[] = QUORVEX_VERSION; // the project's, from the build
        Print(WideText(kProgram) + TEXT(" ") + WideText(version, version + sizeof version - 1) + TEXT("\n"));
        return kDone;
    }
    const AfxRegistryChoice choice = AfxChooseCommandLineRegistries(options.m_strPrefix, options.m_bAllPrefixes);
    if (!choice.problem.empty()) {
        if (choice.usage)
            return UsageError(choice.problem);
        PrintError(choice.problem);
        return kUsage; // nothing to work on
    }
    int status = kDone;
    for (const WideText& prefix : choice.prefixes) {
        AfxUseRegistryPrefix(prefix);
        const CPrefixAnswer answer = Answer(options, prefix);
        Print(options.m_bJson ? JsonAnswer(options, answer) : TextAnswer(options, answer));
        for (const CFailure& failure : answer.m_failures) {
            WideText line = prefix.empty() ? WideText() : prefix + TEXT(": ");
            line += failure.m_strMessage + TEXT(" ") + failure.m_strReason;
            if (!failure.m_strFile.empty())
                line += TEXT(" (") + failure.m_strFile + TEXT(")");
            PrintError(line);
        }
        const int own = ExitStatus(options, answer);
        // A failure anywhere outweighs a change elsewhere.
        if (own == kFailed || (own == kChanged && status == kDone))
            status = own;
    }
    return status;
}
