// The one key below which the registry suites write: Software\QuorvexTest
// of the user and of the machine (both views). Where a test must write in
// another tree of the registry (the machine's System, the classes and their
// CLSID), its key there has the same name. Between tests the key is
// removed whole in each of those places (TempPrefix.cpp), so that a test
// needs no list of what it made: that matters where the registry outlives
// a test, under Wine for the Windows build and on a prefix whose server runs.
#pragma once

#include "platform/Win32.h"
#include "tests/support/OfficeKeys.h" // QUORVEX_TEST_WIDE

#define QUORVEX_TEST_SANDBOX_NAME "QuorvexTest"
#define QUORVEX_TEST_SANDBOX "Software\\" QUORVEX_TEST_SANDBOX_NAME

// A key below the sandbox, as a WCHAR literal: TEST_KEY("Api") is
// "Software\\QuorvexTest\\Api".
#define TEST_KEY(path) QUORVEX_TEST_WIDE(QUORVEX_TEST_SANDBOX "\\" path)

namespace TestSupport {

const WCHAR kSandboxName[] = QUORVEX_TEST_WIDE(QUORVEX_TEST_SANDBOX_NAME);
const WCHAR kSandboxKey[] = QUORVEX_TEST_WIDE(QUORVEX_TEST_SANDBOX);

} // namespace TestSupport
