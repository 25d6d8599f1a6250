// The registry calls when the Wine behind the bridge stops answering or
// dies: a stopped bridge or server costs one wait of the bound at most, and
// the bridge given up is ended with its process group; a server that stays
// stopped answers its error at once after that, one that runs again (or
// another, or none: the files) is looked at afresh; a bridge killed in the
// middle of a call is replaced and the call done. Each test copies the
// prefix made by wineboot for the run (QUORVEX_WINE_TEMPLATE) and runs a
// server on it.
#include "platform/Win32.h"
#include "platform/posix/registry/RegistryBridge.h"
#include "platform/posix/registry/ServerProcesses.h"
#include "platform/posix/registry/WineServerProbe.h"
#include "tests/support/Command.h"
#include "tests/support/Files.h"
#include "tests/support/RegistryKeys.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/WinePrefix.h"
#include "tests/support/WineProcesses.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using TestSupport::BridgeProcesses;
using TestSupport::Eventually;
using TestSupport::ReadWholeFile;
using TestSupport::SetDwordAt;

// The longest any one call may take when Wine does not answer: the bound,
// and the moment it takes to end the bridge given up (it is waited for up to
// 2 s) and to look at the prefix.
const auto kBound = std::chrono::seconds(posix_registry::RegistryBridge::kAnswerSeconds) + std::chrono::seconds(3);
// What a call answered "at once" from a failure kept may take: no second
// wait of the bound, with room for a loaded machine.
const auto kAtOnce = std::chrono::seconds(2);

const WCHAR kUserKey[] = TEXT("Software\\Test\\Hang");

// The fields of /proc/PID/stat after the command's name: state first, then
// the parent, then the process group; empty when the process is gone.
std::vector<std::string> StatFields(pid_t pid)
{
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    std::vector<std::string> fields;
    if (end == std::string::npos)
        return fields;
    std::string field;
    for (size_t i = end + 2; i <= stat.size(); ++i) {
        if (i == stat.size() || stat[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += stat[i];
        }
    }
    return fields;
}

pid_t ProcessGroupOf(pid_t pid)
{
    const std::vector<std::string> fields = StatFields(pid);
    return fields.size() > 2 ? pid_t(std::atoi(fields[2].c_str())) : 0;
}

bool Stopped(pid_t pid)
{
    const std::vector<std::string> fields = StatFields(pid);
    return !fields.empty() && (fields[0] == "T" || fields[0] == "t");
}

// Whether a process has not ended. A zombie runs nothing (and one whose
// parent died may stay one: not every init reaps).
bool Living(pid_t pid)
{
    const std::vector<std::string> fields = StatFields(pid);
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

// The processes of a group that have not ended.
std::vector<pid_t> LivingInGroup(pid_t group)
{
    return TestSupport::ProcessesWhere([group](pid_t pid) {
        const std::vector<std::string> fields = StatFields(pid);
        return fields.size() > 2 && std::atoi(fields[2].c_str()) == group && Living(pid);
    });
}

// Whether a request waits unread in the bridge's standard input: a call is
// under way and the bridge has not taken it.
bool RequestWaiting(pid_t bridge)
{
    const int fd = ::open(("/proc/" + std::to_string(bridge) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int waiting = 0;
    const bool asked = ioctl(fd, FIONREAD, &waiting) == 0;
    ::close(fd);
    return asked && waiting > 0;
}

// A call and how long it took.
struct Timed {
    LONG result;
    Clock::duration took;
};

Timed Time(const std::function<LONG()>& call)
{
    const auto begun = Clock::now();
    const LONG result = call();
    return {result, Clock::now() - begun};
}

std::string Seconds(Clock::duration took)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 1000.0) + " s";
}

// A stopped process let go on again when the test ends, however it ends:
// a server left stopped would hold up the end of the test's prefix.
class ResumedAtEnd {
public:
    explicit ResumedAtEnd(pid_t pid) : m_pid(pid) {}
    ~ResumedAtEnd() { kill(m_pid, SIGCONT); }
    ResumedAtEnd(const ResumedAtEnd&) = delete;
    ResumedAtEnd& operator=(const ResumedAtEnd&) = delete;

private:
    pid_t m_pid;
};

class RegistryBridgeHangTest : public TestSupport::WinePrefixTest {
protected:
    void SetUp() override
    {
        WinePrefixTest::SetUp();
        setenv("QUORVEX_REGISTRY_BRIDGE_DIR", QUORVEX_TEST_BRIDGE_DIR, 1);
    }

    // What `wine reg` prints for a value of kUserKey, its own messages left
    // out.
    std::string WineValue(const std::string& name)
    {
        return TestSupport::RunCommand(Env() + "wine reg query 'HKCU\\Software\\Test\\Hang' /v " + name +
                                           " 2>/dev/null",
                                       false)
            .output;
    }
    bool ServerRunning() const { return posix_registry::WineServerRunning(prefix_); }

    // The server of the prefix, stopped.
    pid_t StopServer()
    {
        const pid_t server = posix_registry::PrefixServer(prefix_);
        if (server <= 0)
            return 0;
        kill(server, SIGSTOP);
        return Eventually([&] { return Stopped(server); }, std::chrono::seconds(5)) ? server : 0;
    }

    // A write that the stopped server cannot answer: the start of the
    // bridge given up within the bound, with Wine's timeout as its cause,
    // and no bridge left running.
    void ExpectStartGivenUp()
    {
        const Timed first = Time([] { return SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Lost"), 1); });
        EXPECT_EQ(first.result, ERROR_TIMEOUT);
        EXPECT_LE(first.took, kBound) << Seconds(first.took);
        const posix_registry::BridgeStartFailure failure = posix_registry::LastBridgeStartFailure();
        EXPECT_EQ(failure.error, ERROR_TIMEOUT);
        EXPECT_FALSE(failure.inCall) << "the start failed, no call of a running bridge";
        EXPECT_TRUE(BridgeProcesses(prefix_).empty()) << "the Wine that did not answer is ended";
    }
};

} // namespace

// A Wine program is not always the process started: a 64-bit one under the
// 32-bit loader runs in a child of `start.exe /exec`, which waits for it.
// Stopping that child is stopping the program; the one that waits is not
// stopped.
TEST(StoppedProcesses, AStoppedChildIsFoundInTheGroupOfTheProcessThatWaitsForIt)
{
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    const pid_t leader = fork();
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        setpgid(0, 0);
        const pid_t program = fork();
        if (program == 0)
            for (;;)
                pause();
        (void)!write(told[1], &program, sizeof program);
        waitpid(program, nullptr, 0);
        _exit(0);
    }
    setpgid(leader, leader); // either of us may get there first
    pid_t program = 0;
    ASSERT_EQ(read(told[0], &program, sizeof program), ssize_t(sizeof program));
    close(told[0]);
    close(told[1]);
    ASSERT_TRUE(Eventually([&] { return ProcessGroupOf(program) == leader; }, std::chrono::seconds(5)));

    EXPECT_FALSE(posix_registry::StoppedInGroup(leader)) << "nothing stopped yet";
    kill(program, SIGSTOP);
    EXPECT_TRUE(Eventually([&] { return posix_registry::ProcessStopped(program); }, std::chrono::seconds(5)));
    EXPECT_TRUE(posix_registry::StoppedInGroup(leader));
    EXPECT_FALSE(posix_registry::ProcessStopped(leader)) << "the one that waits is not stopped";
    EXPECT_FALSE(posix_registry::StoppedInGroup(0));

    kill(-leader, SIGKILL);
    waitpid(leader, nullptr, 0);
    EXPECT_TRUE(Eventually([&] { return !Living(program); }, std::chrono::seconds(5)));
    EXPECT_FALSE(posix_registry::StoppedInGroup(leader)) << "a group whose processes ended has none stopped";
}

TEST_F(RegistryBridgeHangTest, BridgeStoppedDuringACallIsEndedWithinTheBoundAndTheNextCallHasAnother)
{
    Server("-p");
    ASSERT_EQ(SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Before"), 1), 0);
    ASSERT_EQ(BridgeProcesses(prefix_).size(), 1u);

    // Writes go on here while another thread stops the bridge under them:
    // the first that fails is the one the stop caught. The bridge is looked
    // for when it is stopped, and stopped with its whole group: which of
    // its processes serves the calls (the bridge, or the loader's start.exe
    // before it) is Wine's matter.
    Clock::time_point stoppedAt;
    pid_t bridge = 0, group = 0;
    std::string processes; // what ran when it was stopped, for a failure's message
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::vector<pid_t> found = BridgeProcesses(prefix_);
        if (found.empty())
            return;
        bridge = found[0];
        group = ProcessGroupOf(bridge);
        if (group > 0)
            kill(-group, SIGSTOP);
        for (pid_t pid : found)
            kill(pid, SIGSTOP);
        stoppedAt = Clock::now();
        processes = TestSupport::RunCommand("ps -eo pid,pgid,sid,stat,args 2>/dev/null | grep -i -e wine -e bridge",
                                            false)
                        .output;
    });
    LONG result = ERROR_SUCCESS;
    unsigned written = 0;
    const auto giveUpAt = Clock::now() + std::chrono::seconds(30);
    while (result == ERROR_SUCCESS && Clock::now() < giveUpAt) {
        result = SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("During"), written);
        written += result == ERROR_SUCCESS;
    }
    const auto failedAt = Clock::now();
    stopper.join();
    ASSERT_GT(bridge, 0) << "no bridge to stop";
    ASSERT_GT(group, 0);
    EXPECT_GT(written, 0u) << "the bridge answered until it was stopped";
    EXPECT_EQ(result, ERROR_TIMEOUT) << "stopped " << bridge << " and group " << group << " of\n" << processes;
    EXPECT_LE(failedAt - stoppedAt, kBound) << Seconds(failedAt - stoppedAt);
    const posix_registry::BridgeStartFailure failure = posix_registry::LastBridgeStartFailure();
    EXPECT_EQ(failure.error, ERROR_TIMEOUT);
    EXPECT_TRUE(failure.inCall);

    // Ended with its process group (the process started may be only the
    // one that runs the bridge), nothing of it left running.
    EXPECT_TRUE(Eventually([&] { return !Living(bridge); }, std::chrono::seconds(5)))
        << "the bridge given up is still there";
    EXPECT_TRUE(Eventually([&] { return LivingInGroup(group).empty(); }, std::chrono::seconds(5)))
        << LivingInGroup(group).size() << " processes left in the bridge's group";
    EXPECT_TRUE(BridgeProcesses(prefix_).empty());

    // The server was never at fault: the next call starts another bridge.
    const Timed after = Time([] { return SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("After"), 2); });
    EXPECT_EQ(after.result, 0);
    EXPECT_LE(after.took, kBound) << Seconds(after.took);
    const std::vector<pid_t> now = BridgeProcesses(prefix_);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], bridge);
    EXPECT_NE(WineValue("After").find("0x2"), std::string::npos);
}

TEST_F(RegistryBridgeHangTest, StoppedServerIsWaitedForOnceThenAnsweredAtOnceUntilItRunsAgain)
{
    Server("-p");
    const pid_t server = StopServer();
    ASSERT_GT(server, 0);
    ResumedAtEnd resumed(server);
    ASSERT_NO_FATAL_FAILURE(ExpectStartGivenUp());

    // The calls of a Load that follow, each answered at once with that
    // error: the same server still holds the prefix, still stopped.
    struct Row {
        const char* what;
        std::function<LONG()> call;
    } const rows[] = {
        {"open",
         [] {
             HKEY key = nullptr;
             const LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software"), 0, KEY_READ, &key);
             if (rc == ERROR_SUCCESS)
                 RegCloseKey(key);
             return rc;
         }},
        {"query",
         [] {
             DWORD size = 0;
             return RegQueryValueExW(HKEY_LOCAL_MACHINE, TEXT("v"), nullptr, nullptr, nullptr, &size);
         }},
        {"enumerate",
         [] {
             WCHAR name[64];
             DWORD length = 64;
             return RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
         }},
        {"create and set", [] { return SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Lost"), 2); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Timed again = Time(row.call);
        EXPECT_EQ(again.result, ERROR_TIMEOUT);
        EXPECT_LE(again.took, kAtOnce) << Seconds(again.took);
    }
    EXPECT_TRUE(BridgeProcesses(prefix_).empty()) << "no bridge tried again on the stopped server";

    // Running again: the next call has a bridge, and Wine has the write.
    kill(server, SIGCONT);
    ASSERT_TRUE(Eventually([&] { return !Stopped(server); }, std::chrono::seconds(5)));
    const Timed resumedCall = Time([] { return SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Resumed"), 3); });
    EXPECT_EQ(resumedCall.result, 0);
    EXPECT_LE(resumedCall.took, kBound) << Seconds(resumedCall.took);
    EXPECT_EQ(BridgeProcesses(prefix_).size(), 1u);
    EXPECT_NE(WineValue("Resumed").find("0x3"), std::string::npos);

    // Ended: the files serve, and a write is in user.reg when it returns.
    Server("-k");
    Server("-w");
    ASSERT_FALSE(ServerRunning());
    EXPECT_EQ(SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Files"), 4), 0);
    const std::string user = ReadWholeFile(prefix_ + "/user.reg");
    EXPECT_NE(user.find("\"Files\"=dword:00000004"), std::string::npos);
    EXPECT_NE(user.find("\"Resumed\"=dword:00000003"), std::string::npos) << "saved by the server at its end";
    EXPECT_TRUE(BridgeProcesses(prefix_).empty());
}

TEST_F(RegistryBridgeHangTest, ServerStoppedUnderARunningBridgeCostsOneBoundAndOnceKilledLeavesTheFiles)
{
    Server("-p");
    ASSERT_EQ(SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Before"), 1), 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUserKey, 0, KEY_QUERY_VALUE, &key), 0);
    ASSERT_EQ(BridgeProcesses(prefix_).size(), 1u);
    const pid_t server = StopServer();
    ASSERT_GT(server, 0);
    ResumedAtEnd resumed(server);

    // The bridge runs, and waits for its server: the call is given up.
    const Timed first = Time([] { return SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Lost"), 1); });
    EXPECT_EQ(first.result, ERROR_TIMEOUT);
    EXPECT_LE(first.took, kBound) << Seconds(first.took);
    const posix_registry::BridgeStartFailure failure = posix_registry::LastBridgeStartFailure();
    EXPECT_EQ(failure.error, ERROR_TIMEOUT);
    EXPECT_TRUE(failure.inCall);
    EXPECT_TRUE(Eventually([&] { return BridgeProcesses(prefix_).empty(); }, std::chrono::seconds(5)));

    // Kept against that server: the handle's call and a root's are
    // answered at once, no bridge tried on it again.
    DWORD value = 0, size = 4;
    const Timed byHandle = Time([&] {
        return RegQueryValueExW(key, TEXT("Before"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    });
    EXPECT_EQ(byHandle.result, ERROR_TIMEOUT);
    EXPECT_LE(byHandle.took, kAtOnce) << Seconds(byHandle.took);
    const Timed byRoot = Time([] { return SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Lost"), 2); });
    EXPECT_EQ(byRoot.result, ERROR_TIMEOUT);
    EXPECT_LE(byRoot.took, kAtOnce) << Seconds(byRoot.took);
    EXPECT_TRUE(BridgeProcesses(prefix_).empty());

    // Once it is gone no server holds the prefix: the files serve at once.
    // The handle was the bridge's, and went with it.
    kill(server, SIGKILL);
    ASSERT_TRUE(Eventually([&] { return !ServerRunning(); }, std::chrono::seconds(5)));
    const Timed files = Time([] { return SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Files"), 5); });
    EXPECT_EQ(files.result, 0);
    EXPECT_LE(files.took, kAtOnce) << Seconds(files.took);
    EXPECT_NE(ReadWholeFile(prefix_ + "/user.reg").find("\"Files\"=dword:00000005"), std::string::npos);
    size = 4;
    EXPECT_EQ(RegQueryValueExW(key, TEXT("Before"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(key), 0);
    EXPECT_TRUE(BridgeProcesses(prefix_).empty());

    // Another server: another try, and a bridge.
    Server("-p");
    const pid_t next = posix_registry::PrefixServer(prefix_);
    ASSERT_GT(next, 0);
    EXPECT_NE(next, server);
    EXPECT_EQ(SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("NewServer"), 6), 0);
    EXPECT_EQ(BridgeProcesses(prefix_).size(), 1u);
    EXPECT_NE(WineValue("NewServer").find("0x6"), std::string::npos);
    EXPECT_NE(WineValue("Files").find("0x5"), std::string::npos) << "the new server loaded the files' write";
}

TEST_F(RegistryBridgeHangTest, BridgeKilledInTheMiddleOfACallIsReplacedAndTheCallDone)
{
    Server("-p");
    ASSERT_EQ(SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("Start"), 1), 0);
    // Each call is sent to a stopped bridge, which never takes it; the
    // bridge is killed once the request waits in its input. So the first
    // try did nothing, and the repeat's answer is exact.
    struct Row {
        const char* what;
        const char* winePath; // the key of the value, for `wine reg`
        const char* value;
        DWORD data;
        DWORD disposition; // what a key made says; 0 where none is made
        // The call, given a handle of kUserKey opened before; it sets
        // disposition when it makes a key.
        std::function<LONG(HKEY, DWORD, DWORD&)> call;
    } const rows[] = {
        {"a value set through a handle opened before", "HKCU\\Software\\Test\\Hang", "ByHandle", 0x2a, 0,
         [](HKEY key, DWORD data, DWORD&) {
             return RegSetValueExW(key, TEXT("ByHandle"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4);
         }},
        {"a key made from the root", "HKCU\\Software\\Test\\Hang\\Made", "InMade", 0x2b, REG_CREATED_NEW_KEY,
         [](HKEY, DWORD data, DWORD& disposition) {
             HKEY made = nullptr;
             LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Test\\Hang\\Made"), 0, nullptr, 0,
                                       KEY_ALL_ACCESS, nullptr, &made, &disposition);
             if (rc != ERROR_SUCCESS)
                 return rc;
             rc = RegSetValueExW(made, TEXT("InMade"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4);
             RegCloseKey(made);
             return rc;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUserKey, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &key), 0);
        const std::vector<pid_t> bridges = BridgeProcesses(prefix_);
        ASSERT_EQ(bridges.size(), 1u);
        const pid_t bridge = bridges[0];
        kill(bridge, SIGSTOP);
        LONG result = -1;
        DWORD disposition = 0;
        std::thread caller([&] { result = row.call(key, row.data, disposition); });
        const bool underWay = Eventually([&] { return RequestWaiting(bridge); }, std::chrono::seconds(5));
        kill(bridge, SIGKILL);
        caller.join();
        ASSERT_TRUE(underWay) << "the call never reached the bridge";
        EXPECT_EQ(result, 0);
        EXPECT_EQ(disposition, row.disposition) << "the key was new: the bridge killed had not made it";
        const std::vector<pid_t> now = BridgeProcesses(prefix_);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_NE(now[0], bridge);
        const std::string shown = TestSupport::RunCommand(Env() + "wine reg query '" + row.winePath + "' /v " +
                                                              row.value + " 2>/dev/null",
                                                          false)
                                      .output;
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", unsigned(row.data));
        EXPECT_NE(shown.find(hex), std::string::npos) << shown;
        EXPECT_EQ(RegCloseKey(key), 0) << "the handle lives on in the new bridge";
    }
}

// A bridge's Wine that fails slowly and is seen dead a moment before its
// server stops listening (wineserver -k kills the server's programs first):
// its failure is not held against that server, whose end is waited for, and
// the files take the write once it has gone.
TEST_F(RegistryBridgeHangTest, SlowFailureJustBeforeTheServerEndsIsNotKeptAgainstIt)
{
    Server("-p");
    const std::string bin = folder_ + "/bin";
    mkdir(bin.c_str(), 0700);
    {
        std::ofstream script(bin + "/wine");
        // The server is ended from a session of its own, started at once:
        // the bridge's process group is killed when its start fails.
        script << "#!/bin/sh\n"
                  "setsid sh -c 'sleep 1.3; wineserver -k' </dev/null >/dev/null 2>&1 &\n"
                  "sleep 1.2\nexit 1\n";
    }
    chmod((bin + "/wine").c_str(), 0700);
    Timed written{};
    {
        const TestSupport::ScopedVariable path("PATH", TestSupport::ScopedVariable::PathWith(bin));
        written = Time([] { return SetDwordAt(HKEY_CURRENT_USER, kUserKey, TEXT("AfterEnd"), 8); });
    }

    EXPECT_EQ(written.result, 0) << "refused as if the ending server could not be reached";
    EXPECT_LE(written.took, kBound) << Seconds(written.took);
    EXPECT_FALSE(ServerRunning());
    EXPECT_NE(ReadWholeFile(prefix_ + "/user.reg").find("\"AfterEnd\"=dword:00000008"), std::string::npos);
}
