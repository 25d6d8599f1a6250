// Start of quorvex-office-settings to the X map of its dialog (the
// MapNotify of a new top-level window, which this process sees on its own
// connection to the Xvfb: the same event for every program), beside an
// empty wxWidgets dialog program built the same way. The prefix is of a
// real one's size, holding both Office values (BenchPrefix.h), so that the
// program's Load is in the figure. Another row starts the program as from
// the desktop menu, without WINEPREFIX, in a home of ten Bottles bottles of
// that size, one of which holds Office: the discovery is in that figure.
// And beside a running wineserver (a copy of the wineboot prefix of the
// tests, QUORVEX_WINE_TEMPLATE): the program, whose calls go through the
// bridge, against one warm `wine reg query` process to its end.
// The programs take turns start by start (the machine's state drifts); the
// counters give each one's median and least, in ms, and the ratios.
#include "BenchPrefix.h"
#include "tests/support/Xvfb.h"

#include <X11/Xlib.h>
#include <sys/select.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TestSupport::Xvfb g_xvfb;
std::string g_work;
std::string g_home; // ten bottles, one with Office (MakeBottles)

std::string g_serverPrefix; // a copy of the wineboot prefix, its server kept running
Display* g_display = nullptr;

enum class Where { Prefix, Bottles, BesideServer };

// Starts the program, its output thrown away: on the prefix in WINEPREFIX,
// or on the bottles of g_home, or on the prefix of the running server.
pid_t Launch(const char* program, Where where, const char* const* arguments = nullptr)
{
    const pid_t child = fork();
    if (child == 0) {
        setenv("DISPLAY", g_xvfb.Name().c_str(), 1);
        if (where == Where::Bottles) {
            unsetenv("WINEPREFIX");
            unsetenv("XDG_DATA_HOME");
            unsetenv("XDG_CONFIG_HOME");
            setenv("HOME", g_home.c_str(), 1);
        } else {
            setenv("WINEPREFIX", where == Where::BesideServer ? g_serverPrefix.c_str() : g_work.c_str(), 1);
        }
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (arguments)
            execvp(program, const_cast<char* const*>(arguments));
        else
            execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// Drops the events of earlier starts (the unmaps of ended windows).
void DrainEvents()
{
    XSync(g_display, False);
    while (XPending(g_display)) {
        XEvent event;
        XNextEvent(g_display, &event);
    }
}

// Waits for the map of a new top-level window; false after 20 s.
bool AwaitMap()
{
    const int fd = ConnectionNumber(g_display);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        while (XPending(g_display)) {
            XEvent event;
            XNextEvent(g_display, &event);
            if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(g_display) &&
                !event.xmap.override_redirect)
                return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        fd_set read;
        FD_ZERO(&read);
        FD_SET(fd, &read);
        timeval wait = {0, 20000};
        select(fd + 1, &read, nullptr, nullptr, &wait);
    }
}

void End(pid_t child)
{
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// One start of the program to the map of its dialog (then its end); its
// time in ms, or a negative one when no window came.
double StartToMap(const char* program, Where where)
{
    DrainEvents();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = Launch(program, where);
    const bool mapped = AwaitMap();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    End(child);
    return mapped ? ms : -1;
}

// One warm `wine reg query` of a value the program reads, to its end.
double WineRegQuery()
{
    static const char* const arguments[] = {"wine", "reg", "query",
                                            "HKCU\\Software\\Microsoft\\Office\\15.0\\Common\\Graphics",
                                            "/v", "DisableAnimations", nullptr};
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = Launch("wine", Where::BesideServer, arguments);
    int status = 0;
    waitpid(child, &status, 0);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Ten bottles of the benchmark prefix's size in a home of their own, the
// last with Excel installed (its InstallRoot, EXCEL.EXE): discovery reads
// every one.
bool MakeBottles()
{
    g_home = g_work + "/home";
    std::string machine, user;
    if (!BenchPrefix::ReadWhole(g_work + "/system.reg", machine) || !BenchPrefix::ReadWhole(g_work + "/user.reg", user))
        return false;
    for (int i = 0; i < 10; ++i) {
        const std::string bottle = g_home + "/.local/share/bottles/bottles/b" + std::to_string(i);
        if (std::system(("mkdir -p '" + bottle + "/dosdevices' '" + bottle + "/drive_c'").c_str()) != 0)
            return false;
        std::string system = machine;
        if (i == 9) {
            system += "\n[Software\\\\Wow6432Node\\\\Microsoft\\\\Office\\\\15.0\\\\Excel\\\\InstallRoot] 1797917222\n"
                      "\"Path\"=\"C:\\\\Office15\"\n";
            if (std::system(("mkdir -p '" + bottle + "/drive_c/Office15' && touch '" + bottle +
                             "/drive_c/Office15/EXCEL.EXE'").c_str()) != 0)
                return false;
        }
        BenchPrefix::WriteWhole(bottle + "/system.reg", system, false);
        BenchPrefix::WriteWhole(bottle + "/user.reg", user, false);
        BenchPrefix::WriteWhole(bottle + "/bottle.yml", "Name: b" + std::to_string(i) + "\nRunner: sys-wine\n", false);
        if (symlink("../drive_c", (bottle + "/dosdevices/c:").c_str()) != 0)
            return false;
    }
    return true;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Row {
    const char* name;
    std::function<double()> start;
    std::vector<double> times;
};

// Each iteration starts every program once, in an order that turns by one
// each time.
void BM_StartsToMap(benchmark::State& state)
{
    std::vector<Row> rows = {
        {"quorvex", [] { return StartToMap(QUORVEX_PROGRAM, Where::Prefix); }, {}},
        {"empty_wx", [] { return StartToMap(QUORVEX_EMPTY_DIALOG, Where::Prefix); }, {}},
        {"quorvex_10_bottles", [] { return StartToMap(QUORVEX_PROGRAM, Where::Bottles); }, {}},
    };
    if (!g_serverPrefix.empty()) {
        rows.push_back({"quorvex_beside_server", [] { return StartToMap(QUORVEX_PROGRAM, Where::BesideServer); }, {}});
        rows.push_back({"wine_reg_query", [] { return WineRegQuery(); }, {}});
    }
    size_t turn = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < rows.size(); ++i) {
            Row& row = rows[(i + turn) % rows.size()];
            const double ms = row.start();
            if (ms < 0) {
                state.SkipWithError((std::string(row.name) + ": no window was mapped").c_str());
                return;
            }
            row.times.push_back(ms);
        }
        ++turn;
    }
    for (const Row& row : rows) {
        state.counters[std::string(row.name) + "_median"] = Median(row.times);
        state.counters[std::string(row.name) + "_least"] = *std::min_element(row.times.begin(), row.times.end());
    }
    state.counters["ratio_quorvex_to_empty_wx"] = Median(rows[0].times) / Median(rows[1].times);
    if (rows.size() > 3)
        state.counters["ratio_beside_server_to_reg_query"] = Median(rows[3].times) / Median(rows[4].times);
}
BENCHMARK(BM_StartsToMap)->Unit(benchmark::kMillisecond)->Iterations(21);

// A copy of the wineboot prefix with the program's values and its server
// running; false where there is no template or no Wine.
bool StartServerPrefix()
{
    const char* tmpl = std::getenv("QUORVEX_WINE_TEMPLATE");
    if (!tmpl || !*tmpl || std::system("command -v wine >/dev/null && command -v wineserver >/dev/null") != 0)
        return false;
    g_serverPrefix = g_work + "/server-prefix";
    if (std::system(("'" QUORVEX_COPY_WINE_PREFIX "' '" + std::string(tmpl) + "' '" + g_serverPrefix + "'").c_str()) != 0) {
        g_serverPrefix.clear();
        return false;
    }
    const std::string env = "WINEPREFIX='" + g_serverPrefix + "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
    if (std::system((env + "wineserver -p </dev/null >/dev/null 2>&1").c_str()) != 0 ||
        std::system((env + "wine reg add 'HKCU\\Software\\Microsoft\\Office\\15.0\\Common\\Graphics' "
                           "/v DisableAnimations /t REG_DWORD /d 1 /f >/dev/null 2>&1").c_str()) != 0) {
        g_serverPrefix.clear();
        return false;
    }
    return true;
}

void StopServerPrefix()
{
    if (g_serverPrefix.empty())
        return;
    const std::string env = "WINEPREFIX='" + g_serverPrefix + "' ";
    std::system((env + "wineserver -k >/dev/null 2>&1; " + env + "wineserver -w >/dev/null 2>&1").c_str());
}

} // namespace

int main(int argc, char** argv)
{
    char work[] = "/tmp/quorvex-startup-XXXXXX";
    if (!mkdtemp(work))
        return 1;
    g_work = work;
    std::printf("hives: %s\n", BenchPrefix::Make(g_work).c_str());
    if (!MakeBottles() || !g_xvfb.Start())
        return 1;
    g_display = XOpenDisplay(g_xvfb.Name().c_str());
    if (!g_display)
        return 1;
    XSelectInput(g_display, DefaultRootWindow(g_display), SubstructureNotifyMask);
    std::printf("beside a running server: %s\n", StartServerPrefix() ? g_serverPrefix.c_str()
                                                                      : "no (no Wine or no QUORVEX_WINE_TEMPLATE)");
    // The first GTK program on a new X server starts the session bus and
    // the accessibility bus for every later one (dbus-launch's autolaunch,
    // some 80 ms); the first start of a program reads it from the disk: an
    // untimed start of each first, so that cost falls on no figure.
    StartToMap(QUORVEX_PROGRAM, Where::Prefix);
    StartToMap(QUORVEX_EMPTY_DIALOG, Where::Prefix);
    if (!g_serverPrefix.empty()) {
        StartToMap(QUORVEX_PROGRAM, Where::BesideServer);
        WineRegQuery();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    StopServerPrefix();
    XCloseDisplay(g_display);
    g_xvfb.Stop();
    std::system(("rm -rf " + g_work).c_str());
    return 0;
}
