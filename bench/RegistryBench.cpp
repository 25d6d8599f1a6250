// COfficeSettings::Load and Apply on a prefix of a real one's size and shape
// (BenchPrefix.h: the wineboot prefix of the tests when present), beside the
// floor of any implementation: reading both hive files, and one atomic
// durable write of both (temporary file, fsync, rename). Also whole
// processes: one that only loads beside one that only reads both files,
// with their peak memory (peak_kB). And CRegistry::Delete of a large tree,
// one durable rewrite of user.reg per key.
#include "BenchPrefix.h"
#include "app/OfficeSettings.h"
#include "platform/posix/registry/RegistryServerLock.h"
#include "platform/posix/registry/HiveRead.h"
#include "platform/posix/registry/ServerFolders.h"
#include "utility/Registry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <ftw.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CRegistry;

std::string g_prefix;
std::string g_self;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

std::string Read(const std::string& path)
{
    std::string content;
    if (!BenchPrefix::ReadWhole(path, content))
        std::abort();
    return content;
}

// A new modification time makes the next read parse the file afresh.
void TouchHives()
{
    for (const char* name : {"/system.reg", "/user.reg"})
        utimensat(AT_FDCWD, (g_prefix + name).c_str(), nullptr, 0);
}

void Load()
{
    CSettingsState settings;
    COfficeSettings().Load(settings);
    if (!settings.m_bDisableAnimations || !settings.m_bEnableAddIn)
        std::abort(); // both values are in the prefix: a Load that misses them measures nothing
    benchmark::DoNotOptimize(settings);
}

void BM_ReadBothHiveFiles(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(Read(g_prefix + "/system.reg"));
        benchmark::DoNotOptimize(Read(g_prefix + "/user.reg"));
    }
}
BENCHMARK(BM_ReadBothHiveFiles)->Unit(benchmark::kMillisecond);

// The first Load of a process: nothing parsed yet.
void BM_LoadFirstInProcess(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        posix_registry::ForgetCachedHives();
        state.ResumeTiming();
        Load();
    }
}
BENCHMARK(BM_LoadFirstInProcess)->Unit(benchmark::kMillisecond);

// A Load after another program changed the files.
void BM_LoadAfterChange(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        TouchHives();
        state.ResumeTiming();
        Load();
    }
}
BENCHMARK(BM_LoadAfterChange)->Unit(benchmark::kMillisecond);

void BM_LoadAgain(benchmark::State& state)
{
    for (auto _ : state)
        Load();
}
BENCHMARK(BM_LoadAgain)->Unit(benchmark::kMillisecond);

// The floor of Apply: each file written to a temporary file, flushed and
// renamed over the old one.
void BM_AtomicDurableWriteOfBoth(benchmark::State& state)
{
    const std::string machine = Read(g_prefix + "/system.reg");
    const std::string user = Read(g_prefix + "/user.reg");
    const std::string copy = g_prefix + "/copy";
    for (auto _ : state) {
        for (const std::string* content : {&machine, &user}) {
            BenchPrefix::WriteWhole(copy + ".tmp", *content, true);
            if (rename((copy + ".tmp").c_str(), (copy + ".reg").c_str()) != 0)
                std::abort();
            const int folder = open(g_prefix.c_str(), O_RDONLY | O_DIRECTORY);
            fsync(folder);
            close(folder);
        }
    }
    ::unlink((copy + ".reg").c_str());
}
BENCHMARK(BM_AtomicDurableWriteOfBoth)->Unit(benchmark::kMillisecond);

// Both boxes checked with the note shown: DisableAnimations in user.reg and
// LoadBehavior in system.reg, each written atomically with fsync; each Apply
// changes both, as the values alternate.
void BM_Apply(benchmark::State& state)
{
    CSettingsState settings;
    settings.m_bDisableAnimationsEnabled = true;
    settings.m_bEnableAddInEnabled = true;
    settings.m_bAdminNoteVisible = true;
    int round = 0;
    for (auto _ : state) {
        settings.m_bDisableAnimations = ++round % 2;
        settings.m_bEnableAddIn = 1;
        COfficeSettings().Apply(settings);
    }
    // Leave both values set for the benchmarks after this one.
    settings.m_bDisableAnimations = 1;
    COfficeSettings().Apply(settings);
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond);

// The blocks of a tree of keys below HKCU\Software\QuorvexBenchTree, as
// Wine writes them, each key with one value: flat (keys subkeys of the top
// key) or nested (the keys in groups of ten: a key and its nine leaves).
std::string TreeBlocks(int keys, bool nested)
{
    std::string out;
    char line[160];
    auto block = [&](const char* below, int n) {
        std::snprintf(line, sizeof line,
                      "\n[Software\\\\QuorvexBenchTree%s] 1797917222\n#time=1dd91d5%07x\n\"v\"=dword:%08x\n", below,
                      unsigned(n), unsigned(n));
        out += line;
    };
    block("", 0);
    for (int i = 0; i < keys; ++i) {
        char below[64];
        if (!nested)
            std::snprintf(below, sizeof below, "\\\\K%05d", i);
        else if (i % 10 == 0)
            std::snprintf(below, sizeof below, "\\\\G%04d", i / 10);
        else
            std::snprintf(below, sizeof below, "\\\\G%04d\\\\K%d", i / 10, i % 10);
        block(below, i + 1);
    }
    return out;
}

// CRegistry::Delete of a tree of range(0) keys below the top one (flat when
// range(1) is 0, nested when 1), the tree put into user.reg before each run.
void BM_DeleteTree(benchmark::State& state)
{
    const int keys = int(state.range(0));
    const std::string user = g_prefix + "/user.reg";
    const std::string before = Read(user);
    const std::string withTree = before + TreeBlocks(keys, state.range(1) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        BenchPrefix::WriteWhole(user, withTree, false);
        state.ResumeTiming();
        CRegistry tree(4, CCharacters(TEXT("Software\\QuorvexBenchTree")), 0);
        if (tree.Delete(CCharacters(), CCharacters()).GetCode() != 1) {
            state.SkipWithError("the tree was not deleted");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * (keys + 1));
    state.counters["keys"] = keys + 1;
    BenchPrefix::WriteWhole(user, before, true);
}
BENCHMARK(BM_DeleteTree)
    ->ArgNames({"keys", "nested"})
    ->Args({500, 0})
    ->Args({2000, 0})
    ->Args({500, 1})
    ->Args({2000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// This program again, as a fresh process doing one job ("load" or "read");
// its peak memory (VmHWM of its own image, which the rusage of a forked
// child would mix with the parent's) is reported.
void Process(benchmark::State& state, const char* job)
{
    long peak = 0;
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0)
            std::abort();
        const pid_t child = fork();
        if (child == 0) {
            dup2(out[1], 1);
            execl(g_self.c_str(), g_self.c_str(), "--job", job, g_prefix.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char text[64] = {};
        const ssize_t n = read(out[0], text, sizeof text - 1);
        close(out[0]);
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || n <= 0)
            std::abort();
        peak = std::max(peak, std::atol(text));
    }
    state.counters["peak_kB"] = double(peak);
}
BENCHMARK_CAPTURE(Process, only_load, "load")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Process, only_read_both_files, "read")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--job") == 0) {
        g_prefix = argv[3];
        setenv("WINEPREFIX", argv[3], 1);
        if (std::strcmp(argv[2], "load") == 0) {
            Load();
        } else {
            benchmark::DoNotOptimize(Read(g_prefix + "/system.reg"));
            benchmark::DoNotOptimize(Read(g_prefix + "/user.reg"));
        }
        std::ifstream file("/proc/self/status");
        const std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t at = status.find("VmHWM:");
        std::printf("%ld\n", at == std::string::npos ? 0L : std::atol(status.c_str() + at + 6));
        return 0;
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 1;
    g_self.assign(self, size_t(length));
    char pattern[] = "/tmp/quorvex-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    g_prefix = pattern;
    setenv("WINEPREFIX", pattern, 1);
    const std::string source = BenchPrefix::Make(g_prefix);
    const std::string machine = Read(g_prefix + "/system.reg");
    size_t keys = 0;
    for (size_t at = machine.find("\n["); at != std::string::npos; at = machine.find("\n[", at + 1))
        ++keys;
    std::printf("hives: %s\nsystem.reg: %zu bytes, %zu keys; user.reg: %zu bytes\n", source.c_str(),
                machine.size(), keys, Read(g_prefix + "/user.reg").size());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The server folders the writes made for Wine's lock go with the prefix.
    for (const std::string& folder : posix_registry::ServerFolders(g_prefix, false)) {
        ::unlink((folder + "/lock").c_str());
        if (::rmdir(folder.c_str()) == 0)
            ::rmdir(folder.substr(0, folder.rfind('/')).c_str());
    }
    nftw(g_prefix.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
