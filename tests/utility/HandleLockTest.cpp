// CHandle's waits and closes, and CLock across threads and processes: mutual
// exclusion, nesting, abandonment by a dead owner, and no object left behind.
#include "utility/Error.h"
#include "utility/Handle.h"
#include "utility/Lock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CError;
using DravoPlatform::Utility::CHandle;
using DravoPlatform::Utility::CLock;

namespace {

// A CHandle given a handle from outside, as only CLock does in the library.
class HeldHandle : public CHandle {
public:
    // Takes any handle as it comes, null included, so the tests check Get() before they rely on
    // it. Where a test does not call Close, as in the loops of MutexNames, it counts on the base
    // class to let go of the handle when the object ends.
    explicit HeldHandle(HANDLE handle) { m_hHandle = handle; }
    HANDLE Get() const { return m_hHandle; }
};

// The process id keeps test runs side by side apart, and the given word keeps the tests of one run
// apart: process 4711 and "modes" give "QuorvexTest-4711-modes". Call it before fork and let the
// child use the result, since in the child the id, and so the name, would differ.
std::string UniqueName(const char* what)
{
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    return "QuorvexTest-" + std::to_string(process) + "-" + what;
}

// The objects under /dev/shm whose names start with prefix.
// (Windows keeps its named objects out of sight: nothing to look at there.)
std::vector<std::string> Leftovers(const std::string& prefix)
{
    // The text may stand anywhere in an entry's name, so something put in front of it does not
    // hide the object. The list stays empty on Windows, and also where /dev/shm cannot be opened.
    std::vector<std::string> found;
#ifndef _WIN32
    if (DIR* dir = opendir("/dev/shm")) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name).find(prefix) != std::string::npos)
                found.push_back(entry->d_name);
        closedir(dir);
    }
#else
    (void)prefix;
#endif
    return found;
}

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the wall clock is set. The cast drops fractions, so 59.9 ms
// reads as 59.
long MillisecondsSince(Clock::time_point start)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

} // namespace

TEST(Handle, WaitAndCloseResults)
{
    CHandle none;
    // 5 is a value that none of the waits here is expected to leave, so the check of state shows
    // that Wait wrote it even when it failed.
    int state = 5;
    CError e = none.Wait(state, 0, 0);
    EXPECT_EQ(e.GetCode(), -4);
    EXPECT_EQ(state, 2);
    EXPECT_TRUE(e.GetFunction().IsEqual(CCharacters(TEXT("CHandle::Wait"))));
    EXPECT_EQ(none.Close().GetCode(), 1);

    HeldHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    ASSERT_NE(mutex.Get(), nullptr);
    state = 5;
    // The second argument is the mode: 0 asks without waiting, 1 waits without a limit, 2 waits
    // for at most the milliseconds in the third. 3 is none of these and gives -3 before anything
    // is taken. In state, 0 stands for taken, 1 for timed out and 2 for neither.
    EXPECT_EQ(mutex.Wait(state, 3, 0).GetCode(), -3);
    EXPECT_EQ(state, 2) << "nothing waited";
    EXPECT_EQ(mutex.Wait(state, 0, 0).GetCode(), 1);
    EXPECT_EQ(state, 0) << "free: taken at once";
    ReleaseMutex(mutex.Get());

    // A successful close names its function as well, so the name alone does not tell of a failure.
    const CError closed = mutex.Close();
    EXPECT_EQ(closed.GetCode(), 1);
    EXPECT_TRUE(closed.GetFunction().IsEqual(CCharacters(TEXT("CHandle::Close"))));
    EXPECT_EQ(mutex.Get(), nullptr);
    EXPECT_EQ(mutex.Close().GetCode(), 1) << "a second close does nothing";

    // No call handed out this number, so closing it fails with -7. The member must be null
    // afterwards all the same, or a later close would try the same number again.
    HeldHandle bogus(reinterpret_cast<HANDLE>(0x1234));
    EXPECT_EQ(bogus.Close().GetCode(), -7);
    EXPECT_EQ(bogus.Get(), nullptr) << "forgotten all the same";
}

TEST(Handle, ThreadWaitsInEveryMode)
{
    const std::string name = UniqueName("modes");
    HeldHandle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
    ASSERT_NE(mutex.Get(), nullptr);
    // Steps of the handshake: 1 means the owner has the mutex, 2 that this thread is about to wait
    // without a limit. Asking before 1 could find the mutex free and take it.
    std::atomic<int> step{0};
    // A mutex belongs to a thread, and its owner may take it again without waiting. A second
    // thread therefore has to hold it for the waits below to block.
    std::thread owner([&] {
        HeldHandle own(OpenMutexA(MUTEX_ALL_ACCESS, TRUE, name.c_str()));
        int state = 2;
        own.Wait(state, 1, 0);
        step = 1;
        while (step != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Keeps the mutex for a while after step 2, so that the unlimited wait of the other thread
        // has time to block before the release.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ReleaseMutex(own.Get());
    });
    while (step != 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    int state = 5;
    auto start = Clock::now();
    EXPECT_EQ(mutex.Wait(state, 0, 0).GetCode(), 1);
    EXPECT_EQ(state, 1) << "held by another thread: timed out at once";
    EXPECT_LT(MillisecondsSince(start), 100);

    start = Clock::now();
    EXPECT_EQ(mutex.Wait(state, 2, 60).GetCode(), 1);
    EXPECT_EQ(state, 1);
    // The wait was given 60 ms; the bound of 50 leaves room for coarse timers and for the
    // fractions that MillisecondsSince drops.
    EXPECT_GE(MillisecondsSince(start), 50);

    // Must come before the wait: the owner releases after it sees 2, so the other order would
    // leave both threads waiting for each other.
    step = 2;
    EXPECT_EQ(mutex.Wait(state, 1, 0).GetCode(), 1);
    EXPECT_EQ(state, 0) << "waited until the owner let go";
    // The owner's own handle ends with its thread. Joining first and closing this handle next
    // leaves none open when Leftovers looks for the object.
    owner.join();
    ReleaseMutex(mutex.Get());
    mutex.Close();
    EXPECT_TRUE(Leftovers(name).empty());
}

TEST(Lock, ThreadsOfOneProcessNeverOverlapAndMayNest)
{
    const std::string name = UniqueName("threads");
    // Counts the threads between taking and releasing the lock. With working exclusion each entry
    // counts up from 0 to 1, so worst ends as 1 after the 800 entries (4 threads of 200 rounds).
    std::atomic<int> inside{0};
    std::atomic<int> worst{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                CLock lock{CCharacters(name.c_str())};
                const int now = ++inside;
                if (now > worst)
                    worst = now;
                {
                    // Its end must undo one level of the nesting, not free the mutex. If it did
                    // free it, another thread could enter before the count below goes down, and
                    // would count 2.
                    CLock nested{CCharacters(name.c_str())}; // held already: no wait
                    std::this_thread::yield();
                }
                // Has to happen while the outer lock is still held; after its release the next
                // thread could enter first and count 2 without any real overlap.
                --inside;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(worst, 1);
    EXPECT_TRUE(Leftovers(name).empty());
}

TEST(Lock, ThreadsWithANameWithoutTextExcludeNobody)
{
    std::atomic<int> inside{0};
    std::atomic<bool> bothIn{false};
    auto body = [&] {
        CLock lock{CCharacters()};
        ++inside;
        // If the lock did exclude, the first thread would wait here for a second one that cannot
        // come in. The limit ends that wait and leaves bothIn false, so the test fails instead of
        // hanging.
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (inside < 2 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Neither thread counts down, so once inside is 2 it stays 2 and the slower thread sees it
        // too.
        if (inside == 2)
            bothIn = true;
    };
    std::thread a(body), b(body);
    a.join();
    b.join();
    EXPECT_TRUE(bothIn);
}

TEST(Lock, AbandonedByAnOwnerThatEnded)
{
    const std::string name = UniqueName("ended-owner");
    // Opened before the owner starts and kept open throughout: the mutex lives as long as some
    // handle to it, and with the owner's handle as the last one the abandoned state would vanish
    // along with it.
    HeldHandle waiter(CreateMutexA(nullptr, FALSE, name.c_str()));
    ASSERT_NE(waiter.Get(), nullptr);
    std::thread owner([&] {
        // Takes the mutex and ends without giving it up.
        HeldHandle own(OpenMutexA(MUTEX_ALL_ACCESS, TRUE, name.c_str()));
        int state = 2;
        own.Wait(state, 1, 0);
        EXPECT_EQ(state, 0);
    });
    owner.join();
    int state = 5;
    // Abandonment gives the same -7 and state 2 as a failure, although the mutex has passed to the
    // caller. That ReleaseMutex succeeds next is what proves the ownership.
    EXPECT_EQ(waiter.Wait(state, 1, 0).GetCode(), -7);
    EXPECT_EQ(state, 2);
    EXPECT_NE(ReleaseMutex(waiter.Get()), FALSE) << "the waiter owns it now";
    EXPECT_EQ(waiter.Wait(state, 0, 0).GetCode(), 1);
    EXPECT_EQ(state, 0) << "and it is an ordinary mutex again";
    ReleaseMutex(waiter.Get());
    waiter.Close();
    EXPECT_TRUE(Leftovers(name).empty());
}

// Mutex names as Windows answers them (Wine's answers; the Windows build runs
// the same rows on the real calls): a Local prefix names the plain namespace,
// a Global prefix another one; other backslashes and long names are refused.
TEST(MutexNames, AnswerAsWindows)
{
    const std::string base = UniqueName("names");
    // Fills the name up to exactly 260 characters, whatever the length of the process id: a base
    // of 22 gets 238 more. The next name is one longer, to meet the limit from both sides.
    const std::string at260 = base + std::string(260 - base.size(), 'q');
    const std::string at261 = at260 + "q";
    struct Row {
        std::string name;
        DWORD createError; // 0: a handle
        DWORD openError;   // opening it while the created handle is held
    } const rows[] = {
        {base, 0, 0},
        {"Local\\" + base, 0, 0},
        {"Global\\" + base, 0, 0},
        {"Foo\\Bar", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {"Global\\Foo\\Bar", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {"Local\\Foo\\Bar", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {base + "\\", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {"local\\" + base, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND}, // the prefix is case-sensitive
        {"\\" + base, ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
        {"Local\\", ERROR_INVALID_NAME, ERROR_INVALID_NAME},
        {"Global\\", ERROR_INVALID_NAME, ERROR_INVALID_NAME},
        {base + "/slash", 0, 0},
        {at260, 0, ERROR_FILENAME_EXCED_RANGE}, // Create takes one more than Open
        {at261, ERROR_FILENAME_EXCED_RANGE, ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Row& row : rows) {
        // The two long names look the same when cut to 40 characters; the length in brackets tells
        // 260 from 261.
        SCOPED_TRACE(row.name.substr(0, 40) + " (" + std::to_string(row.name.size()) + ")");
        SetLastError(0);
        HeldHandle created(CreateMutexA(nullptr, FALSE, row.name.c_str()));
        // The last error counts only when there is no handle, because CreateMutexA may set one on
        // success too, for a name that already exists.
        EXPECT_EQ(created.Get() ? DWORD(0) : GetLastError(), row.createError);
        SetLastError(0);
        // Opened while created is still alive, as otherwise even a good name would give
        // ERROR_FILE_NOT_FOUND. Both handles end with the round, so the next row starts without
        // this object.
        HeldHandle opened(OpenMutexA(MUTEX_ALL_ACCESS, TRUE, row.name.c_str()));
        EXPECT_EQ(opened.Get() ? DWORD(0) : GetLastError(), row.openError);
    }

    // One name is created and the other opened. An error of 0 means that both lead to the same
    // object; ERROR_FILE_NOT_FOUND means that the second name is well formed but leads elsewhere.
    struct Alias {
        std::string made;
        std::string asked;
        DWORD openError;
    } const aliases[] = {
        {base, "Local\\" + base, 0},
        {"Local\\" + base, base, 0},
        {base, "Global\\" + base, ERROR_FILE_NOT_FOUND},
        {"Global\\" + base, base, ERROR_FILE_NOT_FOUND},
        {base, base + "X", ERROR_FILE_NOT_FOUND},
    };
    for (const Alias& alias : aliases) {
        SCOPED_TRACE(alias.made + " as " + alias.asked);
        HeldHandle made(CreateMutexA(nullptr, FALSE, alias.made.c_str()));
        ASSERT_NE(made.Get(), nullptr);
        SetLastError(0);
        HeldHandle asked(OpenMutexA(MUTEX_ALL_ACCESS, TRUE, alias.asked.c_str()));
        EXPECT_EQ(asked.Get() ? DWORD(0) : GetLastError(), alias.openError);
    }

    SetLastError(0);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, TRUE, ""), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(0);
    // A null name gives an unnamed mutex in CreateMutexA, as the first test uses it, but leaves
    // OpenMutexA nothing to look for.
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, TRUE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(Leftovers(base).empty());
}

#ifndef _WIN32
TEST(Lock, HundredsOfProcessesAreNeverInsideTogether)
{
    // Every process opens the mutex and waits at once, so several hundred
    // hold handles together; exclusion must not depend on how many.
    const std::string name = UniqueName("hundreds");
    // Lies in memory that all the processes share. Ordinary variables would be copied by fork, and
    // each child would count just itself.
    struct Shared {
        std::atomic<int> ready;
        std::atomic<bool> go;
        std::atomic<int> inside;
        std::atomic<int> worst;
        std::atomic<int> entries;
    };
    // The mapping has to exist before the first fork, so that the children inherit it at the same
    // address and see each other's writes.
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    Shared* shared = new (memory) Shared{{0}, {false}, {0}, {0}, {0}};
    const int kProcesses = 300, kRounds = 2;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = fork();
        if (child == 0) {
            alarm(120); // a lock that never comes ends the child, not the run
            ++shared->ready;
            // Holds the children back until the parent opens the gate, so that they reach for the
            // mutex together and not in the order of their creation.
            while (!shared->go)
                usleep(1000);
            for (int round = 0; round < kRounds; ++round) {
                CLock lock{CCharacters(name.c_str())};
                const int now = ++shared->inside;
                int worst = shared->worst;
                // A failed exchange loads the present maximum into worst. With now at 2, a child
                // that finds 3 stored meanwhile leaves the loop and does not lower it.
                while (now > worst && !shared->worst.compare_exchange_weak(worst, now)) {
                }
                ++shared->entries;
                usleep(200);
                --shared->inside;
            }
            // Leaves without returning into the test framework or flushing output buffers copied
            // from the parent. The lock of each round has ended by then, so nothing is held here.
            _exit(0);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (shared->ready < kProcesses && Clock::now() < until)
        usleep(1000);
    // Opened even when the time ran out, so that children already started can finish. A child that
    // alarm ended is then missing from exited below.
    shared->go = true;
    int exited = 0;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        exited += WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    EXPECT_EQ(exited, kProcesses);
    EXPECT_EQ(shared->worst.load(), 1) << "processes inside at once";
    EXPECT_EQ(shared->entries.load(), kProcesses * kRounds);
    munmap(memory, sizeof(Shared));
    EXPECT_TRUE(Leftovers(name).empty());
}

TEST(Lock, ObjectOfAKilledHolderIsSweptByTheNextProcess)
{
    const std::string name = UniqueName("swept");
    const pid_t holder = fork();
    if (holder == 0) {
        CLock lock{CCharacters(name.c_str())};
        pause();
        _exit(0);
    }
    // fork returns before the child has its lock, so this polls for the object, for about a second
    // at most (500 times 2 ms).
    for (int i = 0; i < 500 && Leftovers(name).empty(); ++i)
        usleep(2000);
    ASSERT_FALSE(Leftovers(name).empty());
    // SIGKILL cannot be caught, so the holder gets no chance to clean up, and the object outlives
    // it.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);

    // A new process that locks something else removes it: the name itself
    // may never be used again. (Tests that run beside this one start such
    // processes too, so the object may be gone already; without the sweep
    // nothing would remove it.)
    const std::string other = UniqueName("sweeper");
    const pid_t next = fork();
    if (next == 0) {
        {
            // The inner block lets the destructor run before _exit, which would skip it and leave
            // the sweeper's own object behind.
            CLock lock{CCharacters(other.c_str())};
        }
        _exit(0);
    }
    int status = 0;
    waitpid(next, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(Leftovers(name).empty());
    EXPECT_TRUE(Leftovers(other).empty());
}

TEST(Lock, ProcessesNeverOverlap)
{
    const std::string name = UniqueName("processes");
    // mkstemp writes the final name over the X's, so this must be an array that can be changed.
    char path[] = "/tmp/quorvex-lock-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const int kProcesses = 3, kRounds = 150;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = fork();
        if (child == 0) {
            // Each child opens the log for itself, and O_APPEND puts each write at the end of the
            // file whatever the others wrote before.
            const int log = open(path, O_WRONLY | O_APPEND);
            for (int round = 0; round < kRounds; ++round) {
                CLock lock{CCharacters(name.c_str())};
                char line[64];
                const int n = std::snprintf(line, sizeof line, "begin %d\n", p);
                // Written directly, not through a buffered stream, so that the line reaches the
                // file while the lock is still held. The order of the lines is the evidence the
                // parent reads.
                if (write(log, line, size_t(n)) != n)
                    _exit(2);
                // Leaves a gap between the two lines in which another process could slip in its
                // own if the lock let it.
                usleep(50);
                const int m = std::snprintf(line, sizeof line, "end %d\n", p);
                if (write(log, line, size_t(m)) != m)
                    _exit(2);
            }
            close(log);
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(path);
    std::string word;
    int pairs = 0;
    bool ok = true;
    while (in >> word) {
        int begin = -1, end = -1;
        in >> begin;
        if (word != "begin") {
            ok = false;
            break;
        }
        in >> word >> end;
        // The numbers must agree as well: "begin 1" followed by "end 2" means two holders. A log
        // that breaks off after a begin fails here too, as there is no "end" to read.
        if (word != "end" || end != begin) {
            ok = false;
            break;
        }
        ++pairs;
    }
    std::remove(path);
    EXPECT_TRUE(ok) << "a begin without its end: two holders at once";
    EXPECT_EQ(pairs, kProcesses * kRounds);
    EXPECT_TRUE(Leftovers(name).empty());
}

TEST(Lock, DeadOwnerAbandonsTheMutexToTheWaiter)
{
    const std::string name = UniqueName("abandoned");
    ASSERT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, TRUE, name.c_str()), nullptr) << "no such mutex yet";
    HeldHandle waiter(CreateMutexA(nullptr, FALSE, name.c_str()));
    ASSERT_NE(waiter.Get(), nullptr);

    // Each child writes one byte once it has the lock, which tells the parent both that it got in
    // and when.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t owner = fork();
    if (owner == 0) {
        CLock lock{CCharacters(name.c_str())};
        if (write(ready[1], "x", 1) != 1)
            _exit(2);
        _exit(0); // dies holding it: no destructor runs
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    int status = 0;
    // The owner has to be gone before the wait, so that what the waiter meets is a mutex left by a
    // dead process.
    waitpid(owner, &status, 0);

    int state = 5;
    EXPECT_EQ(waiter.Wait(state, 1, 0).GetCode(), -7);
    EXPECT_EQ(state, 2);

    // The waiter owns it now: another process's lock waits for it.
    const pid_t second = fork();
    if (second == 0) {
        CLock lock{CCharacters(name.c_str())};
        if (write(ready[1], "y", 1) != 1)
            _exit(2);
        _exit(0);
    }
    // Without blocking, an empty pipe answers -1 at once. The 200 ms that follow give the second
    // process time to reach its lock.
    fcntl(ready[0], F_SETFL, O_NONBLOCK);
    usleep(200000);
    EXPECT_EQ(read(ready[0], &byte, 1), -1) << "the second lock got in while the waiter owned the mutex";
    ReleaseMutex(waiter.Get());
    // Blocking again, the read waits for the byte of the second process. The release has to come
    // first, or that byte would never arrive.
    fcntl(ready[0], F_SETFL, 0);
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The second process also left through _exit without releasing. This handle is what still
    // keeps the object, so it is closed before Leftovers looks.
    waiter.Close();
    close(ready[0]);
    close(ready[1]);
    EXPECT_TRUE(Leftovers(name).empty());
}

TEST(Lock, KilledLastHolderIsReclaimed)
{
    const std::string name = UniqueName("killed");
    const pid_t holder = fork();
    if (holder == 0) {
        CLock lock{CCharacters(name.c_str())};
        pause();
        _exit(0);
    }
    // Wait until the object exists, then kill its only holder.
    for (int i = 0; i < 500 && Leftovers(name).empty(); ++i)
        usleep(2000);
    ASSERT_FALSE(Leftovers(name).empty());
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);

    // As on Windows, the object went with its last holder: a new lock gets a
    // fresh mutex at once, and leaves nothing behind.
    const auto start = Clock::now();
    {
        CLock lock{CCharacters(name.c_str())};
        HeldHandle probe(OpenMutexA(MUTEX_ALL_ACCESS, TRUE, name.c_str()));
        int state = 5;
        // The lock above belongs to this thread, so even a request without waiting succeeds. A
        // mutex taken over from the killed holder would have shown -7 and state 2 in an abandoned
        // state.
        EXPECT_EQ(probe.Wait(state, 0, 0).GetCode(), 1);
        EXPECT_EQ(state, 0) << "same thread: counted, not abandoned";
        // Gives back the level that probe took; the lock's own level is released when the block
        // ends.
        ReleaseMutex(probe.Get());
    }
    EXPECT_LT(MillisecondsSince(start), 1000);
    EXPECT_TRUE(Leftovers(name).empty());
}
#endif
