// Load's and Apply's outcomes in one line for the suites' checks: each read
// or step by name, "ok" or the Win32 error of its failure, as
// "animation=ok peruser=5 machine=ok" or "animation=ok machine=5 removal=ok".
#pragma once

#include "app/OfficeSettings.h"

#include <string>

namespace TestSupport {

template <class Outcome, class Part, int count>
std::string DescribeParts(const Outcome& outcome, const char* const (&names)[count])
{
    std::string text;
    for (int part = 0; part < count; ++part) {
        text += text.empty() ? "" : " ";
        text += names[part];
        text += "=";
        text += outcome.Failed(Part(part)) ? std::to_string(outcome.GetError(Part(part))) : "ok";
    }
    return text;
}

inline std::string Describe(const CLoadOutcome& outcome)
{
    const char* const names[kSettingsReadCount] = {"animation", "peruser", "machine"};
    return DescribeParts<CLoadOutcome, SettingsRead>(outcome, names);
}

inline std::string Describe(const CApplyOutcome& outcome)
{
    const char* const names[kSettingsStepCount] = {"animation", "machine", "removal"};
    return DescribeParts<CApplyOutcome, SettingsStep>(outcome, names);
}

} // namespace TestSupport
