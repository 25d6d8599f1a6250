// The example playbook (examples/quorvex-office-settings.yml) run by a real
// Ansible on localhost with the local connection, on a copy of the run's
// wineboot prefix: changed once, then ok with nothing changed; in check mode
// on a fresh prefix the program runs (--check) and no file changes.
#include "tests/cli/CommandLineRun.h"
#include "tests/support/WinePrefix.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

using TestSupport::Quoted;

class AnsiblePlaybook : public TestSupport::WinePrefixTest {
protected:
    void SetUp() override
    {
        if (TestSupport::Shell("command -v ansible-playbook >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "ansible-playbook is missing (make deps installs ansible-core)";
        TestSupport::WinePrefixTest::SetUp();
    }

    // The playbook, its recap line for localhost and whatever it said;
    // Ansible's home, its temporary folders and the user's home in the
    // test's folder, no network.
    TestSupport::CommandResult Play(const std::string& options)
    {
        const std::string home = folder_ + "/home";
        return TestSupport::RunCommand(
            "mkdir -p " + Quoted(home) + " && env -u DISPLAY -u WAYLAND_DISPLAY -u WINEPREFIX LC_ALL=C.UTF-8 " +
            "LANG=C.UTF-8 HOME=" + Quoted(home) + " ANSIBLE_HOME=" + Quoted(home + "/.ansible") +
            " ANSIBLE_LOCAL_TEMP=" + Quoted(home + "/tmp") + " ANSIBLE_REMOTE_TEMP=" + Quoted(home + "/tmp") +
            " ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 WINEDEBUG=-all timeout 240 ansible-playbook" +
            " -i localhost, -c local -e ansible_python_interpreter=/usr/bin/python3" +
            " -e quorvex_program=" + Quoted(QUORVEX_PROGRAM) + " -e quorvex_prefix=" + Quoted(prefix_) + " " +
            options + " " + Quoted(QUORVEX_EXAMPLES_DIR "/quorvex-office-settings.yml"));
    }
};

// The recap's counts for localhost, as "ok=1 changed=1 ... failed=0 skipped=0".
std::string Recap(const std::string& output)
{
    const size_t recap = output.rfind("PLAY RECAP");
    if (recap == std::string::npos)
        return "no recap";
    std::string counts;
    for (const char* count : {"ok", "changed", "failed", "skipped"}) {
        const size_t found = output.find(std::string(count) + "=", recap);
        counts += (counts.empty() ? "" : " ") +
                  (found == std::string::npos ? std::string(count) + "=?"
                                              : output.substr(found, output.find(' ', found) - found));
    }
    return counts;
}

} // namespace

TEST_F(AnsiblePlaybook, ChangesOnceThenReportsNothingChanged)
{
    const TestSupport::CommandResult first = Play("");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(Recap(first.output), "ok=1 changed=1 failed=0 skipped=0") << first.output;
    const std::string user = TestSupport::ReadWholeFile(prefix_ + "/user.reg");
    EXPECT_NE(user.find("\"DisableAnimations\"=dword:00000001"), std::string::npos);
    EXPECT_NE(TestSupport::ReadWholeFile(prefix_ + "/system.reg").find("\"LoadBehavior\"=dword:00000003"),
              std::string::npos);

    const std::map<std::string, TestSupport::FileMark> written = TestSupport::HiveMarks(prefix_);
    const TestSupport::CommandResult second = Play("");
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(Recap(second.output), "ok=1 changed=0 failed=0 skipped=0") << second.output;
    EXPECT_TRUE(TestSupport::HiveMarks(prefix_) == written) << "the second run wrote a hive file";
}

TEST_F(AnsiblePlaybook, CheckModeRunsTheProgramAndChangesNoFile)
{
    const std::map<std::string, TestSupport::FileMark> fresh = TestSupport::HiveMarks(prefix_);
    // --diff beside --check, as administrators run it; -v shows the task's
    // result, with the program's own answer in it.
    const TestSupport::CommandResult checked = Play("--check --diff -v");
    ASSERT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(Recap(checked.output), "ok=1 changed=1 failed=0 skipped=0")
        << "the task was skipped or not changed in check mode:\n"
        << checked.output;
    EXPECT_NE(checked.output.find("--check"), std::string::npos) << "the program was not run with --check";
    EXPECT_NE(checked.output.find("\\\"check\\\":true"), std::string::npos) << checked.output;
    EXPECT_TRUE(TestSupport::HiveMarks(prefix_) == fresh) << "check mode wrote a hive file";
}
