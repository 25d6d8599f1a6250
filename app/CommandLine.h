// The program's command-line mode, for administrators and configuration
// management: get and set of the dialog's two settings, without a window.
#pragma once

#include "app/FailureReason.h" // WideText

#include <vector>

// Runs the command the arguments name (without the program's name) on each
// registry chosen (AfxChooseCommandLineRegistries) and writes its answer to
// standard output, as text or as one JSON object a registry. Returns the
// process's exit status: 0 done (nothing failed; --help, --version), 1 a
// registry read or write failed, 2 a usage error or nothing to work on, and
// with --detailed-exitcodes 3 when something was (or, with --check, would
// be) changed and nothing failed.
int RunCommandLine(const std::vector<WideText>& arguments);
