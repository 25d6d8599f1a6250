// The reasons the program gives for a registry read or write that failed,
// from the string table in the user interface language.
#pragma once

#include "platform/Win32.h"

#include <string>

typedef std::basic_string<WCHAR> WideText;

// Which hive the failed call concerned: the machine's (system.reg in a Wine
// prefix) or the current user's own (user.reg).
enum RegistryHive { kUserHive, kMachineHive };

enum RegistryAccess { kReading, kWriting };

// The string id of the reason for a call that failed with a Win32 error.
// Where the wording differs, the Linux build (registryInWinePrefix, from
// AfxRegistryInWinePrefix) names the prefix's files and Wine, the Windows
// one administrator rights and Windows.
UINT FailureReasonId(DWORD error, RegistryHive hive, RegistryAccess access, bool registryInWinePrefix);

// The reason's text: "%1" the error's number, "%2" what the platform names
// of the failure (a Flatpak bottle, the Wine tried), "%3" the hive's file,
// "%4" the system's text of an error the table has no reason of its own
// for; then, where Wine was tried for a running server, the line that
// names it.
WideText FailureReasonText(DWORD error, RegistryHive hive, RegistryAccess access, bool registryInWinePrefix);

// A string of the table; an empty text when it is missing.
WideText LoadedString(UINT id);
// A number in decimal digits.
WideText DecimalText(unsigned long long number);
