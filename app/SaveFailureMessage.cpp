// CSaveFailureMessage: the texts of a failed save from the string table.
#include "app/SaveFailureMessage.h"

#include "app/res/resource.h"
#include "platform/afx/Afx.h"

#include <string>

using DravoPlatform::Utility::CCharacters;

namespace {

typedef std::basic_string<WCHAR> Text;

// A string of the table; an empty text when it is missing.
Text Loaded(UINT id)
{
    LPCWSTR units = nullptr;
    // With no room given, LoadStringW hands out the text in place; it has
    // no zero unit there, so it is taken by its length.
    const int length = LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&units), 0);
    return length > 0 && units ? Text(units, size_t(length)) : Text();
}

Text Decimal(DWORD number)
{
    Text digits;
    do {
        digits.insert(digits.begin(), WCHAR(TEXT('0') + number % 10));
        number /= 10;
    } while (number);
    return digits;
}

// Every "%1"... of text replaced by value.
void Fill(Text& text, const Text& mark, const Text& value)
{
    for (size_t at = text.find(mark); at != Text::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
}

// The reason's text, with "%1" replaced by the error's number and "%2" by
// what the platform names of the failure; then, where Wine was tried for a
// running server, the line that names it.
Text Reason(SettingsStep step, DWORD error, bool registryInWinePrefix)
{
    const UINT id = CSaveFailureMessage::ReasonId(step, error, registryInWinePrefix);
    Text text = Loaded(id);
    const Text subject = registryInWinePrefix ? AfxRegistryFailureSubject(error) : Text();
    Fill(text, TEXT("%1"), Decimal(error));
    Fill(text, TEXT("%2"), subject);
    if (!subject.empty() && (id == IDS_REASON_WINE_NOT_STARTED || id == IDS_REASON_WINE_OTHER_VERSION)) {
        Text tried = Loaded(IDS_DETAIL_WINE_TRIED);
        Fill(tried, TEXT("%2"), subject);
        text += TEXT("\n") + tried;
    }
    return text;
}

const UINT kStepIds[kSettingsStepCount] = {IDS_STEP_ANIMATION, IDS_STEP_MACHINE_WIDE,
                                           IDS_STEP_PER_USER_REMOVAL};

} // namespace

UINT CSaveFailureMessage::ReasonId(SettingsStep step, DWORD error, bool registryInWinePrefix)
{
    // Only the machine-wide value lives in the machine's hive (system.reg);
    // the other steps write the user's own (user.reg).
    const bool machine = step == kMachineWideStep;
    switch (error) {
    case ERROR_ACCESS_DENIED:
        if (registryInWinePrefix)
            return machine ? IDS_REASON_DENIED_MACHINE_WINE : IDS_REASON_DENIED_USER_WINE;
        return machine ? IDS_REASON_DENIED_MACHINE_WINDOWS : IDS_REASON_DENIED_USER_WINDOWS;
    case ERROR_REGISTRY_CORRUPT:
        return registryInWinePrefix ? IDS_REASON_CORRUPT_WINE : IDS_REASON_CORRUPT_WINDOWS;
    case 1062: // ERROR_SERVICE_NOT_ACTIVE: the bridge to a running Wine did not start
        return registryInWinePrefix ? IDS_REASON_WINE_NOT_STARTED : IDS_REASON_OTHER;
    case ERROR_REVISION_MISMATCH: // the prefix's server is another Wine's
        return registryInWinePrefix ? IDS_REASON_WINE_OTHER_VERSION : IDS_REASON_OTHER;
    case ERROR_LOCK_VIOLATION: // a Flatpak bottle's server, out of reach
        return registryInWinePrefix ? IDS_REASON_WINE_SANDBOXED : IDS_REASON_OTHER;
    case ERROR_BAD_PATHNAME: // no usable prefix
        return registryInWinePrefix ? IDS_REASON_NO_PREFIX : IDS_REASON_OTHER;
    default:
        return IDS_REASON_OTHER;
    }
}

CSaveFailureMessage::CSaveFailureMessage(const CApplyOutcome& outcome, bool registryInWinePrefix)
    : m_strCaption(Loaded(IDS_SAVE_FAILED_CAPTION).c_str())
{
    Text text = Loaded(IDS_SAVE_FAILED_INTRO);
    for (int step = 0; step < kSettingsStepCount; ++step) {
        const SettingsStep which = SettingsStep(step);
        if (!outcome.Failed(which))
            continue;
        text += TEXT("\n\n");
        text += Loaded(kStepIds[step]);
        text += TEXT("\n");
        text += Reason(which, outcome.GetError(which), registryInWinePrefix);
    }
    m_strText = CCharacters(text.c_str());
}
