// A fresh, empty registry for one test. On Linux: a Wine prefix folder set
// as WINEPREFIX and removed afterwards; the user's own prefix is never
// touched. Where the registry outlives the test (under Wine for the Windows
// build, or on a prefix whose server runs: QUORVEX_TEST_LIVE_PREFIX), the
// sandbox key (Sandbox.h) is removed before and after instead, with the keys
// outside it that the test names (the program's own, say).
#pragma once

#include "platform/Win32.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace TestSupport {

// Removes a prefix folder made by a test, with the server folders the store
// made for it (Linux only).
void RemovePrefix(const std::string& prefix);

// Removes the server folders that the prefix names now (their lock files,
// and their bases once empty, but for the bases other prefixes share), as
// before a test changes or removes the prefix's `wineserver` file, which
// would leave them named by nothing; and the prefix's folders in bases that
// no file names any more.
void RemoveServerFolders(const std::string& prefix);

class TempPrefixTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Whether the registry is in files a test can read: the hive files of
    // the prefix on Linux; not on Windows, where the checks of the files are
    // left out and those of the calls stay.
    static bool HiveFilesVisible();

    // A key outside the sandbox that the test's code writes and cannot be
    // told to write elsewhere (call it in the fixture's constructor); as the
    // program's 32-bit view names it.
    void AlsoRemoved(HKEY root, const WCHAR* path);

    // A fresh registry for one row of a table, in place of the test's own
    // until it goes: a new prefix (prefix_ names it meanwhile), or the
    // sandbox emptied again where the registry outlives the test.
    class RowPrefix {
    public:
        explicit RowPrefix(TempPrefixTest& test);
        ~RowPrefix();
        RowPrefix(const RowPrefix&) = delete;
        RowPrefix& operator=(const RowPrefix&) = delete;

    private:
        TempPrefixTest& m_test;
        std::string m_previous;
    };

    // The content of a file in the prefix ("" when missing).
    std::string ReadFile(const std::string& name) const;
    void WriteFile(const std::string& name, const std::string& content) const;
    bool FileExists(const std::string& name) const;

    std::string prefix_;

private:
    struct Key {
        HKEY root;
        const WCHAR* path;
    };
    // Empties the registry the test shares with others: the sandbox, and
    // the keys named by AlsoRemoved.
    void ClearSharedRegistry() const;
    // A new prefix folder, set as WINEPREFIX; "" when none could be made.
    static std::string MakePrefix();

    std::vector<Key> alsoRemoved_;
    std::string savedPrefix_;
    bool hadPrefix_ = false;
};

} // namespace TestSupport
