// The look at Wine's lock files that stands while nothing touches them: a
// holder that comes after it is seen however it comes, a look that stands
// opens no file, and neither a forked child nor a replaced table of system
// calls gets an answer that is not the files'.
#include "platform/posix/registry/FileCalls.h"
#include "platform/posix/registry/ServerLockWatch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using posix_registry::HeldServerLocks;
using posix_registry::StoreFileCalls;

namespace {

using Held = std::vector<std::pair<size_t, pid_t>>;

class ServerLockWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lock-watch-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        root_ = pattern;
        base_ = root_ + "/base";
        folder_ = base_ + "/server-801-4711";
        lock_ = folder_ + "/lock";
    }
    void TearDown() override
    {
        posix_registry::RestoreFileCalls();
        StopHolder();
        std::filesystem::remove_all(root_);
    }

public:
    // A process that makes what it needs of the folder and takes the lock
    // as Wine's server does (the file opened, the lock on byte 0); with
    // renamed, it makes the file under another name and renames it into
    // place first. Waits until it holds the lock.
    void StartHolder(bool renamed = false)
    {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holder_ = fork();
        if (holder_ == 0) {
            std::error_code ignored;
            std::filesystem::create_directories(folder_, ignored);
            if (renamed) {
                const int made = ::open((folder_ + "/lock.new").c_str(), O_WRONLY | O_CREAT, 0600);
                if (made < 0 || ::rename((folder_ + "/lock.new").c_str(), lock_.c_str()) != 0)
                    _exit(1);
                ::close(made);
            }
            const int fd = ::open(lock_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_len = 1;
            const char done = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &done, 1);
            pause();
            _exit(0);
        }
        ::close(ready[1]);
        char done = 'n';
        ASSERT_EQ(::read(ready[0], &done, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(done, 'y');
    }
protected:
    void StopHolder()
    {
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            waitpid(holder_, nullptr, 0);
        }
        holder_ = -1;
    }
    void MakeLockFile()
    {
        std::filesystem::create_directories(folder_);
        const int fd = ::open(lock_.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    Held Ask() { return HeldServerLocks({root_ + "/elsewhere/server-801-4711", folder_}); }

    std::string root_, base_, folder_, lock_;
    pid_t holder_ = -1;
};

TEST_F(ServerLockWatch, AHolderThatComesAfterALookThatFoundNoneIsSeen)
{
    struct Row {
        const char* what;
        int made; // 0 nothing, 1 the base, 2 the server folder, 3 the lock file too
        bool renamed;
    };
    const Row rows[] = {
        {"no base yet: the holder makes base, folder and lock file", 0, false},
        {"a base without the server folder", 1, false},
        {"a server folder without a lock file", 2, false},
        {"a lock file nobody holds, opened by the holder", 3, false},
        {"a lock file replaced by a rename, then locked", 3, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(base_);
        if (row.made >= 1)
            std::filesystem::create_directories(base_);
        if (row.made >= 2)
            std::filesystem::create_directories(folder_);
        if (row.made >= 3)
            MakeLockFile();
        EXPECT_EQ(Ask(), Held());
        EXPECT_EQ(Ask(), Held()) << "the look that stands";
        StartHolder(row.renamed);
        EXPECT_EQ(Ask(), (Held{{1, holder_}}));
        EXPECT_EQ(Ask(), (Held{{1, holder_}})) << "and again: a held lock is looked at each time";
        StopHolder();
        EXPECT_EQ(Ask(), Held()) << "the holder gone";
    }
}

int g_lockOpens = 0;
int CountingOpen(const char* path, int flags, mode_t mode)
{
    const std::string name(path);
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, "/lock") == 0)
        ++g_lockOpens;
    return ::open(path, flags, mode);
}

TEST_F(ServerLockWatch, ALookThatStandsOpensNoLockFileUntilOneIsTouched)
{
    MakeLockFile();
    StoreFileCalls().open = CountingOpen;
    EXPECT_EQ(Ask(), Held());
    EXPECT_GT(g_lockOpens, 0);
    g_lockOpens = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Ask(), Held());
    EXPECT_EQ(g_lockOpens, 0) << "nothing happened to the files";

    // Another process opens the lock file, and takes no lock: the next
    // answer is a look again, and the one after it stands once more.
    const pid_t opener = fork();
    if (opener == 0)
        _exit(::open(lock_.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    int status = -1;
    waitpid(opener, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Ask(), Held());
    EXPECT_GT(g_lockOpens, 0) << "looked at again after the open";
    g_lockOpens = 0;
    EXPECT_EQ(Ask(), Held());
    EXPECT_EQ(g_lockOpens, 0);
}

TEST_F(ServerLockWatch, AForkedChildLeavesItsParentTheEventsItsOwnLooksRead)
{
    MakeLockFile();
    EXPECT_EQ(Ask(), Held());
    int go[2], seen[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(seen), 0);
    const pid_t child = fork();
    if (child == 0) {
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1)
            _exit(2);
        const char held = Ask().size() == 1 ? 'y' : 'n';
        (void)!::write(seen[1], &held, 1);
        _exit(0);
    }
    StartHolder();
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    char held = 0;
    ASSERT_EQ(::read(seen[0], &held, 1), 1);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(held, 'y') << "the child sees the holder";
    EXPECT_EQ(Ask(), (Held{{1, holder_}})) << "and so does the parent, after the child's look";
    for (int fd : {go[0], go[1], seen[0], seen[1]})
        ::close(fd);
}

// The lock asked about, and only then a holder comes: its open is after
// the events put aside, so the next answer is a look again.
ServerLockWatch* g_fixture = nullptr;
int HolderComesAfterTheQuestion(int fd, int command, struct flock* lock)
{
    const int result = ::fcntl(fd, command, lock);
    if (command == F_GETLK && g_fixture) {
        ServerLockWatch* fixture = g_fixture;
        g_fixture = nullptr;
        fixture->StartHolder();
    }
    return result;
}

TEST_F(ServerLockWatch, AHolderThatComesWhileTheLookAsksIsSeenByTheNextAnswer)
{
    MakeLockFile();
    StoreFileCalls().fcntl = HolderComesAfterTheQuestion;
    g_fixture = this;
    EXPECT_EQ(Ask(), Held()) << "asked before the holder came";
    ASSERT_GT(holder_, 0);
    EXPECT_EQ(Ask(), (Held{{1, holder_}}));
}

int ReportHeld(int fd, int command, struct flock* lock)
{
    const int result = ::fcntl(fd, command, lock);
    if (result == 0 && command == F_GETLK) {
        lock->l_type = F_WRLCK;
        lock->l_pid = 4242;
    }
    return result;
}

TEST_F(ServerLockWatch, AnotherTableOfSystemCallsGetsALookOfItsOwn)
{
    MakeLockFile();
    EXPECT_EQ(Ask(), Held());
    StoreFileCalls().fcntl = ReportHeld;
    EXPECT_EQ(Ask(), (Held{{1, 4242}})) << "the table's answer, not the one that stood";
    posix_registry::RestoreFileCalls();
    EXPECT_EQ(Ask(), Held());
}

} // namespace
