// The real program under Xvfb on a WINEPREFIX that names no prefix Wine
// would run (its folders missing, another user's, a relative path): it says
// why in a message box in the dialog's language and in one line on standard
// error, exits with 2, and makes nothing. Without a display, the line alone.
#include "tests/support/Files.h"
#include "tests/support/StateFile.h"
#include "tests/support/Xvfb.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Owner and group given to the folder that plays another user's prefix. It must differ from 0, as
// that row runs only as root.
const uid_t kOrdinaryUser = 65534;

using TestSupport::ReadWholeFile;

// Follows symbolic links, and throws on an error other than a missing path, which fails the test.
bool Exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// SetUp starts no display, so the test without one can run where Xvfb is not installed; the other
// test starts it itself.
class PrefixProblemWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this must be a writable array, and the path is
        // copied only after the call.
        char pattern[] = "/tmp/quorvex-problem-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work_ = pattern;
        stateFile_ = work_ + "/state";
        errors_ = work_ + "/stderr";
    }

    void TearDown() override
    {
        // Above 0 only while a child has not been reaped. The check matters, as kill with 0 would
        // signal the test's own process group and with -1 every process it may signal.
        if (program_ > 0) {
            kill(program_, SIGKILL);
            waitpid(program_, nullptr, 0);
        }
        xvfb_.Stop();
        std::system(("rm -rf '" + work_ + "'").c_str());
    }

    // Starts the program with this WINEPREFIX, in the work folder, its
    // standard error to a file; on the test's display unless display is "".
    void Launch(const std::string& prefix, const char* language, const std::string& display)
    {
        ::unlink(stateFile_.c_str());
        program_ = fork();
        if (program_ == 0) {
            // A relative WINEPREFIX is then resolved inside the work folder, where the check for
            // "typo" would see a folder made by mistake. The statuses 126 and 127 mark a failed
            // start, apart from the expected 2.
            if (chdir(work_.c_str()) != 0)
                _exit(126);
            setenv("WINEPREFIX", prefix.c_str(), 1);
            setenv("HOME", work_.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            if (display.empty())
                unsetenv("DISPLAY");
            else
                setenv("DISPLAY", display.c_str(), 1);
            setenv("QUORVEX_AFX_STATE_FILE", stateFile_.c_str(), 1);
            setenv("LANG", language, 1);
            // These three take precedence over LANG for messages, so one inherited from the shell
            // would override the row's language.
            unsetenv("LANGUAGE");
            unsetenv("LC_ALL");
            unsetenv("LC_MESSAGES");
            const int null = open("/dev/null", O_WRONLY);
            // Emptied at each launch, so the count of lines covers this run alone.
            const int errors = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(null, 1);
            dup2(errors, 2);
            execl(QUORVEX_PROGRAM, QUORVEX_PROGRAM, static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and buffered output
            // that the child has copied from the test process.
            _exit(127);
        }
        ASSERT_GT(program_, 0);
    }

    // Polls every 20 ms for up to 10 s. It returns false instead of failing, so that the caller
    // can add the program's standard error to the message.
    bool WaitForBox() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (TestSupport::ParseMessageBox(ReadWholeFile(stateFile_)).open)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit status (10 s at most), -1 when it did not end.
    int ExitStatus()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(program_, &status, WNOHANG) == program_) {
                // The process is reaped and its number may be used again, so TearDown must not
                // signal it. After a timeout program_ keeps its value and TearDown kills the
                // process.
                program_ = 0;
                // Death by a signal gives -1 as well, so a crash cannot pass for an exit status.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    std::string work_, stateFile_, errors_;
    TestSupport::Xvfb xvfb_;
    pid_t program_ = 0;
};

} // namespace

TEST_F(PrefixProblemWindow, PrefixWineWouldNotRunIsSaidInABoxAndNothingIsMade)
{
    if (!TestSupport::Xvfb::Available())
        GTEST_SKIP() << "Xvfb or xdotool is missing (make deps installs them)";
    ASSERT_TRUE(xvfb_.Start()) << "no Xvfb took clients";
    const bool root = geteuid() == 0;
    const std::string theirs = work_ + "/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    if (root) {
        ASSERT_EQ(chown(theirs.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
    }
    // what names the row in a failure. lineSays is English in the Japanese rows too: the box
    // follows the language, the line on standard error does not.
    struct Row {
        const char* what;
        std::string prefix;
        const char* language;
        std::string boxSays; // in the box, beside the prefix's path
        const char* lineSays;
        bool needsRoot;
    };
    const Row rows[] = {
        {"a prefix whose folders are missing", work_ + "/typo/prefix", "C.UTF-8", "The Wine prefix does not exist",
         "does not exist", false},
        {"the same in Japanese", work_ + "/typo/prefix", "ja_JP.UTF-8",
         u8"Wine プレフィックスが存在しません", "does not exist", false},
        {"another user's prefix", theirs, "C.UTF-8", "The Wine prefix is not yours", "not yours", true},
        {"another user's prefix in Japanese", theirs, "ja_JP.UTF-8",
         u8"この Wine プレフィックスはあなたのものではありません", "not yours", true},
        {"a relative WINEPREFIX", "typo/prefix", "C.UTF-8", "WINEPREFIX is not an absolute path", "not an absolute",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.needsRoot && !root)
            continue; // only root can give a folder to another user
        Launch(row.prefix, row.language, xvfb_.Name());
        ASSERT_TRUE(WaitForBox()) << "no message came up; stderr: " << ReadWholeFile(errors_);
        const TestSupport::MessageBoxState box = TestSupport::ParseMessageBox(ReadWholeFile(stateFile_));
        EXPECT_NE(box.text.find(row.boxSays), std::string::npos) << box.text;
        EXPECT_NE(box.text.find(row.prefix), std::string::npos) << box.text;
        EXPECT_EQ(box.caption, row.language[0] == 'j' ? u8"Quorvex Microsoft Office 設定" : "Quorvex Microsoft Office Setting");
        int status = 0;
        // With WNOHANG, 0 means that the child is still running, so the box has not closed by
        // itself.
        EXPECT_EQ(waitpid(program_, &status, WNOHANG), 0) << "the box waits for the user";
        const std::string window = xvfb_.Xdotool("search --sync --onlyvisible --pid " + std::to_string(program_));
        ASSERT_FALSE(window.empty());
        // The key press names no window and goes to whichever has the focus, so the focus is set
        // and waited for first.
        xvfb_.Xdotool("windowfocus --sync " + window);
        xvfb_.Xdotool("key Return");
        EXPECT_EQ(ExitStatus(), 2);
        const std::string errors = ReadWholeFile(errors_);
        // Stricter than a search for the words: the whole of standard error must hold exactly one
        // line break.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_NE(errors.find(row.lineSays), std::string::npos) << errors;
        // Looks at the first missing folder of typo/prefix, so it also notices a run that made
        // only part of the path.
        EXPECT_FALSE(Exists(work_ + "/typo")) << "a folder on the way was made";
        // Root could write here whatever the folder's mode, so only the program's own refusal
        // keeps the folder without hives.
        EXPECT_FALSE(Exists(theirs + "/user.reg") || Exists(theirs + "/system.reg")) << "another user's prefix was written";
    }
}

TEST_F(PrefixProblemWindow, WithoutADisplayTheLineAloneAndExitStatus2)
{
    // The empty display makes Launch unset DISPLAY. The prefix is the missing one of the first row
    // above, so only the way of reporting differs.
    Launch(work_ + "/typo/prefix", "C.UTF-8", "");
    EXPECT_EQ(ExitStatus(), 2);
    const std::string errors = ReadWholeFile(errors_);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << "the display's own complaint is not added: " << errors;
    // Without a box this line is all the user gets, so the reason is checked together with the
    // full path.
    EXPECT_NE(errors.find("the Wine prefix does not exist: " + work_ + "/typo/prefix"), std::string::npos) << errors;
    EXPECT_FALSE(TestSupport::ParseMessageBox(ReadWholeFile(stateFile_)).shown);
    EXPECT_FALSE(Exists(work_ + "/typo"));
}
