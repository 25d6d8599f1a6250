// Start of quorvex-office-settings to its dialog on the screen, beside an
// empty wxWidgets dialog program built the same way, both under one Xvfb.
// "On the screen" is the first idle moment after the window is shown, which
// both programs mark in QUORVEX_AFX_STATE_FILE. The prefix is of a real
// one's size, holding both Office values (BenchPrefix.h), so that the
// program's Load is in the figure.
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

// Starts the program, its output thrown away.
pid_t Launch(const char* program, const std::string& marker)
{
    std::remove(marker.c_str());
    const pid_t child = fork();
    if (child == 0) {
        setenv("DISPLAY", g_xvfb.Name().c_str(), 1);
        setenv("WINEPREFIX", g_work.c_str(), 1);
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

void StartToShown(benchmark::State& state, const char* program)
{
    const std::string marker = g_work + "/shown";
    for (auto _ : state) {
        const pid_t child = Launch(program, marker);
        AwaitShown(marker);
        state.PauseTiming();
        End(child);
        state.ResumeTiming();
    }
}

} // namespace

// 20 starts of each, one a repetition: the mean of the 20 as before, and
// their median and least, which other processes' bursts on a shared machine
// move far less than the mean.
double Least(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

BENCHMARK_CAPTURE(StartToShown, quorvex_office_settings, QUORVEX_PROGRAM)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", Least);
BENCHMARK_CAPTURE(StartToShown, empty_wx_dialog, QUORVEX_EMPTY_DIALOG)
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", Least);

int main(int argc, char** argv)
{
    char work[] = "/tmp/quorvex-startup-XXXXXX";
    if (!mkdtemp(work))
        return 1;
    g_work = work;
    std::printf("hives: %s\n", BenchPrefix::Make(g_work).c_str());
    if (!g_xvfb.Start())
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
