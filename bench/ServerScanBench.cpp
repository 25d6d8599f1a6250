// The look for running wineservers by their processes, made before each
// write (again, and after a new process was made): with 500 other processes
// of this user beside it, 20 of which hold POSIX locks of their own (as
// editors and databases do), and one server of the prefix.
#include "platform/posix/registry/ServerProcesses.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<pid_t> g_children;
std::string g_prefix;

// A child that sleeps until killed, in folder, holding a lock on byte 0 of
// its "lock" file when told.
void Spawn(const char* name, const std::string& folder, bool lock)
{
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_NAME, name);
        if (!folder.empty() && chdir(folder.c_str()) == 0 && lock) {
            const int fd = open("lock", O_WRONLY | O_CREAT, 0600);
            struct flock range = {};
            range.l_type = F_WRLCK;
            range.l_len = 1;
            fcntl(fd, F_SETLK, &range);
        }
        for (;;)
            pause();
    }
    g_children.push_back(child);
}

void ServerScan(benchmark::State& state)
{
    size_t found = 0;
    for (auto _ : state)
        found += posix_registry::ServerFoldersOfRunningServers(g_prefix).size();
    state.counters["servers"] = double(found) / double(state.iterations());
}
BENCHMARK(ServerScan)->Unit(benchmark::kMicrosecond);

// The same look just after a new process was made, as a fresh program's
// first write makes it: every process of the machine is looked at again,
// the kernel's threads among them.
void ServerScanAfterANewProcess(benchmark::State& state)
{
    size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        waitpid(child, nullptr, 0);
        state.ResumeTiming();
        found += posix_registry::ServerFoldersOfRunningServers(g_prefix).size();
    }
    state.counters["servers"] = double(found) / double(state.iterations());
}
BENCHMARK(ServerScanAfterANewProcess)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    char work[] = "/tmp/quorvex-scan-XXXXXX";
    if (!mkdtemp(work))
        return 1;
    const std::string root = work;
    mkdir((root + "/prefix").c_str(), 0755);
    struct stat st;
    stat((root + "/prefix").c_str(), &st);
    g_prefix = root + "/prefix";
    char server[64];
    std::snprintf(server, sizeof server, "/server-%llx-%llx", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino);
    mkdir((root + "/tmp").c_str(), 0755);
    mkdir((root + "/tmp" + server).c_str(), 0755);
    Spawn("wineserver64", root + "/tmp" + server, true);
    for (int i = 0; i < 20; ++i) {
        const std::string folder = root + "/locker" + std::to_string(i);
        mkdir(folder.c_str(), 0755);
        Spawn("locker", folder, true);
    }
    for (int i = 0; i < 480; ++i)
        Spawn("sleeper", "", false);
    usleep(200000); // the children take their locks
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (pid_t child : g_children) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    std::system(("rm -rf " + root).c_str());
    return 0;
}
