// COfficeSettings::Load and Apply on two prefixes (the argument "office"):
// 0, the wineboot prefix of the tests (BenchPrefix.h), and 1, the same with
// the 27 MB of keys an Office installation adds to system.reg. Each beside
// the floor of any implementation: reading both hive files, and the atomic
// durable writes Apply makes (temporary file, fsync, rename). Load in each
// state a process meets (its first, again with the files unchanged, after
// its own Apply, after another writer replaced the files), taking turns with
// the read of both files in the same state. What the user
// waits for is a fresh process's first Load or Apply: whole processes that
// do one job each, with their peak memory (peak_kB), beside processes that
// only read both files or only make the same writes. And CRegistry::Delete
// of a large tree, one durable rewrite of user.reg per key.
#include "BenchPrefix.h"
#include "app/OfficeSettings.h"
#include "platform/posix/registry/FileWatch.h"
#include "platform/posix/registry/RegistryServerLock.h"
#include "platform/posix/registry/HiveBlockIndex.h"
#include "platform/posix/registry/HiveRead.h"
#include "platform/posix/registry/ServerFolders.h"
#include "utility/Registry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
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
std::string g_prefixes[2]; // wineboot's, and one with Office installed
std::string g_self;

// The prefix of range(0) for the calls that follow; a new one is read afresh.
void UsePrefix(const benchmark::State& state)
{
    const std::string& wanted = g_prefixes[state.range(0)];
    if (g_prefix == wanted)
        return;
    g_prefix = wanted;
    setenv("WINEPREFIX", g_prefix.c_str(), 1);
    posix_registry::ForgetCachedHives();
}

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

// A file's bytes as the floors read them: into a buffer of the file's size
// that nothing fills first (a string's resize would write every byte
// before the read does, a cost no reader needs to pay), starting on a
// 64-byte boundary. A read into a buffer 1 to 31 bytes past a page
// boundary runs at a tenth of its speed on some processors (AMD's string
// copy in the kernel), and that is where malloc starts each block it maps
// on its own: a plain new[] of a hive's size in a fresh process.
struct FileContent {
    static constexpr std::align_val_t kAlignment{64};
    struct Free {
        void operator()(char* data) const { operator delete[](data, kAlignment); }
    };
    std::unique_ptr<char[], Free> data;
    size_t size = 0;
};

FileContent ReadContent(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        std::abort();
    FileContent content;
    content.size = size_t(st.st_size);
    content.data.reset(new (FileContent::kAlignment) char[content.size]);
    for (size_t done = 0; done < content.size;) {
        const ssize_t n = read(fd, content.data.get() + done, content.size - done);
        if (n <= 0)
            std::abort();
        done += size_t(n);
    }
    close(fd);
    return content;
}

// The floor of a Load: both files read (ReadContent). The pages of a fresh
// process's buffer are faulted in as the read reaches them, where the
// layer's big buffers have theirs made at once (FileBytes.h).
void ReadBothFiles()
{
    for (const char* name : {"/system.reg", "/user.reg"}) {
        const FileContent content = ReadContent(g_prefix + name);
        benchmark::DoNotOptimize(content.data.get());
        benchmark::ClobberMemory();
    }
}

// Another writer (Wine's save, say) replaces both files with new ones of
// the same content: the next read parses them afresh. The content is the
// one read first: reading it again each round would leave a freed buffer
// of the file's size, hot in the cache, for the plain read's new[] to take,
// a head start that no reader of another program's write has.
void ReplaceHives()
{
    static std::string s_prefix, s_contents[2];
    if (s_prefix != g_prefix) {
        s_prefix = g_prefix;
        s_contents[0] = Read(g_prefix + "/system.reg");
        s_contents[1] = Read(g_prefix + "/user.reg");
    }
    int i = 0;
    for (const char* name : {"/system.reg", "/user.reg"}) {
        const std::string path = g_prefix + name;
        const std::string& content = s_contents[i++];
        BenchPrefix::WriteWhole(path + ".other", content, false);
        if (rename((path + ".other").c_str(), path.c_str()) != 0)
            std::abort();
    }
}

// One atomic durable write of a file (temporary file, fsync, rename, fsync
// of the folder), of its own content as read now (ReadContent).
void DurableRewrite(const std::string& path)
{
    const FileContent content = ReadContent(path);
    BenchPrefix::WriteWhole(path + ".tmp", content.data.get(), content.size, true);
    if (rename((path + ".tmp").c_str(), path.c_str()) != 0)
        std::abort();
    const int folder = open(g_prefix.c_str(), O_RDONLY | O_DIRECTORY);
    fsync(folder);
    close(folder);
}

const char kPerUserBlock[] = "\n[Software\\\\Microsoft\\\\Office\\\\Excel\\\\Addins\\\\MarbrookOfficePlugIn.DravoAddIn] "
                             "1797917222\n#time=1dd91d5124b6998\n\"LoadBehavior\"=dword:00000003\n";

// Puts the user's own registration of the add-in into user.reg (where Wine
// writes it), which Apply then removes: its third write.
void AddPerUserKey()
{
    const std::string path = g_prefix + "/user.reg";
    BenchPrefix::WriteWhole(path, BenchPrefix::WithBlocks(Read(path), {kPerUserBlock}), false);
}

// Both boxes checked with the note shown: DisableAnimations in user.reg and
// LoadBehavior in system.reg, each written atomically with fsync (and the
// per-user registration removed, when there is one); each Apply changes
// both values, as DisableAnimations alternates.
void ApplyOnce(int round)
{
    CSettingsState settings;
    settings.m_bDisableAnimationsEnabled = true;
    settings.m_bEnableAddInEnabled = true;
    settings.m_bAdminNoteVisible = true;
    settings.m_bDisableAnimations = round % 2;
    settings.m_bEnableAddIn = 1;
    if (COfficeSettings().Apply(settings).IsFailure())
        std::abort();
}

void Load()
{
    CSettingsState settings;
    COfficeSettings().Load(settings);
    if (!settings.m_bDisableAnimations || !settings.m_bEnableAddIn)
        std::abort(); // both values are in the prefix: a Load that misses them measures nothing
    benchmark::DoNotOptimize(settings);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_ReadBothHiveFiles(benchmark::State& state)
{
    UsePrefix(state);
    for (auto _ : state) {
        ReadBothFiles();
    }
}
BENCHMARK(BM_ReadBothHiveFiles)->ArgName("office")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A job and its floor taking turns, round by round, which of them goes
// first alternating (the machine's state drifts, the files' pages among
// it); each is given the round and answers its time in ms. The iteration's
// time is the job's; the counters give the medians of both, in ms, and
// their ratio.
template <class Job, class Floor>
void TakeTurns(benchmark::State& state, Job job, Floor floor)
{
    std::vector<double> jobTimes, floorTimes;
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 1))
                jobTimes.push_back(job(round));
            else
                floorTimes.push_back(floor(round));
        }
        state.SetIterationTime(jobTimes.back() / 1000);
    }
    const double jobMedian = Median(jobTimes), floorMedian = Median(floorTimes);
    state.counters["job_ms"] = jobMedian;
    state.counters["floor_ms"] = floorMedian;
    state.counters["ratio"] = floorMedian > 0 ? jobMedian / floorMedian : 0;
}

// Load in each state a process meets, beside its floor: reading both files
// in the same state (just replaced files cost a read more than warm ones:
// their pages are fresh in the page cache and on their way to the disk).
// The two take turns (TakeTurns), each after the state's set-up (untimed).
void LoadBesideRead(benchmark::State& state, void (*setUp)())
{
    UsePrefix(state);
    const auto timed = [setUp](void (*work)()) {
        setUp();
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    TakeTurns(
        state, [&](int) { return timed(Load); },
        [&](int) {
            return timed(ReadBothFiles);
        });
}

// Nothing parsed yet, in a process that has run a while: its heap and the
// layer's kept buffers are warm, as a fresh process's are not (that one is
// Processes/load_beside_reading_both_files, in_process_*).
void NothingParsed()
{
    posix_registry::ForgetCachedHives();
}
// Again, with the files unchanged since the last Load.
void FilesUnchanged()
{
    Load();
}
// After this process's own Apply (the dialog's OK, then its next look at
// the registry); what Load reads then finds both values set.
void OwnApply()
{
    ApplyOnce(1);
}
// After another program (Wine's save, say) replaced the files.
void AnotherWriter()
{
    ReplaceHives();
}
BENCHMARK_CAPTURE(LoadBesideRead, first_in_process, NothingParsed)
    ->ArgName("office")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(41);
BENCHMARK_CAPTURE(LoadBesideRead, again, FilesUnchanged)
    ->ArgName("office")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(41);
BENCHMARK_CAPTURE(LoadBesideRead, after_own_apply, OwnApply)
    ->ArgName("office")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(41);
BENCHMARK_CAPTURE(LoadBesideRead, after_another_writer, AnotherWriter)
    ->ArgName("office")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(41);

// The floor of Apply: each file written to a temporary file, flushed and
// renamed over the old one.
void BM_AtomicDurableWriteOfBoth(benchmark::State& state)
{
    UsePrefix(state);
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
BENCHMARK(BM_AtomicDurableWriteOfBoth)->ArgName("office")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Apply again and again in one process (its hives cached from the last).
void BM_Apply(benchmark::State& state)
{
    UsePrefix(state);
    int round = 0;
    for (auto _ : state)
        ApplyOnce(++round);
    // Leave both values set for the benchmarks after this one.
    ApplyOnce(1);
}
BENCHMARK(BM_Apply)->ArgName("office")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Apply after another writer replaced the files.
void BM_ApplyAfterChange(benchmark::State& state)
{
    UsePrefix(state);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ReplaceHives();
        state.ResumeTiming();
        ApplyOnce(++round);
    }
    ApplyOnce(1);
}
BENCHMARK(BM_ApplyAfterChange)->ArgName("office")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
    g_prefix = g_prefixes[0];
    setenv("WINEPREFIX", g_prefix.c_str(), 1);
    posix_registry::ForgetCachedHives();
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

// One run of this program as a fresh process doing job on the prefix (see
// RunJob); its wall time in ms, the time of the job alone as the process
// timed it (its first Load or Apply, with none of the process's start and
// exit), and its peak memory (VmHWM of its own image, which the rusage of a
// forked child would mix with the parent's).
double RunProcess(const char* job, int round, long& peak, std::vector<double>& jobTimes)
{
    int out[2];
    if (pipe(out) != 0)
        std::abort();
    const std::string roundText = std::to_string(round);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        execl(g_self.c_str(), g_self.c_str(), "--job", job, g_prefix.c_str(), roundText.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char text[64] = {};
    const ssize_t n = read(out[0], text, sizeof text - 1);
    close(out[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || n <= 0)
        std::abort();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char* after = nullptr;
    peak = std::max(peak, std::strtol(text, &after, 10));
    jobTimes.push_back(std::strtod(after, nullptr));
    return ms;
}

// A fresh process doing job beside one doing floor (the least any
// implementation must do for it), on the prefix of range(0), taking turns
// (TakeTurns); their peak memories too, and the medians of the job alone
// and the floor alone as each process timed them (in_process_*: a
// process's first Load against its first read of both files). With
// perUserKey the user's own registration is put into user.reg before each
// run (Apply's third write).
void Processes(benchmark::State& state, const char* job, const char* floor, bool perUserKey)
{
    UsePrefix(state);
    long jobPeak = 0, floorPeak = 0;
    std::vector<double> jobAlone, floorAlone;
    const auto run = [perUserKey](const char* what, int round, long& peak, std::vector<double>& alone) {
        if (perUserKey)
            AddPerUserKey();
        return RunProcess(what, round, peak, alone);
    };
    TakeTurns(
        state, [&](int round) { return run(job, round, jobPeak, jobAlone); },
        [&](int round) { return run(floor, round, floorPeak, floorAlone); });
    const double jobMedian = Median(jobAlone), floorMedian = Median(floorAlone);
    state.counters["in_process_job_ms"] = jobMedian;
    state.counters["in_process_floor_ms"] = floorMedian;
    state.counters["in_process_ratio"] = floorMedian > 0 ? jobMedian / floorMedian : 0;
    state.counters["peak_kB"] = double(jobPeak);
    state.counters["floor_peak_kB"] = double(floorPeak);
    ApplyOnce(1);
}
BENCHMARK_CAPTURE(Processes, load_beside_reading_both_files, "load", "read", false)
    ->ArgName("office")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(21);
BENCHMARK_CAPTURE(Processes, apply_beside_its_two_writes, "apply", "write", false)
    ->ArgName("office")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(21);
BENCHMARK_CAPTURE(Processes, apply_removing_the_user_key_beside_its_three_writes, "apply", "write3", true)
    ->ArgName("office")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(21);

// The job of a fresh process (Process).
void RunJob(const char* job, int round)
{
    if (std::strcmp(job, "load") == 0) {
        Load();
    } else if (std::strcmp(job, "read") == 0) {
        ReadBothFiles();
    } else if (std::strcmp(job, "apply") == 0) {
        ApplyOnce(round);
    } else {
        // What Apply writes, in its order: user.reg, system.reg, and user.reg
        // again when the user's own registration goes.
        const std::string user = g_prefix + "/user.reg", machine = g_prefix + "/system.reg";
        DurableRewrite(user);
        DurableRewrite(machine);
        if (std::strcmp(job, "write3") == 0)
            DurableRewrite(user);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--job") == 0) {
        g_prefix = argv[3];
        setenv("WINEPREFIX", argv[3], 1);
        const auto start = std::chrono::steady_clock::now();
        RunJob(argv[2], std::atoi(argv[4]));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::ifstream file("/proc/self/status");
        const std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t at = status.find("VmHWM:");
        std::printf("%ld %.6f\n", at == std::string::npos ? 0L : std::atol(status.c_str() + at + 6), ms);
        return 0;
    }
    // The rows in this process watch the files, as the dialog's process
    // does; the fresh processes of the jobs do not, as a command line's do
    // not (their watches would cost them more at their exit than they save).
    posix_registry::WatchFilesFromNowOn();
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 1;
    g_self.assign(self, size_t(length));
    for (int office = 0; office < 2; ++office) {
        char pattern[] = "/tmp/quorvex-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return 1;
        g_prefixes[office] = pattern;
        const std::string source = BenchPrefix::Make(pattern, office == 1);
        const std::string machine = Read(g_prefixes[office] + "/system.reg");
        size_t keys = 0;
        for (size_t at = machine.find("\n["); at != std::string::npos; at = machine.find("\n[", at + 1))
            ++keys;
        const std::string user = Read(g_prefixes[office] + "/user.reg");
        // Changes go into the files' bytes only for files in Wine's order.
        const auto ordered = [](const std::string& content) {
            const size_t body = content.find("\n\n[");
            return posix_registry::HiveBlockIndex(content, body == std::string::npos ? content.size() : body + 1)
                .InOrder();
        };
        std::printf("office=%d: hives: %s%s\nsystem.reg: %zu bytes, %zu keys; user.reg: %zu bytes; "
                    "in Wine's order: %s\n",
                    office, source.c_str(), office ? ", with Office's keys" : "", machine.size(), keys, user.size(),
                    ordered(machine) && ordered(user) ? "yes" : "no");
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The server folders the writes made for Wine's lock go with the prefix.
    for (const std::string& prefix : g_prefixes) {
        for (const std::string& folder : posix_registry::ServerFolders(prefix, false)) {
            ::unlink((folder + "/lock").c_str());
            if (::rmdir(folder.c_str()) == 0)
                ::rmdir(folder.substr(0, folder.rfind('/')).c_str());
        }
        nftw(prefix.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    return 0;
}
