// A fresh, empty registry for one test. On Linux: a Wine prefix folder set
// as WINEPREFIX and removed afterwards; the user's own prefix is never
// touched. On Windows (under Wine): the keys the suites use, removed.
#pragma once

#include <gtest/gtest.h>
#include <string>

namespace TestSupport {

// Removes a prefix folder made by a test, with the server folders the store
// made for it (Linux only).
void RemovePrefix(const std::string& prefix);

class TempPrefixTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Whether the registry is in files a test can read: the hive files of
    // the prefix on Linux; not on Windows, where the checks of the files are
    // left out and those of the calls stay.
    static bool HiveFilesVisible();

    // The content of a file in the prefix ("" when missing).
    std::string ReadFile(const std::string& name) const;
    void WriteFile(const std::string& name, const std::string& content) const;
    bool FileExists(const std::string& name) const;

    std::string prefix_;

private:
    std::string savedPrefix_;
    bool hadPrefix_ = false;
};

} // namespace TestSupport
