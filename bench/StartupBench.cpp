// Start of quorvex-office-settings to its dialog on the screen, beside an
// empty wxWidgets dialog program built the same way, both under one Xvfb.
// "On the screen" is the first idle moment after the window is shown, which
// both programs mark in QUORVEX_AFX_STATE_FILE.
#include <benchmark/benchmark.h>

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

namespace {

std::string g_display;
std::string g_work;
pid_t g_server = 0;

void StartDisplay()
{
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    g_server = fork();
    if (g_server == 0) {
        dup2(fds[1], 3);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char number[16] = {0};
    if (read(fds[0], number, sizeof number - 1) <= 0)
        std::abort();
    g_display = ":" + std::to_string(std::atoi(number));
}

void StartToShown(benchmark::State& state, const char* program)
{
    const std::string marker = g_work + "/shown";
    for (auto _ : state) {
        std::remove(marker.c_str());
        const pid_t child = fork();
        if (child == 0) {
            setenv("DISPLAY", g_display.c_str(), 1);
            setenv("WINEPREFIX", g_work.c_str(), 1);
            setenv("QUORVEX_AFX_STATE_FILE", marker.c_str(), 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(program, program, static_cast<char*>(nullptr));
            _exit(127);
        }
        struct stat st;
        while (stat(marker.c_str(), &st) != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK_CAPTURE(StartToShown, quorvex_office_settings, QUORVEX_PROGRAM)
    ->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(StartToShown, empty_wx_dialog, QUORVEX_EMPTY_DIALOG)
    ->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv)
{
    char work[] = "/tmp/quorvex-startup-XXXXXX";
    if (!mkdtemp(work))
        return 1;
    g_work = work;
    StartDisplay();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kill(g_server, SIGTERM);
    waitpid(g_server, nullptr, 0);
    std::system(("rm -rf " + g_work).c_str());
    return 0;
}
