#include "tests/support/WinePrefix.h"

#include "tests/support/Command.h"
#include "tests/support/TempPrefix.h"
#include "tests/support/WineProcesses.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace TestSupport {

std::string WineTemplate()
{
    const char* dir = std::getenv("QUORVEX_WINE_TEMPLATE");
    return dir ? dir : "";
}

bool WineInstalled()
{
    return Shell("command -v wine >/dev/null 2>&1 && command -v wineserver >/dev/null 2>&1") == 0;
}

std::string WineEnvironment(const std::string& prefix)
{
    return "WINEPREFIX=" + Quoted(prefix) + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='";
}

std::string WinePrefixCopy::Make(const std::string& templateDir, const std::string& what)
{
    Remove();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvex-" + what + "-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        return "no temporary folder";
    m_folder = pattern;
    const CommandResult copied =
        RunCommand(Quoted(QUORVEX_COPY_WINE_PREFIX) + " " + Quoted(templateDir) + " " + Quoted(m_folder + "/prefix"));
    if (copied.status != 0)
        return "the prefix was not copied: " + copied.output;
    m_prefix = m_folder + "/prefix";
    return "";
}

namespace {

// Whether the process has gone, or is a zombie that its parent (init, for
// Wine's processes) has yet to reap.
bool Ended(pid_t pid)
{
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t nameEnd = stat.rfind(')');
    return nameEnd == std::string::npos || stat.compare(nameEnd, 3, ") Z") == 0;
}

// Kills the Wine processes that still run in the prefix: those working in a
// folder of it (Wine keeps each process in its Windows current folder,
// C:\windows\system32 for its own). Wine's own processes (services.exe,
// explorer.exe and the rest, which the first program in a prefix starts)
// normally end with their server; after a test has stopped the server and
// then killed it, they stay blocked for good, and every later look at the
// machine's processes meets them. Not by WINEPREFIX in the environment:
// the test's Xvfb and window manager have it too.
void KillProcessesOf(const std::string& prefix)
{
    const std::string inside = prefix + "/";
    const pid_t self = getpid(); // a test may work in the prefix itself
    const std::vector<pid_t> left = ProcessesWhere([&](pid_t pid) {
        if (pid == self)
            return false;
        char folder[4096];
        const ssize_t size =
            readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), folder, sizeof folder - 1);
        return size > 0 && std::string(folder, size_t(size)).rfind(inside, 0) == 0;
    });
    for (pid_t pid : left)
        kill(pid, SIGKILL);
    for (pid_t pid : left)
        Eventually([pid] { return Ended(pid); }, std::chrono::seconds(5));
}

} // namespace

void WinePrefixCopy::Remove()
{
    if (m_folder.empty())
        return;
    if (!m_prefix.empty()) {
        EndServer();
        KillProcessesOf(m_prefix);
        // With the server folders made for it (by Wine or by the store),
        // which are outside the prefix.
        RemovePrefix(m_prefix);
    }
    Shell("rm -rf " + Quoted(m_folder));
    m_folder.clear();
    m_prefix.clear();
}

int WinePrefixCopy::Server(const std::string& option) const
{
    return Shell(WineEnvironment(m_prefix) + " timeout 60 wineserver " + option + " </dev/null >/dev/null 2>&1");
}

void WinePrefixCopy::EndServer() const
{
    Server("-k");
    Server("-w");
}

void WinePrefixTest::SetUp()
{
    const char* old = std::getenv("WINEPREFIX");
    hadPrefix_ = old != nullptr;
    if (old)
        savedPrefix_ = old;
    if (!WineInstalled())
        GTEST_SKIP() << "wine is not installed (make deps installs it)";
    const std::string templateDir = WineTemplate();
    if (templateDir.empty())
        GTEST_SKIP() << "no prefix made by wineboot is named (QUORVEX_WINE_TEMPLATE)";
    ASSERT_EQ(access((templateDir + "/.made-by-wineboot").c_str(), F_OK), 0)
        << "the run's prefix was not made: " << templateDir;
    ASSERT_NO_FATAL_FAILURE(UseCopyOf(templateDir));
}

void WinePrefixTest::UseCopyOf(const std::string& templateDir)
{
    const std::string why = copy_.Make(templateDir, "wine");
    ASSERT_EQ(why, "");
    prefix_ = copy_.Prefix();
    folder_ = copy_.Folder();
    setenv("WINEPREFIX", prefix_.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
}

void WinePrefixTest::TearDown()
{
    copy_.Remove();
    if (hadPrefix_)
        setenv("WINEPREFIX", savedPrefix_.c_str(), 1);
    else
        unsetenv("WINEPREFIX");
}

} // namespace TestSupport
