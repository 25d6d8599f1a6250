// The reasons for a failed registry call, from the string table.
#include "app/FailureReason.h"

#include "app/res/resource.h"
#include "platform/afx/Afx.h"

namespace {

// Every mark of text replaced by value.
void Fill(WideText& text, const WideText& mark, const WideText& value)
{
    for (size_t at = text.find(mark); at != WideText::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
}

} // namespace

WideText LoadedString(UINT id)
{
    LPCWSTR units = nullptr;
    // With no room given, LoadStringW hands out the text in place; it has
    // no zero unit there, so it is taken by its length.
    const int length = LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&units), 0);
    return length > 0 && units ? WideText(units, size_t(length)) : WideText();
}

UINT FailureReasonId(DWORD error, RegistryHive hive, RegistryAccess access, bool registryInWinePrefix)
{
    const bool machine = hive == kMachineHive;
    const bool reading = access == kReading;
    switch (error) {
    case ERROR_ACCESS_DENIED:
        if (reading) {
            if (!registryInWinePrefix)
                return IDS_REASON_READ_DENIED_WINDOWS;
            return machine ? IDS_REASON_READ_DENIED_MACHINE_WINE : IDS_REASON_READ_DENIED_USER_WINE;
        }
        if (registryInWinePrefix)
            return machine ? IDS_REASON_DENIED_MACHINE_WINE : IDS_REASON_DENIED_USER_WINE;
        return machine ? IDS_REASON_DENIED_MACHINE_WINDOWS : IDS_REASON_DENIED_USER_WINDOWS;
    case ERROR_REGISTRY_CORRUPT:
        return registryInWinePrefix ? IDS_REASON_CORRUPT_WINE : IDS_REASON_CORRUPT_WINDOWS;
    case ERROR_SERVICE_NOT_ACTIVE: // the bridge to a running Wine did not start
        if (!registryInWinePrefix)
            break;
        return reading ? IDS_REASON_READ_WINE_NOT_STARTED : IDS_REASON_WINE_NOT_STARTED;
    case ERROR_TIMEOUT: // Wine was given up: it did not answer in time
        if (!registryInWinePrefix)
            break;
        return IDS_REASON_WINE_NO_ANSWER;
    case ERROR_REVISION_MISMATCH: // the prefix's server is another Wine's
        if (!registryInWinePrefix)
            break;
        return IDS_REASON_WINE_OTHER_VERSION;
    case ERROR_LOCK_VIOLATION: // a Flatpak bottle's server, out of reach
        if (!registryInWinePrefix)
            break;
        return IDS_REASON_WINE_SANDBOXED;
    case ERROR_BAD_PATHNAME: // no usable prefix
        if (!registryInWinePrefix)
            break;
        return IDS_REASON_NO_PREFIX;
    case ERROR_DISK_FULL: // no room for our save, or for the running Wine's
        if (!registryInWinePrefix)
            break;
        return IDS_REASON_DISK_FULL_WINE;
    case ERROR_WRITE_PROTECT: // a prefix folder a running Wine cannot save into
        if (!registryInWinePrefix)
            break;
        return IDS_REASON_FOLDER_READ_ONLY_WINE;
    default:
        break;
    }
    return reading ? IDS_REASON_READ_OTHER : IDS_REASON_OTHER;
}

WideText FailureReasonText(DWORD error, RegistryHive hive, RegistryAccess access, bool registryInWinePrefix)
{
    const UINT id = FailureReasonId(error, hive, access, registryInWinePrefix);
    // An error the program has no words of its own for gets the system's.
    const WideText systemText =
        id == IDS_REASON_OTHER || id == IDS_REASON_READ_OTHER ? AfxSystemErrorText(error) : WideText();
    UINT shown = id;
    if (!systemText.empty())
        shown = id == IDS_REASON_OTHER ? IDS_REASON_OTHER_TEXT : IDS_REASON_READ_OTHER_TEXT;
    WideText text = LoadedString(shown);
    const WideText subject = registryInWinePrefix ? AfxRegistryFailureSubject(error) : WideText();
    Fill(text, TEXT("%1"), DecimalText(error));
    Fill(text, TEXT("%2"), subject);
    Fill(text, TEXT("%3"), registryInWinePrefix ? AfxRegistryHiveFile(hive == kMachineHive) : WideText());
    Fill(text, TEXT("%4"), systemText);
    const bool wineTried = id == IDS_REASON_WINE_NOT_STARTED || id == IDS_REASON_READ_WINE_NOT_STARTED ||
                           id == IDS_REASON_WINE_OTHER_VERSION || id == IDS_REASON_WINE_NO_ANSWER;
    if (!subject.empty() && wineTried) {
        WideText tried = LoadedString(IDS_DETAIL_WINE_TRIED);
        Fill(tried, TEXT("%2"), subject);
        text += TEXT("\n") + tried;
    }
    return text;
}

WideText DecimalText(unsigned long long number)
{
    WideText digits;
    do {
        digits.insert(digits.begin(), WCHAR(TEXT('0') + number % 10));
        number /= 10;
    } while (number);
    return digits;
}
