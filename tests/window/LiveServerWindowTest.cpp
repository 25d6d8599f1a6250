// The real program under Xvfb on a prefix whose wineserver runs (a waiting
// Wine program, or `wineserver -p`): OK saves through Wine, so Wine's own
// tools see the values at once and its server keeps them; the dialog opens
// with what Wine wrote a moment before; a bridge that cannot be started is
// a warning, not a silent success; a killed program leaves nothing that
// keeps the server up. Each test copies the prefix made by wineboot for the
// run (QUORVEX_WINE_TEMPLATE) and ends every server it started.
#include "platform/posix/registry/RegistryStore.h"
#include "tests/support/Command.h" // Quoted
#include "tests/support/StateFile.h"
#include "tests/support/WineProcesses.h"
#include "tests/support/Xvfb.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using TestSupport::Quoted;

namespace {

const char kAnimationKey[] = "HKCU\\Software\\Microsoft\\Office\\15.0\\Common\\Graphics";
const char kAddInKey[] = "HKLM\\Software\\Microsoft\\Office\\Excel\\Addins\\MarbrookOfficePlugIn.DravoAddIn";
const int kAnimationBox = 1000; // IDC_DISABLE_ANIMATIONS
const int kAddInBox = 1001;     // IDC_ENABLE_ADDIN
const char kWarningIcon[] = "0x30"; // MB_ICONWARNING

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

using TestSupport::BridgeProcesses;
using TestSupport::Eventually;

// What the state file says of one control ("" when it has no such line).
std::string ControlField(const std::string& state, int id, const std::string& field)
{
    std::istringstream lines(state);
    const std::string head = "control id=" + std::to_string(id) + " ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(head, 0) != 0)
            continue;
        const size_t at = line.find(" " + field + "=");
        if (at == std::string::npos)
            return "";
        const size_t from = at + field.size() + 2;
        return line.substr(from, line.find(' ', from) - from);
    }
    return "";
}

using TestSupport::MessageBoxState;
using TestSupport::ParseMessageBox;

void ExpectHolds(const std::string& text, const std::vector<const char*>& fragments)
{
    for (const char* fragment : fragments)
        EXPECT_NE(text.find(fragment), std::string::npos) << "\"" << fragment << "\" in " << text;
}

// How the program is started.
struct Launch {
    std::string language = "C.UTF-8";
    const char* path = nullptr; // PATH for the program; nullptr: the test's own
    std::string program = QUORVEX_PROGRAM;
};

class LiveServerWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* templateDir = std::getenv("QUORVEX_WINE_TEMPLATE");
        if (!templateDir || access((std::string(templateDir) + "/.made-by-wineboot").c_str(), F_OK) != 0)
            GTEST_SKIP() << "no prefix made by wineboot (QUORVEX_WINE_TEMPLATE)";
        if (!TestSupport::Xvfb::Available())
            GTEST_SKIP() << "Xvfb or xdotool is missing (make deps installs them)";
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvex-live-window-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        folder_ = pattern;
        prefix_ = folder_ + "/prefix";
        ASSERT_EQ(std::system(("cp -a " + Quoted(templateDir) + " " + Quoted(prefix_)).c_str()), 0);
        home_ = folder_ + "/home";
        ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
        stateFile_ = home_ + "/state";
        ASSERT_TRUE(xvfb_.Start()) << "no Xvfb took clients";
    }

    void TearDown() override
    {
        if (program_ > 0) {
            kill(program_, SIGKILL);
            waitpid(program_, nullptr, 0);
            program_ = 0;
        }
        EndWaitingProgram();
        xvfb_.Stop();
        if (folder_.empty())
            return;
        Server("-k");
        Server("-w");
        std::system(("rm -rf " + Quoted(folder_)).c_str());
        folder_.clear();
    }

    std::string Env() const { return "WINEPREFIX=" + Quoted(prefix_) + " WINEDEBUG=-all "; }
    // wineserver with an option, on this prefix (a minute at most); its
    // exit status (124 when time ran out). Its output goes nowhere: a server
    // started with -p would hold a pipe open for as long as it runs.
    int Server(const std::string& option) const
    {
        const int status =
            std::system((Env() + "timeout 60 wineserver " + option + " </dev/null >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // `wine reg` with these arguments (a minute at most): its exit status,
    // and what it printed. Through a file, not a pipe: the first Windows
    // program on a server starts Wine's services, which keep the output
    // they inherited open for as long as the server runs.
    int Reg(const std::string& arguments, std::string& output) const
    {
        const std::string file = folder_ + "/reg-output";
        const int status = std::system(
            (Env() + "timeout 60 wine reg " + arguments + " </dev/null >" + Quoted(file) + " 2>&1").c_str());
        output = ReadAll(file);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A DWORD value as `wine reg query` prints it; -1 when it is not there.
    long long RegDword(const char* key, const char* name, const char* view = "") const
    {
        std::string output;
        Reg("query " + Quoted(key) + " /v " + name + " " + view, output);
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string first, type, value;
            if (words >> first >> type >> value && first == name && type == "REG_DWORD")
                return std::stoll(value, nullptr, 16);
        }
        return -1;
    }
    void RegAddDword(const char* key, const char* name, int value, const char* view = "") const
    {
        std::string output;
        ASSERT_EQ(Reg("add " + Quoted(key) + " /v " + name + " /t REG_DWORD /d " + std::to_string(value) + " /f " +
                          view,
                      output),
                  0)
            << output;
    }
    bool ServerRunning() const { return posix_registry::WineServerRunning(prefix_); }

    // A Windows console program that waits for a line on its input, as an
    // open Office would keep Wine up; it ends when its input closes.
    void StartWaitingProgram()
    {
        int input[2];
        ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
        waiting_ = fork();
        if (waiting_ == 0) {
            dup2(input[0], 0);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            setenv("WINEPREFIX", prefix_.c_str(), 1);
            setenv("WINEDEBUG", "-all", 1);
            unsetenv("DISPLAY");
            execlp("wine", "wine", "cmd", "/c", "set /p line=", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        waitingInput_ = input[1];
        ASSERT_GT(waiting_, 0);
        ASSERT_TRUE(Eventually([this] { return ServerRunning(); }, std::chrono::seconds(30)))
            << "no wineserver came up for the waiting program";
    }

    // Closes the waiting program's input; whether it ended (30 s at most).
    bool EndWaitingProgram()
    {
        if (waitingInput_ >= 0)
            close(waitingInput_);
        waitingInput_ = -1;
        if (waiting_ <= 0)
            return true;
        const bool ended = Eventually([this] { return waitpid(waiting_, nullptr, WNOHANG) == waiting_; },
                                      std::chrono::seconds(30));
        if (!ended) {
            kill(waiting_, SIGKILL);
            waitpid(waiting_, nullptr, 0);
        }
        waiting_ = 0;
        return ended;
    }

    void Start(const Launch& launch = Launch())
    {
        std::remove(stateFile_.c_str());
        program_ = fork();
        if (program_ == 0) {
            setenv("DISPLAY", xvfb_.Name().c_str(), 1);
            setenv("QUORVEX_AFX_STATE_FILE", stateFile_.c_str(), 1);
            setenv("HOME", home_.c_str(), 1);
            setenv("WINEPREFIX", prefix_.c_str(), 1);
            setenv("LANG", launch.language.c_str(), 1);
            unsetenv("LANGUAGE");
            unsetenv("LC_ALL");
            unsetenv("LC_MESSAGES");
            // Only the bridge beside the program counts.
            unsetenv("QUORVEX_REGISTRY_BRIDGE_DIR");
            if (launch.path)
                setenv("PATH", launch.path, 1);
            // In a sanitizer build: the toolkit's own leaks are not ours.
            setenv("LSAN_OPTIONS", "suppressions=" QUORVEX_LSAN_SUPPRESSIONS ":print_suppressions=0", 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            const int errors = open(ErrorsFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(errors, 2);
            execl(launch.program.c_str(), launch.program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(program_, 0);
        // The first registry call starts the bridge: a slower start than on
        // a prefix with no server.
        ASSERT_TRUE(WaitFor([](const std::string& state) { return state.rfind("dialog ", 0) == 0; }))
            << "the window did not come up";
        const std::string window = xvfb_.Xdotool("search --sync --onlyvisible --pid " + std::to_string(program_));
        ASSERT_FALSE(window.empty());
        xvfb_.Xdotool("windowfocus --sync " + window);
    }

    std::string State() const { return ReadAll(stateFile_); }
    // What the program wrote on standard error.
    std::string ErrorsFile() const { return folder_ + "/program-errors"; }
    std::string Errors() const { return ReadAll(ErrorsFile()); }

    // Polls the state file until it satisfies done (30 s at most).
    bool WaitFor(const std::function<bool(const std::string&)>& done) const
    {
        return Eventually([&] { return done(State()); }, std::chrono::seconds(30));
    }

    // The exit status, once the program has ended (30 s at most). A report
    // of a sanitizer fails the test whatever the status (its exit status 1
    // would pass for a failed save).
    int WaitForExit()
    {
        int status = 0;
        if (!Eventually([&] { return waitpid(program_, &status, WNOHANG) == program_; }, std::chrono::seconds(30)))
            return -1;
        program_ = 0;
        const std::string errors = Errors();
        EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    TestSupport::Xvfb xvfb_;
    std::string folder_, prefix_, home_, stateFile_;
    pid_t program_ = 0;
    pid_t waiting_ = 0;
    int waitingInput_ = -1;
};

} // namespace

TEST_F(LiveServerWindow, OkSavesThroughWineAndTheServerKeepsIt)
{
    ASSERT_NO_FATAL_FAILURE(StartWaitingProgram());
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string before = State();
    ASSERT_EQ(ControlField(before, kAnimationBox, "checked"), "0") << before;
    ASSERT_EQ(ControlField(before, kAddInBox, "checked"), "0") << before;
    ASSERT_EQ(ControlField(before, kAddInBox, "enabled"), "1") << before;
    xvfb_.Xdotool("key space Tab space Return");
    EXPECT_EQ(WaitForExit(), 0) << Errors();
    EXPECT_FALSE(ParseMessageBox(State()).open) << State();
    EXPECT_TRUE(Eventually([&] { return BridgeProcesses(prefix_).empty(); }, std::chrono::seconds(10)))
        << "the bridge ends with the program";

    // Wine sees them at once, the add-in in the 32-bit view only.
    EXPECT_EQ(RegDword(kAnimationKey, "DisableAnimations"), 1);
    EXPECT_EQ(RegDword(kAddInKey, "LoadBehavior", "/reg:32"), 3);
    EXPECT_EQ(RegDword(kAddInKey, "LoadBehavior", "/reg:64"), -1);

    // The server saves them when it ends, and a fresh one has them.
    EXPECT_EQ(Server("-k"), 0);
    EXPECT_EQ(Server("-w"), 0);
    EndWaitingProgram();
    ASSERT_FALSE(ServerRunning());
    EXPECT_NE(ReadAll(prefix_ + "/user.reg").find("\"DisableAnimations\"=dword:00000001"), std::string::npos);
    const std::string machine = ReadAll(prefix_ + "/system.reg");
    const size_t key =
        machine.find("[Software\\\\Wow6432Node\\\\Microsoft\\\\Office\\\\Excel\\\\Addins\\\\MarbrookOfficePlugIn.DravoAddIn]");
    ASSERT_NE(key, std::string::npos);
    const std::string section = machine.substr(key + 1, machine.find("\n[", key) - key);
    EXPECT_NE(section.find("\n\"LoadBehavior\"=dword:00000003\n"), std::string::npos) << section;
    EXPECT_EQ(RegDword(kAnimationKey, "DisableAnimations"), 1);
    EXPECT_EQ(RegDword(kAddInKey, "LoadBehavior", "/reg:32"), 3);
}

TEST_F(LiveServerWindow, DialogShowsWhatWineWroteAMomentBefore)
{
    ASSERT_EQ(Server("-p"), 0);
    ASSERT_NO_FATAL_FAILURE(RegAddDword(kAnimationKey, "DisableAnimations", 1));
    ASSERT_NO_FATAL_FAILURE(RegAddDword(kAddInKey, "LoadBehavior", 3, "/reg:32"));
    // The server has not saved them yet: only Wine knows them.
    ASSERT_EQ(ReadAll(prefix_ + "/user.reg").find("DisableAnimations"), std::string::npos);
    ASSERT_EQ(ReadAll(prefix_ + "/system.reg").find("MarbrookOfficePlugIn"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string state = State();
    EXPECT_EQ(ControlField(state, kAnimationBox, "checked"), "1") << state;
    EXPECT_EQ(ControlField(state, kAddInBox, "checked"), "1") << state;
    xvfb_.Xdotool("key Escape");
    EXPECT_EQ(WaitForExit(), 0) << Errors();
}

TEST_F(LiveServerWindow, BridgeThatCannotStartIsAWarningAndWritesNothing)
{
    // The program alone in a folder of its own: no bridge beside it.
    const std::string alone = folder_ + "/alone";
    ASSERT_EQ(mkdir(alone.c_str(), 0755), 0);
    const std::string copy = alone + "/quorvex-office-settings";
    ASSERT_EQ(std::system(("cp " + Quoted(QUORVEX_PROGRAM) + " " + Quoted(copy)).c_str()), 0);

    ASSERT_EQ(Server("-p"), 0);
    ASSERT_TRUE(ServerRunning());
    const std::string user = ReadAll(prefix_ + "/user.reg"), machine = ReadAll(prefix_ + "/system.reg");
    struct Row {
        const char* what;
        Launch launch;
        const char* caption;
        std::vector<const char*> fragments;
    };
    const std::vector<const char*> english = {
        "Not all of your settings could be saved.", "\"Disable animation of whole Microsoft Office\" was not saved.",
        "Quorvex was not enabled for all users",
        "Wine is running on this prefix, and Wine could not be started to save through it."};
    const std::vector<const char*> japanese = {"一部の設定を保存できませんでした。",
                                               "Quorvex を全ユーザーに対して有効にできませんでした。",
                                               "保存のために Wine を起動できませんでした。"};
    Launch noWine, noBridge, noWineJapanese, noBridgeJapanese;
    noWine.path = noWineJapanese.path = "/nonexistent";
    noBridge.program = noBridgeJapanese.program = copy;
    noWineJapanese.language = noBridgeJapanese.language = "ja_JP.UTF-8";
    const Row rows[] = {
        {"no wine on PATH", noWine, "Quorvex Microsoft Office Setting", english},
        {"no bridge beside the program", noBridge, "Quorvex Microsoft Office Setting", english},
        {"no wine on PATH, in Japanese", noWineJapanese, "Quorvex Microsoft Office 設定", japanese},
        {"no bridge beside the program, in Japanese", noBridgeJapanese, "Quorvex Microsoft Office 設定", japanese},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NO_FATAL_FAILURE(Start(row.launch));
        const std::string before = State();
        ASSERT_EQ(ControlField(before, kAddInBox, "enabled"), "1") << before;
        xvfb_.Xdotool("key space Tab space Return");
        MessageBoxState box;
        WaitFor([&box](const std::string& state) {
            box = ParseMessageBox(state);
            return box.open;
        });
        ASSERT_TRUE(box.open) << State();
        EXPECT_EQ(box.icon, kWarningIcon);
        EXPECT_EQ(box.caption, row.caption);
        ExpectHolds(box.text, row.fragments);
        xvfb_.Xdotool("key Return");
        EXPECT_EQ(WaitForExit(), 1) << Errors();
        EXPECT_TRUE(BridgeProcesses(prefix_).empty());
    }
    EXPECT_EQ(ReadAll(prefix_ + "/user.reg"), user);
    EXPECT_EQ(ReadAll(prefix_ + "/system.reg"), machine);
    EXPECT_EQ(RegDword(kAnimationKey, "DisableAnimations"), -1) << "nothing reached Wine";
    EXPECT_EQ(RegDword(kAddInKey, "LoadBehavior", "/reg:32"), -1);
}

TEST_F(LiveServerWindow, KilledProgramLeavesNoBridgeAndTheServerEnds)
{
    ASSERT_NO_FATAL_FAILURE(StartWaitingProgram());
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Eventually([&] { return BridgeProcesses(prefix_).size() == 1; }, std::chrono::seconds(10)))
        << "the dialog's first read starts one bridge";
    kill(program_, SIGKILL);
    waitpid(program_, nullptr, 0);
    program_ = 0;
    EXPECT_TRUE(Eventually([&] { return BridgeProcesses(prefix_).empty(); }, std::chrono::seconds(10)))
        << "the bridge ends when its input closes";
    ASSERT_TRUE(EndWaitingProgram()) << "the waiting program did not end";
    EXPECT_EQ(Server("-w"), 0) << "something kept the server up";
    EXPECT_FALSE(ServerRunning());
}
