// The real program under Xvfb on a prefix whose wineserver runs (a waiting
// Wine program, or `wineserver -p`): OK saves through Wine, so Wine's own
// tools see the values at once and its server keeps them; the dialog opens
// with what Wine wrote a moment before; a bridge that cannot be started is
// a warning, not a silent success; a killed program leaves nothing that
// keeps the server up. Each test copies the prefix made by wineboot for the
// run (QUORVEX_WINE_TEMPLATE) and ends every server it started.
#include "platform/posix/registry/WineServerProbe.h"
#include "tests/support/Command.h"
#include "tests/support/Files.h"
#include "tests/support/OfficeKeys.h"
#include "tests/support/StateFile.h"
#include "tests/support/WineProcesses.h"
#include "tests/support/WinePrefixWithDisplay.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <csignal>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using TestSupport::BridgeProcesses;
using TestSupport::DialogState;
using TestSupport::Eventually;
using TestSupport::kAddInRegPath;
using TestSupport::kAnimationRegPath;
using TestSupport::MessageBoxState;
using TestSupport::ParseMessageBox;
using TestSupport::ParseState;
using TestSupport::Quoted;
using TestSupport::ReadWholeFile;

namespace {

const int kAnimationBox = 1000; // IDC_DISABLE_ANIMATIONS
const int kAddInBox = 1001;     // IDC_ENABLE_ADDIN
const char kErrorIcon[] = "0x10";   // MB_ICONERROR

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

class LiveServerWindow : public TestSupport::WinePrefixWithDisplay {
protected:
    void SetUp() override
    {
        WinePrefixWithDisplay::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        home_ = folder_ + "/home";
        ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
        stateFile_ = home_ + "/state";
    }

    void TearDown() override
    {
        program_.Kill();
        EndWaitingProgram();
        WinePrefixWithDisplay::TearDown();
    }

    // `wine reg` with these arguments (a minute at most): its exit status,
    // and what it printed. Through a file, not a pipe: the first Windows
    // program on a server starts Wine's services, which keep the output
    // they inherited open for as long as the server runs.
    int Reg(const std::string& arguments, std::string& output) const
    {
        const std::string file = folder_ + "/reg-output";
        const int status =
            TestSupport::Shell(Env() + "timeout 60 wine reg " + arguments + " </dev/null >" + Quoted(file) + " 2>&1");
        output = ReadWholeFile(file);
        return status;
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
        TestSupport::ChildOptions options;
        options.arguments = {"wine", "cmd", "/c", "set /p line="};
        options.set = {{"WINEPREFIX", prefix_}, {"WINEDEBUG", "-all"}};
        options.unset = {"DISPLAY"};
        options.input = input[0];
        options.errors = "/dev/null";
        const bool started = waiting_.Start(options);
        close(input[0]);
        waitingInput_ = input[1];
        ASSERT_TRUE(started);
        ASSERT_TRUE(Eventually([this] { return ServerRunning(); }, std::chrono::seconds(30)))
            << "no wineserver came up for the waiting program";
    }

    // Closes the waiting program's input; whether it ended (30 s at most).
    bool EndWaitingProgram()
    {
        if (waitingInput_ >= 0)
            close(waitingInput_);
        waitingInput_ = -1;
        if (!waiting_.Running())
            return true;
        const bool ended = waiting_.WaitForExit(std::chrono::seconds(30)) != -1;
        waiting_.Kill();
        return ended;
    }

    void Start(const Launch& launch = Launch())
    {
        ASSERT_NO_FATAL_FAILURE(Spawn(launch));
        // The first registry call starts the bridge: a slower start than on
        // a prefix with no server.
        ASSERT_TRUE(WaitFor([](const std::string& state) { return state.rfind("dialog ", 0) == 0; }))
            << "the window did not come up";
        ASSERT_FALSE(xvfb_.FocusWindowOf(program_.Pid()).empty());
    }

    // Starts the program where it cannot read the settings: the message box
    // it shows in place of the dialog, which never comes up.
    MessageBoxState StartToFailure(const Launch& launch)
    {
        Spawn(launch);
        MessageBoxState box;
        WaitFor([&box](const std::string& state) {
            box = ParseMessageBox(state);
            return box.open || ParseState(state).shown;
        });
        EXPECT_FALSE(ParseState(State()).shown) << "a dialog on a state that was not read:\n" << State();
        // The box is the process's first window: it has the keyboard once
        // it is given it.
        if (box.open) {
            EXPECT_FALSE(xvfb_.FocusWindowOf(program_.Pid()).empty());
        }
        return box;
    }

    void Spawn(const Launch& launch)
    {
        std::remove(stateFile_.c_str());
        TestSupport::ChildOptions options;
        options.arguments = {launch.program};
        options.set = {{"DISPLAY", xvfb_.Name()},
                       {"QUORVEX_AFX_STATE_FILE", stateFile_},
                       {"HOME", home_},
                       {"WINEPREFIX", prefix_},
                       // In a sanitizer build: the toolkit's own leaks are not ours.
                       {"LSAN_OPTIONS", "suppressions=" QUORVEX_LSAN_SUPPRESSIONS ":print_suppressions=0"}};
        TestSupport::ShowInLanguage(options, launch.language);
        // Only the bridge beside the program counts.
        options.unset.push_back("QUORVEX_REGISTRY_BRIDGE_DIR");
        if (launch.path)
            options.set["PATH"] = launch.path;
        options.errors = ErrorsFile();
        ASSERT_TRUE(program_.Start(options));
    }

    std::string State() const { return ReadWholeFile(stateFile_); }
    // The controls as the state file shows them; fails the test when a
    // line lacks a field or the box is not there.
    DialogState Controls() const
    {
        const DialogState state = ParseState(State());
        EXPECT_TRUE(state.complete) << State();
        EXPECT_EQ(state.controls.count(kAnimationBox) + state.controls.count(kAddInBox), 2u) << State();
        return state;
    }
    // What the program wrote on standard error.
    std::string ErrorsFile() const { return folder_ + "/program-errors"; }
    std::string Errors() const { return ReadWholeFile(ErrorsFile()); }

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
        const int status = program_.WaitForExit(std::chrono::seconds(30));
        if (status == -1)
            return -1;
        const std::string errors = Errors();
        EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
        return status;
    }

    std::string home_, stateFile_;
    TestSupport::ChildProcess waiting_;
    int waitingInput_ = -1;
};

} // namespace

TEST_F(LiveServerWindow, OkSavesThroughWineAndTheServerKeepsIt)
{
    ASSERT_NO_FATAL_FAILURE(StartWaitingProgram());
    ASSERT_NO_FATAL_FAILURE(Start());
    const DialogState before = Controls();
    ASSERT_FALSE(before.controls.at(kAnimationBox).checked) << State();
    ASSERT_FALSE(before.controls.at(kAddInBox).checked) << State();
    ASSERT_TRUE(before.controls.at(kAddInBox).enabled) << State();
    xvfb_.Xdotool("key space Tab space Return");
    EXPECT_EQ(WaitForExit(), 0) << Errors();
    EXPECT_FALSE(ParseMessageBox(State()).open) << State();
    EXPECT_TRUE(Eventually([&] { return BridgeProcesses(prefix_).empty(); }, std::chrono::seconds(10)))
        << "the bridge ends with the program";

    // Wine sees them at once, the add-in in the 32-bit view only.
    EXPECT_EQ(RegDword(kAnimationRegPath, "DisableAnimations"), 1);
    EXPECT_EQ(RegDword(kAddInRegPath, "LoadBehavior", "/reg:32"), 3);
    EXPECT_EQ(RegDword(kAddInRegPath, "LoadBehavior", "/reg:64"), -1);

    // The server saves them when it ends, and a fresh one has them.
    EXPECT_EQ(Server("-k"), 0);
    EXPECT_EQ(Server("-w"), 0);
    EndWaitingProgram();
    ASSERT_FALSE(ServerRunning());
    EXPECT_NE(ReadWholeFile(prefix_ + "/user.reg").find("\"DisableAnimations\"=dword:00000001"), std::string::npos);
    const std::string machine = ReadWholeFile(prefix_ + "/system.reg");
    const size_t key = machine.find(TestSupport::Wow64AddInSection());
    ASSERT_NE(key, std::string::npos);
    const std::string section = machine.substr(key + 1, machine.find("\n[", key) - key);
    EXPECT_NE(section.find("\n\"LoadBehavior\"=dword:00000003\n"), std::string::npos) << section;
    EXPECT_EQ(RegDword(kAnimationRegPath, "DisableAnimations"), 1);
    EXPECT_EQ(RegDword(kAddInRegPath, "LoadBehavior", "/reg:32"), 3);
}

TEST_F(LiveServerWindow, DialogShowsWhatWineWroteAMomentBefore)
{
    ASSERT_EQ(Server("-p"), 0);
    ASSERT_NO_FATAL_FAILURE(RegAddDword(kAnimationRegPath, "DisableAnimations", 1));
    ASSERT_NO_FATAL_FAILURE(RegAddDword(kAddInRegPath, "LoadBehavior", 3, "/reg:32"));
    // The server has not saved them yet: only Wine knows them.
    ASSERT_EQ(ReadWholeFile(prefix_ + "/user.reg").find("DisableAnimations"), std::string::npos);
    ASSERT_EQ(ReadWholeFile(prefix_ + "/system.reg").find("MarbrookOfficePlugIn"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(Start());
    const DialogState state = Controls();
    EXPECT_TRUE(state.controls.at(kAnimationBox).checked) << State();
    EXPECT_TRUE(state.controls.at(kAddInBox).checked) << State();
    xvfb_.Xdotool("key Escape");
    EXPECT_EQ(WaitForExit(), 0) << Errors();
}

// Without a bridge to the running server, the settings cannot be read: the
// program says so in place of its dialog (a dialog of unticked boxes would
// be a guess, and an OK on it would write the guess over the user's real
// settings) and writes nothing.
TEST_F(LiveServerWindow, BridgeThatCannotStartIsSaidInPlaceOfTheDialogAndWritesNothing)
{
    // The program alone in a folder of its own: no bridge beside it.
    const std::string alone = folder_ + "/alone";
    ASSERT_EQ(mkdir(alone.c_str(), 0755), 0);
    const std::string copy = alone + "/quorvex-office-settings";
    ASSERT_EQ(TestSupport::Shell("cp " + Quoted(QUORVEX_PROGRAM) + " " + Quoted(copy)), 0);

    ASSERT_EQ(Server("-p"), 0);
    ASSERT_TRUE(ServerRunning());
    // The user's real setting, which an OK on a guessed state would undo.
    RegAddDword(kAnimationRegPath, "DisableAnimations", 1);
    const std::string user = ReadWholeFile(prefix_ + "/user.reg"), machine = ReadWholeFile(prefix_ + "/system.reg");
    struct Row {
        const char* what;
        Launch launch;
        const char* caption;
        std::vector<const char*> fragments;
    };
    const std::vector<const char*> english = {
        "Your settings could not be read.", "nothing was changed",
        "Whether \"Disable animation of whole Microsoft Office\" is set could not be read.",
        "Wine is running on this prefix, and Wine could not be started to read through it.",
        "Whether Quorvex is enabled for all users could not be read."};
    const std::vector<const char*> japanese = {"設定を読み取れませんでした。",
                                               "アニメーション設定を無効にする」の状態を読み取れませんでした。",
                                               "読み取りのために Wine を起動できませんでした。"};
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
        const MessageBoxState box = StartToFailure(row.launch);
        ASSERT_TRUE(box.open) << State();
        EXPECT_EQ(box.icon, kErrorIcon);
        EXPECT_EQ(box.caption, row.caption);
        ExpectHolds(box.text, row.fragments);
        xvfb_.Xdotool("key Return");
        EXPECT_EQ(WaitForExit(), 1) << Errors();
        EXPECT_TRUE(BridgeProcesses(prefix_).empty());
    }
    EXPECT_EQ(ReadWholeFile(prefix_ + "/user.reg"), user);
    EXPECT_EQ(ReadWholeFile(prefix_ + "/system.reg"), machine);
    EXPECT_EQ(RegDword(kAnimationRegPath, "DisableAnimations"), 1) << "the stored setting stays";
    EXPECT_EQ(RegDword(kAddInRegPath, "LoadBehavior", "/reg:32"), -1);
}

// `wine` on the program's PATH, as a script in a folder of the test's own;
// that folder's PATH for the program.
std::string WineScript(const std::string& folder, const std::string& body)
{
    mkdir(folder.c_str(), 0755);
    const std::string wine = folder + "/wine";
    TestSupport::Shell("printf '%s' " + Quoted("#!/bin/sh\n" + body) + " > " + Quoted(wine) + " && chmod 755 " +
                       Quoted(wine));
    const char* path = std::getenv("PATH");
    return folder + ":" + (path ? path : "/usr/bin:/bin");
}

TEST_F(LiveServerWindow, AWineWrapperThatTalksFirstCostsNothing)
{
    // Front-ends and distributions ship wrappers that say a word on standard
    // output before they start the program.
    const std::string wine = TestSupport::RunCommand("command -v wine", false).output;
    const std::string path = WineScript(folder_ + "/wrapper", "echo 'Starting Wine (wrapper 1.0)...'\nexec " +
                                                                  wine.substr(0, wine.find('\n')) + " \"$@\"\n");
    ASSERT_EQ(Server("-p"), 0);
    ASSERT_NO_FATAL_FAILURE(RegAddDword(kAnimationRegPath, "DisableAnimations", 1));
    Launch wrapped;
    wrapped.path = path.c_str();
    ASSERT_NO_FATAL_FAILURE(Start(wrapped));
    EXPECT_TRUE(Controls().controls.at(kAnimationBox).checked) << "the live value: " << State();
    xvfb_.Xdotool("key space Return");
    EXPECT_EQ(WaitForExit(), 0) << Errors();
    EXPECT_EQ(RegDword(kAnimationRegPath, "DisableAnimations"), 0);
}

TEST_F(LiveServerWindow, AWineOfAnotherVersionIsNamedInTheMessageAndWritesNothing)
{
    const std::string folder = folder_ + "/old-wine";
    const std::string path = WineScript(folder, "echo 'wine client error:0: version mismatch 762/776.' >&2\n"
                                                "echo 'Your wineserver binary was not upgraded correctly,' >&2\n"
                                                "exit 1\n");
    ASSERT_EQ(Server("-p"), 0);
    const std::string user = ReadWholeFile(prefix_ + "/user.reg"), machine = ReadWholeFile(prefix_ + "/system.reg");
    const std::string tried = "Wine tried: " + folder + "/wine";
    const std::string triedJapanese = "\xE8\xA9\xA6\xE3\x81\x97\xE3\x81\x9F Wine: " + folder + "/wine"; // 試した
    struct Row {
        const char* language;
        std::vector<const char*> fragments;
    } rows[] = {
        {"C.UTF-8", {"another version of Wine", "\"version mismatch\"", tried.c_str()}},
        {"ja_JP.UTF-8", {"\xE5\x88\xA5\xE3\x81\xAE\xE3\x83\x90\xE3\x83\xBC\xE3\x82\xB8\xE3\x83\xA7\xE3\x83\xB3", // 別のバージョン
                         "\"version mismatch\"", triedJapanese.c_str()}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language);
        Launch old;
        old.path = path.c_str();
        old.language = row.language;
        const MessageBoxState box = StartToFailure(old);
        ASSERT_TRUE(box.open) << State();
        ExpectHolds(box.text, row.fragments);
        xvfb_.Xdotool("key Return");
        EXPECT_EQ(WaitForExit(), 1) << Errors();
    }
    EXPECT_EQ(ReadWholeFile(prefix_ + "/user.reg"), user);
    EXPECT_EQ(ReadWholeFile(prefix_ + "/system.reg"), machine);
}

TEST_F(LiveServerWindow, KilledProgramLeavesNoBridgeAndTheServerEnds)
{
    ASSERT_NO_FATAL_FAILURE(StartWaitingProgram());
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Eventually([&] { return BridgeProcesses(prefix_).size() == 1; }, std::chrono::seconds(10)))
        << "the dialog's first read starts one bridge";
    program_.Kill();
    EXPECT_TRUE(Eventually([&] { return BridgeProcesses(prefix_).empty(); }, std::chrono::seconds(10)))
        << "the bridge ends when its input closes";
    ASSERT_TRUE(EndWaitingProgram()) << "the waiting program did not end";
    EXPECT_EQ(Server("-w"), 0) << "something kept the server up";
    EXPECT_FALSE(ServerRunning());
}

// A Wine that never answers (a hung wrapper, a stopped server) is given up
// after 10 s: at open, in place of the dialog; at OK, before the message.
// Nothing of Wine's is left running for it, and nothing is written.
TEST_F(LiveServerWindow, WineThatNeverAnswersAtOpenIsGivenUpAndSaid)
{
    // The wrapper hangs where Wine would start the bridge.
    const std::string path = WineScript(folder_ + "/hung", "exec sleep 987\n");
    ASSERT_EQ(Server("-p"), 0);
    ASSERT_NO_FATAL_FAILURE(RegAddDword(kAnimationRegPath, "DisableAnimations", 1));
    const std::string user = ReadWholeFile(prefix_ + "/user.reg");
    Launch hung;
    hung.path = path.c_str();
    const MessageBoxState box = StartToFailure(hung);
    ASSERT_TRUE(box.open) << State();
    ExpectHolds(box.text, {"Your settings could not be read.", "did not answer within 10 seconds",
                           ("Wine tried: " + folder_ + "/hung/wine").c_str()});
    EXPECT_TRUE(TestSupport::RunCommand("pgrep -f 'slee[p] 987'", false).output.empty()) << "the hung Wine was left";
    xvfb_.Xdotool("key Return");
    EXPECT_EQ(WaitForExit(), 1) << Errors();
    EXPECT_EQ(ReadWholeFile(prefix_ + "/user.reg"), user);
    EXPECT_EQ(RegDword(kAnimationRegPath, "DisableAnimations"), 1);
}

TEST_F(LiveServerWindow, ServerStoppedBeforeOkIsGivenUpAndSaid)
{
    ASSERT_EQ(Server("-p"), 0);
    ASSERT_NO_FATAL_FAILURE(Start());
    const pid_t server = posix_registry::PrefixServer(prefix_);
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    xvfb_.Xdotool("key space Tab space Return");
    MessageBoxState box;
    // Each call waits 10 s at most, and once one has given the server up the
    // others answer at once: well before this wait ends.
    WaitFor([&box](const std::string& state) {
        box = ParseMessageBox(state);
        return box.open;
    });
    kill(server, SIGCONT);
    ASSERT_TRUE(box.open) << State();
    // Nothing was saved, and the one cause is told once for both steps.
    ExpectHolds(box.text, {"Your settings could not be saved.",
                           "\"Disable animation of whole Microsoft Office\" was not saved.",
                           "Quorvex was not enabled for all users", "did not answer within 10 seconds"});
    EXPECT_EQ(box.text.find("Not all"), std::string::npos) << box.text;
    const std::string reason = "did not answer within 10 seconds";
    EXPECT_EQ(box.text.find(reason, box.text.find(reason) + 1), std::string::npos) << box.text;
    xvfb_.Xdotool("key Return");
    // The dialog stays for another try; Cancel leaves it.
    ASSERT_TRUE(WaitFor([](const std::string& state) { return !ParseMessageBox(state).open; })) << State();
    xvfb_.Xdotool("key Escape");
    EXPECT_EQ(WaitForExit(), 1) << Errors();
    EXPECT_TRUE(BridgeProcesses(prefix_).empty());
    EXPECT_EQ(RegDword(kAnimationRegPath, "DisableAnimations"), -1) << "nothing reached Wine";
}
