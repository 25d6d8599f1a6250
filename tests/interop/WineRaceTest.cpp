// A wineserver that starts while the store writes a hive must not load the
// old file and later save it over ours: every write the store answered with
// success is in the files once Wine has come and gone, again and again. And
// while every Wine met is healthy (started and ended as Wine is, never
// stopped), no write is refused for want of a bridge (1062): a bridge ended
// with its server is started again, or the files serve once it is gone.
// Works on its own copy of the prefix made by wineboot for the run.
#include "platform/Win32.h"
#include "platform/posix/registry/RegistryFile.h"
#include "platform/posix/registry/RegistryServerLock.h"
#include "tests/support/Command.h"
#include "tests/support/Files.h"
#include "tests/support/WinePrefix.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using posix_registry::Hive;
using posix_registry::HiveKind;
using posix_registry::RegKey;

using TestSupport::ReadWholeFile;
using TestSupport::Shell;

namespace {

const RegKey* Find(const Hive& hive, std::initializer_list<const char16_t*> path)
{
    const RegKey* key = &hive.Root();
    for (const char16_t* element : path)
        if (!(key = key->FindSubkey(posix_registry::Fold(element))))
            return nullptr;
    return key;
}

// One successful write, as the writer logged it: the hive and the number.
struct Written {
    char hive;
    unsigned number;
};

// The writer: a value of its own name and number in HKCU and in HKLM (the
// 32-bit view: Software\Wow6432Node) every 2 ms, until stop appears; logs
// each write, one line at a time, to log: "U 7" or "M 8" for one that
// returned success, "E 9 1062" for one refused, with its error.
[[noreturn]] void RunWriter(const std::string& log, const std::string& stop)
{
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    HKEY user = nullptr, machine = nullptr;
    if (out < 0 ||
        RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\QuorvexRace"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &user, nullptr) != 0 ||
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\QuorvexRace"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &machine, nullptr) != 0)
        _exit(2);
    (void)!::write(out, "ready\n", 6);
    for (unsigned number = 1; access(stop.c_str(), F_OK) != 0; ++number) {
        const HKEY key = number % 2 ? user : machine;
        const std::string name = "v" + std::to_string(number);
        const std::u16string wide(name.begin(), name.end());
        const DWORD data = number;
        const LONG result = RegSetValueExW(key, wide.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4);
        const std::string line = result == 0 ? std::string(number % 2 ? "U " : "M ") + std::to_string(number) + "\n"
                                             : "E " + std::to_string(number) + " " + std::to_string(result) + "\n";
        (void)!::write(out, line.data(), line.size());
        usleep(2000);
    }
    _exit(0);
}

class WineRace : public TestSupport::WinePrefixTest {};

// A child that holds Wine's lock of the prefix, as a writer does for its
// rename, until the parent writes a byte; it exits 0 once it has let go.
// Each SIGCONT it gets is told on continued: wineserver -k sends one right
// after its SIGINT, so once it is told the SIGINT has been dealt with.
int g_continuedPipe = -1;
void OnContinued(int)
{
    (void)!::write(g_continuedPipe, "c", 1);
}

pid_t HoldWineLock(const std::string& prefix, int& release, int& continued)
{
    int ready[2], go[2], told[2];
    if (pipe(ready) != 0 || pipe(go) != 0 || pipe(told) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        // Only the parent writes to go: its close then ends the child's read.
        ::close(go[1]);
        ::close(ready[0]);
        ::close(told[0]);
        g_continuedPipe = told[1];
        struct sigaction action = {};
        action.sa_handler = OnContinued;
        sigaction(SIGCONT, &action, nullptr);
        posix_registry::ServerLock wine;
        const char took = wine.Take(prefix) == 0 ? 'L' : 'E';
        (void)!::write(ready[1], &took, 1);
        char byte;
        while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
        wine.Release();
        _exit(took == 'L' ? 0 : 3);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ::close(told[1]);
    char took = 0;
    const bool held = ::read(ready[0], &took, 1) == 1 && took == 'L';
    ::close(ready[0]);
    if (!held) {
        ::close(go[1]);
        ::close(told[0]);
        waitpid(child, nullptr, 0);
        return -1;
    }
    release = go[1];
    continued = told[0];
    return child;
}

// Whether a byte came on fd within seconds.
bool ToldWithin(int fd, int seconds)
{
    struct pollfd wait = {fd, POLLIN, 0};
    return ::poll(&wait, 1, seconds * 1000) == 1;
}

} // namespace

TEST_F(WineRace, WriteThatReturnedSuccessSurvivesWineStartingAndEnding)
{
    // The bridge programs this build made.
    const std::string bridges = QUORVEX_TEST_BRIDGE_DIR;
    ASSERT_EQ(access((bridges + "/quorvex-registry-bridge-win64.exe").c_str(), R_OK), 0)
        << "no bridge program in " << bridges << ": the writer would have no bridge while Wine runs";
    setenv("QUORVEX_REGISTRY_BRIDGE_DIR", bridges.c_str(), 1);
    const std::string log = folder_ + "/written", stop = folder_ + "/stop";
    const pid_t writer = fork();
    if (writer == 0)
        RunWriter(log, stop);
    ASSERT_GT(writer, 0);
    for (int i = 0; i < 500 && ReadWholeFile(log).find("ready") == std::string::npos; ++i)
        usleep(10000);

    // Wine starts and ends 20 times, its server each time loading the files
    // while the writer writes; bounded to about a minute. The writer's bridge
    // keeps a server up, so each run ends it as a user would (-k: its
    // programs killed, the bridge among them, the registry saved). Between
    // the runs the writer has the files for a while (no server, its writes
    // succeed), so that each start finds writes in flight.
    const auto started = std::chrono::steady_clock::now();
    int runs = 0;
    std::srand(20261222);
    while (runs < 20 && std::chrono::steady_clock::now() - started < std::chrono::seconds(70)) {
        usleep(useconds_t(100000 + std::rand() % 200000));
        Shell("env -u DISPLAY -u WAYLAND_DISPLAY wine cmd /c exit 0 >/dev/null 2>&1; wineserver -k >/dev/null 2>&1; "
              "wineserver -w >/dev/null 2>&1");
        ++runs;
    }
    ASSERT_EQ(::close(::open(stop.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    int status = 0;
    waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Shell("wineserver -w >/dev/null 2>&1");
    unsetenv("QUORVEX_REGISTRY_BRIDGE_DIR");

    Hive user(HiveKind::User), machine(HiveKind::Machine);
    ASSERT_TRUE(user.Parse(ReadWholeFile(prefix_ + "/user.reg")));
    ASSERT_TRUE(machine.Parse(ReadWholeFile(prefix_ + "/system.reg")));
    const RegKey* userKey = Find(user, {u"Software", u"QuorvexRace"});
    const RegKey* machineKey = Find(machine, {u"Software", u"Wow6432Node", u"QuorvexRace"});
    ASSERT_NE(userKey, nullptr);
    ASSERT_NE(machineKey, nullptr);

    std::istringstream lines(ReadWholeFile(log));
    std::string hive;
    unsigned number = 0;
    int written[2] = {0, 0}, lost[2] = {0, 0};
    std::string lostNames;
    std::getline(lines, hive); // "ready"
    int refused = 0;
    std::string refusals;
    while (lines >> hive >> number) {
        if (hive == "E") {
            long error = 0;
            lines >> error;
            ++refused;
            refusals += " v" + std::to_string(number) + ":" + std::to_string(error);
            continue;
        }
        const bool isUser = hive == "U";
        const std::string name = "v" + std::to_string(number);
        const posix_registry::RegValue* value =
            (isUser ? userKey : machineKey)->FindValue(std::u16string(name.begin(), name.end()));
        const std::vector<BYTE> data = {BYTE(number), BYTE(number >> 8), BYTE(number >> 16), BYTE(number >> 24)};
        ++written[isUser];
        if (!value || value->type != REG_DWORD || value->data != data) {
            ++lost[isUser];
            lostNames += " " + hive + name;
        }
    }
    std::printf("Wine runs: %d; successful writes HKCU %d, HKLM %d; lost HKCU %d, HKLM %d; refused %d\n", runs,
                written[1], written[0], lost[1], lost[0], refused);
    EXPECT_EQ(lost[0] + lost[1], 0) << "lost:" << lostNames;
    // Every Wine here was healthy: a refusal of any kind (1062 above all, no
    // bridge while a server runs) is a fault.
    EXPECT_EQ(refused, 0) << "refused (value:error):" << refusals;
    EXPECT_GT(written[0], 0);
    EXPECT_GT(written[1], 0);
    EXPECT_GE(runs, 5) << "Wine started too slowly to race the writer";
}

TEST_F(WineRace, WinesKillOfTheLocksHolderLeavesAWriterAtItsRenameAndAnyOtherInterruptStands)
{
    // wineserver -k signals the holder of the lock, taking it for the
    // server: the writer lives on and lets go, and the kill then finds the
    // lock free and ends, saying it signalled someone (status 0).
    int release = -1, continued = -1;
    pid_t holder = HoldWineLock(prefix_, release, continued);
    ASSERT_GT(holder, 0) << "the lock could not be taken";
    const pid_t killer = fork();
    if (killer == 0) {
        execlp("wineserver", "wineserver", "-k", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(killer, 0);
    const bool signalled = ToldWithin(continued, 30);
    // A holder the kill ended has no reader of the pipe any more.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    (void)!::write(release, "x", 1);
    ::close(release);
    sigaction(SIGPIPE, &before, nullptr);
    ::close(continued);
    int status = -1;
    waitpid(holder, &status, 0);
    int killerStatus = -1;
    waitpid(killer, &killerStatus, 0);
    ASSERT_TRUE(signalled) << "wineserver -k sent the holder nothing";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : std::to_string(status));
    EXPECT_TRUE(WIFEXITED(killerStatus) && WEXITSTATUS(killerStatus) == 0) << killerStatus;

    // Anyone else's interrupt ends the holder as it would any program.
    holder = HoldWineLock(prefix_, release, continued);
    ASSERT_GT(holder, 0);
    ASSERT_EQ(::kill(holder, SIGINT), 0);
    ::close(release); // a holder still there lets go and exits
    waitpid(holder, &status, 0);
    ::close(continued);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
}
