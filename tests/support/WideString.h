// Text of the platform's WCHAR in tests: char16_t on Linux, wchar_t on
// Windows. Literals are written TEXT("...").
#pragma once

#include "platform/Win32.h"

#include <string>

using WString = std::basic_string<WCHAR>;
