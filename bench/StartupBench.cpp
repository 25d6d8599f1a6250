// Start of quorvex-office-settings to its dialog on the screen, beside an
// empty wxWidgets dialog program built the same way, both under one Xvfb.
// "On the screen" is the first idle moment after the window is shown, which
// both programs mark in QUORVEX_AFX_STATE_FILE. The prefix is of a real
// one's size, holding both Office values (BenchPrefix.h), so that the
// program's Load is in the figure. A third row starts the program as from
// the desktop menu, without WINEPREFIX, in a home of ten Bottles bottles of
// that size, one of which holds Office: the discovery is in that figure.
#include "BenchPrefix.h"
#include "tests/support/Xvfb.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
bool g_discover = false;

// Starts the program, its output thrown away: on the prefix in WINEPREFIX,
// or with g_discover on the bottles of g_home.
pid_t Launch(const char* program, const std::string& marker)
{
    std::remove(marker.c_str());
    const pid_t child = fork();
    if (child == 0) {
        setenv("DISPLAY", g_xvfb.Name().c_str(), 1);
        if (g_discover) {
            unsetenv("WINEPREFIX");
            unsetenv("XDG_DATA_HOME");
            unsetenv("XDG_CONFIG_HOME");
            setenv("HOME", g_home.c_str(), 1);
        } else {
            setenv("WINEPREFIX", g_work.c_str(), 1);
        }
        setenv("QUORVEX_AFX_STATE_FILE", marker.c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// Waits for the program's marker of its first idle moment after the show.
void AwaitShown(const std::string& marker)
{
    struct stat st;
    while (stat(marker.c_str(), &st) != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void End(pid_t child)
{
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// One start of the program to its marker, then its end.
void StartOnce(const char* program, const std::string& marker)
{
    const pid_t child = Launch(program, marker);
    AwaitShown(marker);
    End(child);
}

void StartToShown(benchmark::State& state, const char* program, bool discover)
{
    g_discover = discover;
    const std::string marker = g_work + "/shown";
    for (auto _ : state) {
        const pid_t child = Launch(program, marker);
        AwaitShown(marker);
        state.PauseTiming();
        End(child);
        state.ResumeTiming();
    }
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

} // namespace

// 20 starts of each, one a repetition: the mean of the 20 as before, and
// their median and least, which other processes' bursts on a shared machine
// move far less than the mean.
double Least(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

BENCHMARK_CAPTURE(StartToShown, quorvex_office_settings, QUORVEX_PROGRAM, false)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", Least);
BENCHMARK_CAPTURE(StartToShown, empty_wx_dialog, QUORVEX_EMPTY_DIALOG, false)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", Least);
BENCHMARK_CAPTURE(StartToShown, quorvex_office_settings_discovering_10_bottles, QUORVEX_PROGRAM, true)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", Least);

int main(int argc, char** argv)
{
    char work[] = "/tmp/quorvex-startup-XXXXXX";
    if (!mkdtemp(work))
        return 1;
    g_work = work;
    std::printf("hives: %s\n", BenchPrefix::Make(g_work).c_str());
    if (!MakeBottles() || !g_xvfb.Start())
        return 1;
    // The first GTK program on a new X server starts the session bus and
    // the accessibility bus for every later one (dbus-launch's autolaunch,
    // some 80 ms): an untimed start of each program first, so that cost
    // falls on neither figure.
    StartOnce(QUORVEX_PROGRAM, g_work + "/shown");
    StartOnce(QUORVEX_EMPTY_DIALOG, g_work + "/shown");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_xvfb.Stop();
    std::system(("rm -rf " + g_work).c_str());
    return 0;
}
