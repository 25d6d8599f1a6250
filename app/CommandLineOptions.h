// CCommandLineOptions: the program's arguments read into what they ask for.
#pragma once

#include "app/FailureReason.h" // WideText
#include "app/SettingsReport.h"

#include <vector>

// The command line's grammar:
//   get [--json] [--prefix DIR | --all-prefixes] [--detailed-exitcodes]
//   set [--disable-animations=yes|no] [--enable-addin] [--check] [--json]
//       [--prefix DIR | --all-prefixes] [--detailed-exitcodes]
//   --help | --version
// Options may come before or after the command; --prefix takes its folder
// as the next argument or after "=". --help and --version answer at once,
// in the order given: what comes after them is not looked at.
struct CCommandLineOptions {
    enum Command { kNoCommand, kGet, kSet, kHelp, kVersion };

    Command m_command = kNoCommand;
    CSettingsRequest m_request;
    bool m_bCheck = false;
    bool m_bJson = false;
    bool m_bDetailedExitCodes = false;
    bool m_bAllPrefixes = false;
    WideText m_strPrefix; // --prefix; empty when not given

    // Reads the arguments (without the program's name). On a usage error,
    // false with the reason in one line in error.
    bool Parse(const std::vector<WideText>& arguments, WideText& error);
};
