// The tracer's switches, and its output to the file and process-share sinks:
// the lines of each code, the channel handshake, several processes at once,
// and a failed wait inside the tracer's own lock.
#include "utility/Tracer.h"

#include "utility/Error.h"
#include "utility/Lock.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <filesystem>
#include <thread>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <vector>

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CError;
using DravoPlatform::Utility::CTracer;
using DravoPlatform::Utility::CTracerChannel;

namespace {

// Restores the tracer's defaults after each test.
class TracerSwitches : public ::testing::Test {
protected:
    // The switches are static members that outlive the fixture, so a sink or flag left on by one
    // test would change what the next one in the same process sees, the check of the defaults
    // above all. The file path and the channel pointers are not reset here; the derived output
    // fixture, which sets them, does that.
    void TearDown() override
    {
        CTracer::m_bDebugWnd = CTracer::m_bFileOut = CTracer::m_bProcessShare = false;
        CTracer::m_nTraceFlags = 0;
    }
};

} // namespace

// The test sets nothing first, so it passes only while earlier tests in the process have put back
// everything they changed, the path and the four channel pointers included.
TEST_F(TracerSwitches, EverythingIsOffByDefault)
{
    EXPECT_FALSE(CTracer::m_bDebugWnd);
    EXPECT_FALSE(CTracer::m_bFileOut);
    EXPECT_FALSE(CTracer::m_bProcessShare);
    EXPECT_EQ(CTracer::m_nTraceFlags, 0u);
    EXPECT_STREQ(CTracer::m_szFilePath, "");
    EXPECT_EQ(CTracer::m_pShareFree, nullptr);
    EXPECT_EQ(CTracer::m_pShareWritten, nullptr);
    EXPECT_EQ(CTracer::m_pShareTaken, nullptr);
    EXPECT_EQ(CTracer::m_pShareBuffer, nullptr);
    EXPECT_FALSE(CTracer::IsEnabled());
    EXPECT_FALSE(CTracer::IsErrorEnabled());
}

TEST_F(TracerSwitches, ErrorTracingNeedsBitZeroAndASink)
{
    struct Row {
        bool debugWnd, fileOut, processShare;
        DWORD flags;
        bool enabled, errorEnabled;
    };
    // One sink is enough for IsEnabled, whatever the flags. IsErrorEnabled needs bit 0 as well,
    // tested as a bit and not as a value: flags 2 with the file sink gives true and false, flags 3
    // (bits 0 and 1) gives true twice, and flags 1 without a sink gives false twice.
    const Row rows[] = {
        {false, false, false, 1, false, false},
        {true, false, false, 0, true, false},
        {true, false, false, 1, true, true},
        {false, true, false, 1, true, true},
        {false, false, true, 1, true, true},
        {false, true, false, 2, true, false},
        {false, true, false, 3, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.debugWnd << row.fileOut << row.processShare
                                        << " flags " << row.flags);
        CTracer::m_bDebugWnd = row.debugWnd;
        CTracer::m_bFileOut = row.fileOut;
        CTracer::m_bProcessShare = row.processShare;
        CTracer::m_nTraceFlags = row.flags;
        EXPECT_EQ(CTracer::IsEnabled(), row.enabled);
        EXPECT_EQ(CTracer::IsErrorEnabled(), row.errorEnabled);
    }
}

// ---- output --------------------------------------------------------------------

namespace {

// A channel object for tests: answers Wait with a set state and records
// every call, in one log shared by the four objects.
class RecordingChannel : public CTracerChannel {
public:
    RecordingChannel(const char* name, std::vector<std::string>& log, int waitState = 0)
        : m_name(name), m_log(log), m_waitState(waitState)
    {
    }
    // The outcome of the wait travels in state, apart from the returned error: 0 lets the
    // handshake go on, 1 makes the tracer drop the line. The returned code 1 is one for which the
    // tracer writes no line, so the fake adds no output of its own.
    CError Wait(int& state, int mode, DWORD milliseconds) override
    {
        m_log.push_back(m_name + ".Wait(" + std::to_string(mode) + "," + std::to_string(milliseconds) + ")");
        state = m_waitState;
        return CError(1, TEXT("RecordingChannel::Wait"));
    }
    CError Signal() override
    {
        m_log.push_back(m_name + ".Signal");
        return CError(1, TEXT("RecordingChannel::Signal"));
    }
    // Takes exactly count bytes and does not look for a terminator, so the log shows the length
    // the tracer handed over, which the test of the 512-byte cut depends on.
    CError Write(const char* bytes, int count) override
    {
        m_log.push_back(m_name + ".Write(" + std::string(bytes, size_t(count)) + ")");
        return CError(1, TEXT("RecordingChannel::Write"));
    }

private:
    std::string m_name;
    // A reference to the fixture's log, so calls on different channels stand in the order they
    // were made. The log must outlive the channel; the fixture declares it before the channel
    // pointers and so destroys it after them.
    std::vector<std::string>& m_log;
    int m_waitState;
};

class TracerOutput : public TracerSwitches {
protected:
    void SetUp() override
    {
        // A name of this process's own; the sink makes the file.
        static int counter = 0;
        // The process id keeps test programs running side by side apart, and the counter does the
        // same for the tests within one process.
        const std::string name = "quorvex-trace-" + std::to_string(ProcessId()) + "-" + std::to_string(++counter);
        path_ = (std::filesystem::temp_directory_path() / name).string();
        // The sink appends, so a file left by an earlier process with the same id would show up in
        // File(). Once it is removed, FileExists() also tells whether this test wrote anything.
        std::remove(path_.c_str());
        std::snprintf(CTracer::m_szFilePath, sizeof CTracer::m_szFilePath, "%s", path_.c_str());
    }
    void TearDown() override
    {
        std::remove(path_.c_str());
        CTracer::m_szFilePath[0] = 0;
        // The tracer holds plain pointers to objects the fixture owns. They are cleared here
        // because the channels are destroyed with the fixture, after TearDown, and a later trace
        // would otherwise call into freed objects.
        CTracer::m_pShareFree = CTracer::m_pShareWritten = CTracer::m_pShareTaken = CTracer::m_pShareBuffer = nullptr;
        TracerSwitches::TearDown();
    }
    // A file that does not exist reads as an empty string, which is how the rows expecting no
    // output pass. Where the difference matters, the tests ask FileExists() instead.
    std::string File() const
    {
        // Text mode, as the sink writes: Windows ends its lines with CR LF.
        std::ifstream in(path_);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    bool FileExists() const { return std::filesystem::exists(path_); }
    static unsigned long ProcessId()
    {
#ifdef _WIN32
        return GetCurrentProcessId();
#else
        return static_cast<unsigned long>(getpid());
#endif
    }
    // Only "free" gets a chosen state; the other three answer 0. A second call replaces the
    // channels and repoints the tracer, but leaves the log as it is, so a test that wants just the
    // new calls clears it first.
    void Channels(int freeState)
    {
        free_ = std::make_unique<RecordingChannel>("free", log_, freeState);
        written_ = std::make_unique<RecordingChannel>("written", log_);
        taken_ = std::make_unique<RecordingChannel>("taken", log_);
        buffer_ = std::make_unique<RecordingChannel>("buffer", log_);
        CTracer::m_pShareFree = free_.get();
        CTracer::m_pShareWritten = written_.get();
        CTracer::m_pShareTaken = taken_.get();
        CTracer::m_pShareBuffer = buffer_.get();
    }

    std::string path_;
    std::vector<std::string> log_;
    std::unique_ptr<RecordingChannel> free_, written_, taken_, buffer_;
};

} // namespace

TEST_F(TracerOutput, SwitchesOffWriteAndCallNothing)
{
    // The channels are in place and ready from the start, so an empty log means the tracer chose
    // not to call them, not that it had none to call.
    Channels(0);
    CError(1, TEXT("Op::Off")).SetCode(-3);
    CTracer::m_nTraceFlags = 1; // the error bit without a sink
    CError(1, TEXT("Op::Off")).SetCode(-3);
    EXPECT_FALSE(FileExists());
    EXPECT_TRUE(log_.empty());

    // A sink without the error bit: errors stay silent, direct lines go out.
    CTracer::m_nTraceFlags = 0;
    CTracer::m_bFileOut = true;
    CTracer::m_bProcessShare = true;
    CError(1, TEXT("Op::Off")).SetCode(-3);
    EXPECT_FALSE(FileExists());
    EXPECT_TRUE(log_.empty());
    // Trace looks at the sinks and not at the error bit, so this line goes out with flags 0 where
    // the SetCode just before stayed silent.
    CTracer::Trace("direct %d\n", 7);
    EXPECT_EQ(File(), "direct 7\n");
    // The full handshake for one line: see that the buffer is free, fill it, announce it, then
    // check that it was taken. Both waits pass 0 milliseconds, so tracing does not hold up the
    // program when no reader is there.
    EXPECT_EQ(log_, (std::vector<std::string>{"free.Wait(0,0)", "buffer.Write(direct 7\n)", "written.Signal",
                                               "taken.Wait(1,0)"}));
}

TEST_F(TracerOutput, LinesOfEachCodeByteForByte)
{
    CTracer::m_bFileOut = true;
    CTracer::m_nTraceFlags = 1;
    struct Row {
        LONG code;
        const char* expected;
    } const rows[] = {
        {1, ""},
        {2, ""},
        {0, "Op::Name\tError Is Failure\n"},
        {-1, "Op::Name\tError Is Failure\n"},
        {-37, "Op::Name\tError Is Failure\n"},
        {-49, "Op::Name\tError Is Failure\n"},
        {-52, "Op::Name\tError Is Failure\n"},
        {-8, "Op::Name\tError Is Failure\n"},
        {-15, "Op::Name\tError Is Failure\n"},
        {-18, "Op::Name\tError Is Failure\n"},
        {-2, "Op::Name\tError Is Memory Error\n"},
        {-3, "Op::Name\tError Is Parameter Error\n"},
        {-4, "Op::Name\tError Is Not Initialized\n"},
        {-6, "Op::Name\tError Is Assistant Error\n"},
        {-7, "Op::Name\tError Is System Error\n"},
        {-9, "Op::Name\tError Is Not Implemented\n"},
        {-10, "Op::Name\tError Is Call Error\n"},
        {-11, "Op::Name\tError Is Not Active Model\n"},
        {-12, "Op::Name\tError Is History Operate Error\n"},
        {-13, "Op::Name\tError Is Busy Operate Error\n"},
        {-14, "Op::Name\tError Is File Format Error\n"},
        {-16, "Op::Name\tError Is Permission Denined\n"},
        {-17, "Op::Name\tError Is Error Passeword\n"},
        {-20, "Op::Name\tError Is Import Different Model Type\n"},
        {-21, "Op::Name\tError Is No Change Relative Path\n"},
        {-22, "Op::Name\tError Is No Set Link File\n"},
        {-23, "Op::Name\tError Is No Replace Part File\n"},
        {-24, "Op::Name\tError Is Animation Error\n"},
        {-25, "Op::Name\tError Is Name Error\n"},
        {-26, "Op::Name\tError Is Group Error\n"},
        {-27, "Op::Name\tError Is Shell Error\n"},
        {-28, "Op::Name\tError Is Read Only Error\n"},
        {-29, "Op::Name\tError Is KTR Error\n"},
        {-30, "Op::Name\tError Is Dravo Extention Error\n"},
        {-31, "Op::Name\tError Is Acorbat Competitive Error\n"},
        {-32, "Op::Name\tError Is Acrobat No Exist Error\n"},
        {-33, "Op::Name\tError Is Acrobat Convert Error\n"},
        {-34, "Op::Name\tError Is Acrobat File Error\n"},
        {-35, "Op::Name\tError Is KTR Edit Denied\n"},
        {-36, "Op::Name\tError Is KTR Copy Denied\n"},
        {-50, "Op::Name\tError Is Stream Error\n"},
        {-51, "Op::Name\tError Is Stream Timeout Error\n"},
        {-5, "Op::Name\tError Is Kernel Error\nsrc/file.cpp\tLine = 42\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // Each row starts without a file, because the sink would otherwise append to the line of
        // the row before.
        std::remove(path_.c_str());
        CError error(1, TEXT("Op::Name"));
        error.SetFile(TEXT("src/file.cpp"));
        error.SetLine(42);
        // SetCode is the call that writes the line, so the file and line number have to be set
        // before it; set afterwards, they would miss the -5 line.
        error.SetCode(row.code);
        EXPECT_EQ(File(), row.expected);
    }
    std::remove(path_.c_str());
    CError api(1, TEXT("Op::Name"));
    // SetAPI writes its line by itself, with no SetCode, and adds the name of the API as a second
    // line.
    api.SetAPI(TEXT("RegOpenKeyExW"));
    EXPECT_EQ(File(), "Op::Name\tError Is API Error\nAPI is RegOpenKeyExW\n");

    // -5 without a file or line set, and a name without text.
    std::remove(path_.c_str());
    CError(1, TEXT("Op::Name")).SetCode(-5);
    EXPECT_EQ(File(), "Op::Name\tError Is Kernel Error\n\tLine = -1\n");
    std::remove(path_.c_str());
    // A null name is written as empty text, so the line begins with the tab.
    CError(1, nullptr).SetCode(-4);
    EXPECT_EQ(File(), "\tError Is Not Initialized\n");
}

TEST_F(TracerOutput, ProcessShareHandshake)
{
    CTracer::m_bFileOut = true;
    CTracer::m_bProcessShare = true;
    CTracer::m_nTraceFlags = 1;
    Channels(1); // "free" not signalled: the line is dropped at once
    CError(1, TEXT("CHandle::Wait")).SetCode(-4);
    EXPECT_EQ(log_, (std::vector<std::string>{"free.Wait(0,0)"}));
    EXPECT_EQ(File(), "CHandle::Wait\tError Is Not Initialized\n") << "the file sink wrote it all the same";

    log_.clear();
    Channels(0);
    CError(1, TEXT("CHandle::Wait")).SetCode(-4);
    EXPECT_EQ(log_, (std::vector<std::string>{"free.Wait(0,0)", "buffer.Write(CHandle::Wait\tError Is Not Initialized\n)",
                                               "written.Signal", "taken.Wait(1,0)"}));

    // A line longer than the 512-byte buffers is cut to 511 bytes there; the
    // file gets it whole.
    log_.clear();
    std::remove(path_.c_str());
    // With its newline the line has 601 bytes. The channel gets the first 511, all of them x, so
    // the newline is lost there, while the file keeps all 601.
    const std::string longText(600, 'x');
    CTracer::Trace("%s\n", longText.c_str());
    ASSERT_EQ(log_.size(), 4u);
    EXPECT_EQ(log_[1], "buffer.Write(" + longText.substr(0, 511) + ")");
    EXPECT_EQ(File(), longText + "\n");
}

TEST_F(TracerOutput, UnopenableFileSkipsOnlyThatSink)
{
    // The sink creates a missing file but not a missing folder, so this open fails. The four
    // channel calls expected below show that the failure does not end the trace for the sinks
    // after it.
    std::snprintf(CTracer::m_szFilePath, sizeof CTracer::m_szFilePath, "/nonexistent-folder/trace.txt");
    CTracer::m_bFileOut = true;
    CTracer::m_bDebugWnd = true;
    CTracer::m_bProcessShare = true;
    Channels(0);
    CTracer::Trace("still %s\n", "here");
    EXPECT_EQ(log_.size(), 4u);
    EXPECT_EQ(log_[1], "buffer.Write(still here\n)");
}

#ifndef _WIN32
TEST_F(TracerOutput, FileSinkFromSeveralProcessesKeepsLinesWhole)
{
    CTracer::m_bFileOut = true;
    const int kProcesses = 4, kLines = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // The child starts with a copy of the parent's memory, so it has the same switch and path,
        // and all four processes append to one file.
        const pid_t child = fork();
        if (child == 0) {
            // Each process has its own letter and length, from 100 times a for process 0 to 250
            // times d for process 3, so a line mixed from two processes cannot match either.
            const std::string filler(100 + 50 * p, char('a' + p));
            for (int line = 0; line < kLines; ++line)
                CTracer::Trace("process %d line %d %s end\n", p, line, filler.c_str());
            // Leaves at once, without returning into the loop or the test framework; otherwise the
            // child would fork further children and report results of its own.
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream lines(File());
    std::string line;
    int count = 0, broken = 0;
    // The line number expected next from each process. Processes may interleave in any order, but
    // the lines of one process must keep theirs.
    std::vector<int> next(kProcesses, 0);
    while (std::getline(lines, line)) {
        int p = -1, n = -1;
        char filler[512] = {0};
        ++count;
        // sscanf returns 3 even when " end" is missing, so the tail is compared separately. The
        // range of p is tested before p is used as an index. The expected number advances only if
        // the earlier checks pass, so one damaged line makes the later lines of its process count
        // as broken too: broken is meant to be 0, not to measure the damage.
        if (std::sscanf(line.c_str(), "process %d line %d %511s end", &p, &n, filler) != 3 || p < 0 ||
            p >= kProcesses || std::string(filler) != std::string(size_t(100 + 50 * p), char('a' + p)) ||
            line.substr(line.size() - 4) != " end" || n != next[size_t(p)]++)
            ++broken;
    }
    EXPECT_EQ(count, kProcesses * kLines);
    EXPECT_EQ(broken, 0);
}
#endif

TEST_F(TracerOutput, AbandonedLockIsTracedInsideTheLineWithoutDeadlock)
{
    CTracer::m_bFileOut = true;
    CTracer::m_bProcessShare = true;
    CTracer::m_nTraceFlags = 1;
    Channels(0);
    // A thread ends holding the file sink's lock while this one keeps the
    // object alive with a handle of its own.
    HANDLE keep = CreateMutexA(nullptr, FALSE, "CTracer::Trace File Out");
    ASSERT_NE(keep, nullptr);
    std::thread owner([] {
        HANDLE mine = OpenMutexA(MUTEX_ALL_ACCESS, TRUE, "CTracer::Trace File Out");
        WaitForSingleObject(mine, INFINITE);
        CloseHandle(mine); // closed, still owned: abandoned when the thread ends
    });
    // The mutex becomes abandoned when its owning thread ends, so the thread must be finished
    // before the trace below.
    owner.join();

    // The wait for the file lock reports the abandonment but still gives this thread the mutex.
    // CHandle::Wait traces that as an error while the outer trace is under way, and the nested
    // trace can take the same mutex again because a Win32 mutex lets its owner in repeatedly.
    CTracer::Trace("outer line\n");
    EXPECT_EQ(File(), "CHandle::Wait\tError Is System Error\nouter line\n")
        << "the failed wait's line first, then the line it interrupted";
    // The nested line goes through both sinks before the outer one reaches the channels, so the
    // log holds two complete handshakes, one after the other.
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "free.Wait(0,0)", "buffer.Write(CHandle::Wait\tError Is System Error\n)", "written.Signal",
                        "taken.Wait(1,0)", "free.Wait(0,0)", "buffer.Write(outer line\n)", "written.Signal",
                        "taken.Wait(1,0)"}));
    // Closed only now: a named mutex vanishes with its last handle, and the tracer would then have
    // made a new one that nobody had abandoned.
    CloseHandle(keep);
}
