// A wineserver that starts while the store writes a hive must not load the
// old file and later save it over ours: every write the store answered with
// success is in the files once Wine has come and gone, again and again.
// Works on its own copy of the prefix made by wineboot for the run.
#include "platform/Win32.h"
#include "platform/posix/registry/RegistryFile.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using posix_registry::Hive;
using posix_registry::HiveKind;
using posix_registry::RegKey;

namespace {

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

int Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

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
// each write that returned success, one line at a time, to log.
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
        if (RegSetValueExW(key, wide.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4) == 0) {
            const std::string line = std::string(number % 2 ? "U " : "M ") + std::to_string(number) + "\n";
            (void)!::write(out, line.data(), line.size());
        }
        usleep(2000);
    }
    _exit(0);
}

class WineRace : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmpl = std::getenv("QUORVEX_WINE_TEMPLATE");
        if (Shell("command -v wine >/dev/null 2>&1 && command -v wineserver >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "wine is not installed";
        if (!tmpl || !*tmpl)
            GTEST_SKIP() << "no prefix made by wineboot (QUORVEX_WINE_TEMPLATE)";
        struct stat st;
        ASSERT_EQ(stat((std::string(tmpl) + "/.made-by-wineboot").c_str(), &st), 0) << tmpl;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvex-race-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        work_ = pattern;
        prefix_ = work_ + "/prefix";
        ASSERT_EQ(Shell("cp -a " + Quote(tmpl) + " " + Quote(prefix_)), 0);
        setenv("WINEPREFIX", prefix_.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    }

    void TearDown() override
    {
        if (work_.empty())
            return;
        Shell("wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1");
        Shell("rm -rf " + Quote(work_));
        unsetenv("WINEPREFIX");
    }

    std::string work_;
    std::string prefix_;
};

} // namespace

TEST_F(WineRace, WriteThatReturnedSuccessSurvivesWineStartingAndEnding)
{
    const std::string log = work_ + "/written", stop = work_ + "/stop";
    const pid_t writer = fork();
    if (writer == 0)
        RunWriter(log, stop);
    ASSERT_GT(writer, 0);
    for (int i = 0; i < 500 && ReadAll(log).find("ready") == std::string::npos; ++i)
        usleep(10000);

    // Wine starts and ends 20 times, its server each time loading the files
    // while the writer writes; bounded to about a minute. Between the runs
    // the writer has the files for a while (no server, its writes succeed),
    // so that each start finds writes in flight.
    const auto started = std::chrono::steady_clock::now();
    int runs = 0;
    std::srand(20261222);
    while (runs < 20 && std::chrono::steady_clock::now() - started < std::chrono::seconds(70)) {
        usleep(useconds_t(100000 + std::rand() % 200000));
        Shell("env -u DISPLAY -u WAYLAND_DISPLAY wine cmd /c exit 0 >/dev/null 2>&1; wineserver -w >/dev/null 2>&1");
        ++runs;
    }
    ASSERT_EQ(::close(::open(stop.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    int status = 0;
    waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Shell("wineserver -w >/dev/null 2>&1");

    Hive user(HiveKind::User), machine(HiveKind::Machine);
    ASSERT_TRUE(user.Parse(ReadAll(prefix_ + "/user.reg")));
    ASSERT_TRUE(machine.Parse(ReadAll(prefix_ + "/system.reg")));
    const RegKey* userKey = Find(user, {u"Software", u"QuorvexRace"});
    const RegKey* machineKey = Find(machine, {u"Software", u"Wow6432Node", u"QuorvexRace"});
    ASSERT_NE(userKey, nullptr);
    ASSERT_NE(machineKey, nullptr);

    std::istringstream lines(ReadAll(log));
    std::string hive;
    unsigned number = 0;
    int written[2] = {0, 0}, lost[2] = {0, 0};
    std::string lostNames;
    std::getline(lines, hive); // "ready"
    while (lines >> hive >> number) {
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
    std::printf("Wine runs: %d; successful writes HKCU %d, HKLM %d; lost HKCU %d, HKLM %d\n", runs, written[1],
                written[0], lost[1], lost[0]);
    EXPECT_EQ(lost[0] + lost[1], 0) << "lost:" << lostNames;
    EXPECT_GT(written[0], 0);
    EXPECT_GT(written[1], 0);
    EXPECT_GE(runs, 5) << "Wine started too slowly to race the writer";
}
