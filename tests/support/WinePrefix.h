// Copies of the prefix that wineboot made once for the run
// (tools/make-wine-prefix.sh; its folder comes in QUORVEX_WINE_TEMPLATE),
// one per test, made by tools/copy-wine-prefix.sh: Wine's own binaries are
// links to the template's, the rest copies of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <string>

namespace TestSupport {

// The template's folder from QUORVEX_WINE_TEMPLATE; "" when it is unset.
std::string WineTemplate();

// Whether wine and wineserver are on PATH.
bool WineInstalled();

// The environment a Wine program of the tests runs in, as words for a
// shell command line: the prefix, no debug output, no Mono and no Gecko.
std::string WineEnvironment(const std::string& prefix);

class WinePrefixCopy {
public:
    WinePrefixCopy() = default;
    // Ends the prefix's server (it saves the hives first) and removes the
    // folder.
    ~WinePrefixCopy() { Remove(); }
    WinePrefixCopy(const WinePrefixCopy&) = delete;
    WinePrefixCopy& operator=(const WinePrefixCopy&) = delete;

    // A copy of templateDir at Folder() + "/prefix", in a fresh temporary
    // folder named after what; "" on success, else why not.
    std::string Make(const std::string& templateDir, const std::string& what);
    void Remove();

    const std::string& Folder() const { return m_folder; } // the test's own files go here too
    const std::string& Prefix() const { return m_prefix; }

    // wineserver with an option on this prefix (a minute at most): its exit
    // status, 124 when time ran out. Its output goes nowhere: a server
    // started with -p would hold a pipe open for as long as it runs.
    int Server(const std::string& option) const;
    // Ends the server and waits until it has saved.
    void EndServer() const;

private:
    std::string m_folder;
    std::string m_prefix;
};

// A test on a copy of the run's prefix, set as WINEPREFIX while it runs.
// Skipped where Wine is not installed or no template is named; a named
// template that was not made fails the test.
class WinePrefixTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Copies the prefix again from another template (a win32 one, say),
    // in place of the test's copy.
    void UseCopyOf(const std::string& templateDir);

    std::string Env() const { return WineEnvironment(copy_.Prefix()) + " "; }
    int Server(const std::string& option) const { return copy_.Server(option); }

    WinePrefixCopy copy_;
    std::string prefix_; // copy_.Prefix()
    std::string folder_; // copy_.Folder()

private:
    std::string savedPrefix_;
    bool hadPrefix_ = false;
};

} // namespace TestSupport
