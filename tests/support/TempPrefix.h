// A fresh, empty Wine prefix folder for one test, set as WINEPREFIX and
// removed afterwards; the user's own prefix is never touched.
#pragma once

#include <gtest/gtest.h>
#include <string>

namespace TestSupport {

class TempPrefixTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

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
