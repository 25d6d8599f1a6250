// Load and Apply through the registry bridge on a prefix made by wineboot
// with a warm server (`wineserver -p`, services up), beside one warm
// `wine reg query` of the same value. The first Load runs in a new process,
// so it includes the start of the bridge; the further ones share the
// bridge of this process. And CRegistry::Delete of a large tree through
// Wine.
#include "app/OfficeSettings.h"
#include "platform/Win32.h"
#include "utility/Registry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CRegistry;

std::string g_prefix;

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

int Shell(const std::string& command)
{
    return std::system(("WINEPREFIX=" + Quote(g_prefix) + " WINEDEBUG=-all " + command).c_str());
}

void WineRegQuery(benchmark::State& state)
{
    for (auto _ : state)
        Shell("wine reg query 'HKCU\\Software\\Microsoft\\Office\\15.0\\Common\\Graphics' /v DisableAnimations "
              ">/dev/null 2>&1");
}

void FirstLoadInANewProcess(benchmark::State& state)
{
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            CSettingsState loaded;
            COfficeSettings().Load(loaded);
            // _exit: the bridge ends on its own once its input closes.
            _exit(loaded.m_bDisableAnimations == 1 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("the first Load did not see the value");
    }
}

void FurtherLoad(benchmark::State& state)
{
    CSettingsState warm;
    COfficeSettings().Load(warm); // the bridge is up from here on
    for (auto _ : state) {
        CSettingsState loaded;
        COfficeSettings().Load(loaded);
        benchmark::DoNotOptimize(loaded.m_bDisableAnimations);
    }
}

void Apply(benchmark::State& state)
{
    CSettingsState wanted;
    COfficeSettings().Load(wanted);
    wanted.m_bDisableAnimations = 1;
    wanted.m_bEnableAddIn = 1;
    wanted.m_bEnableAddInEnabled = true;
    for (auto _ : state)
        COfficeSettings().Apply(wanted);
}

// CRegistry::Delete of HKCU\Software\QuorvexBenchTree and range(0) subkeys
// of it, each with one value, made through the bridge before each run.
void DeleteTree(benchmark::State& state)
{
    const int keys = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        bool made = true;
        for (int i = 0; i < keys && made; ++i) {
            const std::string path = "Software\\QuorvexBenchTree\\K" + std::to_string(100000 + i).substr(1);
            const std::u16string wide(path.begin(), path.end());
            HKEY key = nullptr;
            const DWORD value = DWORD(i);
            made = RegCreateKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                   nullptr) == ERROR_SUCCESS &&
                   RegSetValueExW(key, TEXT("v"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) ==
                       ERROR_SUCCESS;
            RegCloseKey(key);
        }
        state.ResumeTiming();
        if (!made) {
            state.SkipWithError("the tree could not be made");
            break;
        }
        CRegistry tree(4, CCharacters(TEXT("Software\\QuorvexBenchTree")), 0);
        if (tree.Delete(CCharacters(), CCharacters()).GetCode() != 1) {
            state.SkipWithError("the tree was not deleted");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * (keys + 1));
    state.counters["keys"] = keys + 1;
}

} // namespace

BENCHMARK(WineRegQuery)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(FirstLoadInANewProcess)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(FurtherLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(Apply)->Unit(benchmark::kMicrosecond);
BENCHMARK(DeleteTree)->ArgName("keys")->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    const char* templateDir = std::getenv("QUORVEX_WINE_TEMPLATE");
    const std::string source = templateDir && *templateDir ? templateDir : QUORVEX_DEFAULT_WINE_TEMPLATE;
    char work[] = "/tmp/quorvex-bridge-bench-XXXXXX";
    if (!mkdtemp(work))
        return 1;
    g_prefix = std::string(work) + "/prefix";
    if (std::system(("cp -a " + Quote(source) + " " + Quote(g_prefix)).c_str()) != 0) {
        std::fprintf(stderr, "no prefix made by wineboot in %s (make test makes it)\n", source.c_str());
        return 1;
    }
    setenv("WINEPREFIX", g_prefix.c_str(), 1);
    setenv("QUORVEX_REGISTRY_BRIDGE_DIR", QUORVEX_BRIDGE_DIR, 0);
    // A warm server: persistent, its services started by a first command,
    // and the value the Loads read.
    Shell("wineserver -p </dev/null >/dev/null 2>&1");
    Shell("wine reg add 'HKCU\\Software\\Microsoft\\Office\\15.0\\Common\\Graphics' /v DisableAnimations "
          "/t REG_DWORD /d 1 /f >/dev/null 2>&1");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Shell("wineserver -k >/dev/null 2>&1");
    Shell("wineserver -w >/dev/null 2>&1");
    std::system(("rm -rf " + Quote(work)).c_str());
    return 0;
}
