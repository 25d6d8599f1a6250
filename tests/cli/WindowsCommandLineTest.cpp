// The Windows program's command line under Wine answers as the Linux
// program's: the same state told by get, the same changes made by set, on
// two copies of one prefix set up alike (the Windows program through Wine's
// own registry, the Linux one through the files).
#include "tests/cli/CommandLineRun.h"
#include "tests/support/OfficeKeys.h"
#include "tests/support/WinePrefix.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using TestSupport::ProgramAnswer;
using TestSupport::Quoted;

// An answer with its prefix left out: the Windows program names none (it
// works on the registry it runs with).
std::string WithoutPrefix(std::string answer, const std::string& prefix)
{
    const std::string named = "\"prefix\":\"" + prefix + "\"";
    for (size_t at = answer.find(named); at != std::string::npos; at = answer.find(named))
        answer.replace(at, named.size(), "\"prefix\":null");
    return answer;
}

class WindowsCommandLine : public TestSupport::WinePrefixTest {
protected:
    void SetUp() override
    {
        if (access(QUORVEX_WINDOWS_EXE, F_OK) != 0)
            GTEST_SKIP() << "no Windows build (make windows): " << QUORVEX_WINDOWS_EXE;
        TestSupport::WinePrefixTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(windows_.Make(TestSupport::WineTemplate(), "wine-exe"), "");
        // Alike: a per-user registration of the add-in on both.
        for (const std::string& prefix : {prefix_, windows_.Prefix()}) {
            setenv("WINEPREFIX", prefix.c_str(), 1);
            TestSupport::WriteDword(4, TestSupport::kAddInKey, TEXT("LoadBehavior"), 2);
        }
        setenv("WINEPREFIX", prefix_.c_str(), 1);
    }

    ProgramAnswer Linux(const std::string& arguments)
    {
        return TestSupport::RunProgram(Quoted(QUORVEX_PROGRAM) + " " + arguments, "WINEPREFIX=" + Quoted(prefix_),
                                       folder_ + "/stderr");
    }

    ProgramAnswer Windows(const std::string& arguments)
    {
        return TestSupport::RunProgram("wine " + Quoted(QUORVEX_WINDOWS_EXE) + " " + arguments,
                                       "WINEPREFIX=" + Quoted(windows_.Prefix()), windows_.Folder() + "/stderr");
    }

    TestSupport::WinePrefixCopy windows_;
};

} // namespace

TEST_F(WindowsCommandLine, GetAndSetAnswerAsTheLinuxProgram)
{
    const ProgramAnswer linuxGet = Linux("get --json");
    const ProgramAnswer windowsGet = Windows("get --json");
    ASSERT_EQ(linuxGet.status, 0) << linuxGet.errors;
    EXPECT_EQ(windowsGet.status, 0) << windowsGet.errors;
    EXPECT_NE(linuxGet.output.find("\"per_user_registration\":true"), std::string::npos) << linuxGet.output;
    EXPECT_EQ(WithoutPrefix(linuxGet.output, prefix_), windowsGet.output);

    const std::string set = "set --json --detailed-exitcodes --disable-animations=yes --enable-addin";
    const ProgramAnswer linuxSet = Linux(set);
    const ProgramAnswer windowsSet = Windows(set);
    EXPECT_EQ(linuxSet.status, 3) << linuxSet.errors;
    EXPECT_EQ(windowsSet.status, 3) << windowsSet.errors;
    EXPECT_EQ(WithoutPrefix(linuxSet.output, prefix_), windowsSet.output);
    EXPECT_NE(windowsSet.output.find("\"changes\":[\"disable_animations\",\"enable_for_all_users\","
                                     "\"remove_per_user_registration\"]"),
              std::string::npos)
        << windowsSet.output;

    // What the Windows program left, once its server has saved, read by the
    // Linux program from the files: as what the Linux program left.
    windows_.EndServer();
    const ProgramAnswer windowsFiles = TestSupport::RunProgram(
        Quoted(QUORVEX_PROGRAM) + " get --json", "WINEPREFIX=" + Quoted(windows_.Prefix()), folder_ + "/stderr");
    EXPECT_EQ(WithoutPrefix(windowsFiles.output, windows_.Prefix()), WithoutPrefix(Linux("get --json").output, prefix_));
    EXPECT_EQ(TestSupport::SchemaRefusals(windowsGet.output + windowsSet.output, folder_), "");

    const ProgramAnswer usage = Windows("get --prefix /x");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.errors.find("only the Linux program works on"), std::string::npos) << usage.errors;
}
