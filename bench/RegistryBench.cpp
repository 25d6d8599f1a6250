// COfficeSettings::Load and Apply on a prefix with a full-size system.reg
// (about 1.7 MB and 8,900 keys, as a fresh win64 Wine prefix has), beside the
// floor of any implementation: reading both hive files once, and writing
// system.reg once with fsync.
#include "app/OfficeSettings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string g_prefix;

void WriteWhole(const std::string& path, const std::string& content, bool durable)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
        std::abort();
    if (durable)
        fsync(fd);
    close(fd);
}

std::string ReadWhole(const std::string& path)
{
    std::string content;
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        std::abort();
    content.resize(size_t(st.st_size));
    if (read(fd, &content[0], content.size()) != ssize_t(content.size()))
        std::abort();
    close(fd);
    return content;
}

// A machine hive shaped like Wine's: class registrations with their servers,
// both views of Software, long hex values wrapped over lines.
std::string MachineHive()
{
    std::string out = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n";
    char line[512];
    auto key = [&](const std::string& path, unsigned n) {
        std::snprintf(line, sizeof line, "\n[%s] 1797917222\n#time=1dd91d5%07x\n", path.c_str(), n);
        out += line;
    };
    unsigned n = 0;
    for (const char* view : {"Software\\\\Classes", "Software\\\\Classes\\\\Wow6432Node"}) {
        // Wine writes subkeys in order of their names.
        std::vector<std::string> classes;
        for (unsigned i = 0; i < 1100; ++i) {
            char clsid[64];
            std::snprintf(clsid, sizeof clsid, "{%08X-51BE-439B-A92C-%012X}", i * 2654435761u, i);
            classes.push_back(clsid);
        }
        std::sort(classes.begin(), classes.end());
        for (unsigned i = 0; i < classes.size(); ++i, ++n) {
            const std::string base = std::string(view) + "\\\\CLSID\\\\" + classes[i];
            key(base, n);
            std::snprintf(line, sizeof line, "@=\"Quorvex benchmark class %u\"\n", i);
            out += line;
            key(base + "\\\\InprocServer32", n);
            std::snprintf(line, sizeof line,
                          "@=\"C:\\\\windows\\\\system32\\\\component%u.dll\"\n\"ThreadingModel\"=\"Both\"\n", i);
            out += line;
        }
    }
    for (const char* view : {"Software", "Software\\\\Wow6432Node"}) {
        for (unsigned i = 0; i < 2250; ++i, ++n) {
            std::snprintf(line, sizeof line, "%s\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\Setting%04u", view, i);
            key(line, n);
            std::snprintf(line, sizeof line, "\"Value\"=dword:%08x\n\"Name\"=str(2):\"%%SystemRoot%%\\\\x%u\"\n", i, i);
            out += line;
            if (i % 4 == 0) {
                out += "\"Data\"=hex:";
                for (int b = 0; b < 44; ++b) {
                    std::snprintf(line, sizeof line, "%02x%s", (b * 7 + int(i)) & 0xFF, b == 43 ? "\n" : ",");
                    out += line;
                    if (b == 22)
                        out += "\\\n  ";
                }
            }
        }
    }
    return out;
}

std::string UserHive()
{
    std::string out = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
    char line[256];
    for (unsigned i = 0; i < 150; ++i) {
        std::snprintf(line, sizeof line, "\n[Software\\\\Wine\\\\Setting%03u] 1797917222\n#time=1dd91d5124b6998\n\"v\"=\"%u\"\n", i, i);
        out += line;
    }
    return out;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

void MakePrefix()
{
    char pattern[] = "/tmp/quorvex-bench-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    g_prefix = pattern;
    setenv("WINEPREFIX", pattern, 1);
    WriteWhole(g_prefix + "/system.reg", MachineHive(), true);
    WriteWhole(g_prefix + "/user.reg", UserHive(), true);
}

// A new modification time makes the next read parse the file afresh, as the
// first read of a process does.
void TouchHives()
{
    for (const char* name : {"/system.reg", "/user.reg"})
        utimensat(AT_FDCWD, (g_prefix + name).c_str(), nullptr, 0);
}

void BM_ReadBothHiveFiles(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadWhole(g_prefix + "/system.reg"));
        benchmark::DoNotOptimize(ReadWhole(g_prefix + "/user.reg"));
    }
}
BENCHMARK(BM_ReadBothHiveFiles)->Unit(benchmark::kMillisecond);

void BM_LoadFirstInProcess(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        TouchHives();
        state.ResumeTiming();
        CSettingsState settings;
        COfficeSettings().Load(settings);
        benchmark::DoNotOptimize(settings);
    }
}
BENCHMARK(BM_LoadFirstInProcess)->Unit(benchmark::kMillisecond);

void BM_LoadAgain(benchmark::State& state)
{
    for (auto _ : state) {
        CSettingsState settings;
        COfficeSettings().Load(settings);
        benchmark::DoNotOptimize(settings);
    }
}
BENCHMARK(BM_LoadAgain)->Unit(benchmark::kMillisecond);

void BM_WriteSystemRegWithFsync(benchmark::State& state)
{
    const std::string content = ReadWhole(g_prefix + "/system.reg");
    const std::string temporary = g_prefix + "/copy.reg";
    for (auto _ : state)
        WriteWhole(temporary, content, true);
    ::unlink(temporary.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(content.size()));
}
BENCHMARK(BM_WriteSystemRegWithFsync)->Unit(benchmark::kMillisecond);

// Both boxes checked with the note shown: DisableAnimations in user.reg and
// LoadBehavior in system.reg, each written atomically with fsync.
void BM_Apply(benchmark::State& state)
{
    CSettingsState settings;
    settings.m_bDisableAnimations = 1;
    settings.m_bEnableAddIn = 1;
    settings.m_bDisableAnimationsEnabled = true;
    settings.m_bEnableAddInEnabled = true;
    settings.m_bAdminNoteVisible = true;
    for (auto _ : state)
        COfficeSettings().Apply(settings);
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    MakePrefix();
    const std::string machine = ReadWhole(g_prefix + "/system.reg");
    size_t keys = 0;
    for (size_t at = machine.find("\n["); at != std::string::npos; at = machine.find("\n[", at + 1))
        ++keys;
    std::printf("system.reg: %zu bytes, %zu keys\n", machine.size(), keys);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    nftw(g_prefix.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
