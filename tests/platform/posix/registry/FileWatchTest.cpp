// The answer that a look at a path still stands: ended by anything done to
// the path, its name or its folder, and by nothing else; read once a call;
// never given through a symbolic link, to a forked child or to another
// table of system calls.
#include "platform/posix/registry/FileCalls.h"
#include "platform/posix/registry/FileWatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using posix_registry::FileWatchRound;
using posix_registry::UnchangedSinceWatched;
using posix_registry::WatchForChange;

namespace {

// The layer's suites run as the dialog's process does: watching.
const bool g_watching = (posix_registry::WatchFilesFromNowOn(), true);

class FileWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An unset TMPDIR and an empty one both fall back to /tmp, so the pattern is never rooted
        // at "/" by accident.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/file-watch-XXXXXX";
        // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer;
        // only after it returns does the pattern hold the real folder name. The prefix folder and
        // system.reg below it are just named here, and each test makes what it needs.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        root_ = pattern;
        folder_ = root_ + "/prefix";
        path_ = folder_ + "/system.reg";
    }
    void TearDown() override
    {
        // Runs even when a test body returned early on a failed ASSERT, so a replaced call does
        // not carry over into the next test.
        posix_registry::RestoreFileCalls();
        std::filesystem::remove_all(root_);
    }

    // The flags are added to O_WRONLY. The default makes or empties the file first; passing 0
    // overwrites from offset 0 without truncating and needs the file to exist, so "b" over "a"
    // leaves the size as it was. A failed ASSERT returns from this helper but not from the test
    // that called it.
    static void Write(const std::string& path, const char* text, int flags = O_CREAT | O_TRUNC)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | flags, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::write(fd, text, std::strlen(text)), ssize_t(std::strlen(text)));
        ::close(fd);
    }

    std::string root_, folder_, path_;
};

TEST_F(FileWatch, AnythingDoneToThePathItsNameOrItsFolderEndsTheAnswer)
{
    struct Row {
        const char* what;
        // Whether system.reg is made before the watch begins; the rows with false watch a path
        // that is still missing.
        bool fileThere;
        std::function<void(const std::string& root, const std::string& folder, const std::string& path)> change;
    };
    const Row rows[] = {
        {"written in place", true, [](auto&, auto&, auto& path) { Write(path, "b", 0); }},
        {"truncated", true, [](auto&, auto&, auto& path) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }},
        {"its times set", true,
         [](auto&, auto&, auto& path) { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0); }},
        {"its mode changed", true, [](auto&, auto&, auto& path) { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); }},
        {"replaced by a rename", true,
         [](auto&, auto& folder, auto& path) {
             // The new text goes into a file of another name, so the rename is the one step that
             // touches the watched path: it puts a different inode under that name.
             Write(folder + "/new.tmp", "new");
             ASSERT_EQ(::rename((folder + "/new.tmp").c_str(), path.c_str()), 0);
         }},
        {"removed", true, [](auto&, auto&, auto& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
        {"written through a hard link in another folder", true,
         [](auto& root, auto&, auto& path) {
             // The link lies outside the watched folder, so the write reaches the same inode by a
             // name the folder knows nothing of. A watch on the folder's entries alone would miss
             // it.
             const std::string link = root + "/elsewhere";
             ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
             Write(link, "c", 0);
         }},
        {"its folder renamed", true,
         [](auto& root, auto& folder, auto&) { ASSERT_EQ(::rename(folder.c_str(), (root + "/old").c_str()), 0); }},
        {"made where it was missing", false, [](auto&, auto&, auto& path) { Write(path, "a"); }},
        {"its missing folder made", false,
         [](auto&, auto& folder, auto&) {
             // For this row the loop has removed the folder before the watch, so there is nothing
             // left to remove and the mkdir is the change. The file itself stays missing, yet the
             // answer has to end.
             std::filesystem::remove_all(folder);
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Earlier rows leave renamed folders, links and missing files behind, so each row starts
        // from an empty root.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(folder_);
        if (row.fileThere)
            Write(path_, "a");
        // The row is picked out by its text, so rewording it in the table means rewording it here
        // too.
        if (std::string(row.what) == "its missing folder made")
            std::filesystem::remove_all(folder_);
        WatchForChange(path_);
        // The answer must stand before the change, or the false that follows would prove nothing.
        ASSERT_TRUE(UnchangedSinceWatched(path_));
        row.change(root_, folder_, path_);
        EXPECT_FALSE(UnchangedSinceWatched(path_));
        // Asked again with nothing new having happened: the end of the answer has to be
        // remembered, not only seen in the moment the event is read.
        EXPECT_FALSE(UnchangedSinceWatched(path_)) << "until it is watched again";
    }
}

TEST_F(FileWatch, ReadsAndOtherFilesOfTheFolderLeaveTheAnswerStanding)
{
    std::filesystem::create_directories(folder_);
    Write(path_, "a");
    WatchForChange(path_);
    char byte = 0;
    const int fd = ::open(path_.c_str(), O_RDONLY);
    ASSERT_EQ(::read(fd, &byte, 1), 1);
    ::close(fd);
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // Making and renaming a neighbour changes the folder itself and its times, so the watch has to
    // tell whose name was touched rather than only that something in the folder was.
    Write(folder_ + "/user.reg.tmp", "other");
    ASSERT_EQ(::rename((folder_ + "/user.reg.tmp").c_str(), (folder_ + "/user.reg").c_str()), 0);
    EXPECT_TRUE(UnchangedSinceWatched(path_));
}

TEST_F(FileWatch, OneCallReadsOneVersionAndItsOwnChangeEndsTheAnswerAtOnce)
{
    std::filesystem::create_directories(folder_);
    Write(path_, "a");
    WatchForChange(path_);
    {
        // While this object lives, questions share one reading of the events; the braces end it
        // before the second half of the test.
        FileWatchRound call;
        EXPECT_TRUE(UnchangedSinceWatched(path_));
        Write(path_, "b", 0);
        EXPECT_TRUE(UnchangedSinceWatched(path_)) << "the call's version, read at its first question";
        // A caller that has just written the file says so itself, and that takes effect inside the
        // round, where the outside write above did not.
        posix_registry::NoteChanged(path_);
        EXPECT_FALSE(UnchangedSinceWatched(path_)) << "a change of the call's own";
    }
    // The answer ended inside the round, so the path is watched afresh. The write comes before the
    // next round begins, and so falls within that round's first reading.
    WatchForChange(path_);
    Write(path_, "c", 0);
    FileWatchRound next;
    EXPECT_FALSE(UnchangedSinceWatched(path_)) << "the next call reads the change";
}

TEST_F(FileWatch, APathThroughASymbolicLinkIsNeverWatched)
{
    std::filesystem::create_directories(folder_);
    Write(path_, "a");
    const std::string linked = root_ + "/link";
    // The link stands for the folder, in the middle of the path, while the last component is an
    // ordinary file. Looking at the last component alone would not notice it.
    ASSERT_EQ(::symlink(folder_.c_str(), linked.c_str()), 0);
    WatchForChange(linked + "/system.reg");
    EXPECT_FALSE(UnchangedSinceWatched(linked + "/system.reg"));
}

TEST_F(FileWatch, AForkedChildGetsNoAnswerAndLeavesItsParentsEvents)
{
    std::filesystem::create_directories(folder_);
    Write(path_, "a");
    WatchForChange(path_);
    // Left unread on purpose, so that an event is waiting at the moment of the fork.
    Write(path_, "b", 0);
    const pid_t child = fork();
    // The child reports through its exit status, 0 for no answer, and leaves by _exit so that the
    // test program's exit handlers and buffered output are not run twice.
    if (child == 0)
        _exit(UnchangedSinceWatched(path_) ? 1 : 0);
    // With -1 WIFEXITED is false, so a failed fork or waitpid fails the test instead of passing
    // for exit status 0.
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's answer";
    // A descriptor inherited through fork shares its queue with the parent's; had the child read
    // from it, the event would be gone here.
    EXPECT_FALSE(UnchangedSinceWatched(path_)) << "the parent still reads the change";
}

// A program that writes to its log in the watched folder each time the
// events are read (strace with its output there does): every read of the
// queue finds a new event. Stops after kMostLogWrites.
constexpr int kMostLogWrites = 10000;
// Kept at namespace scope because the table takes a plain function, which cannot capture the log's
// path or the count.
std::string g_log;
int g_reads = 0;
// Reads first and appends afterwards, so the append's event always lands behind what this read
// returned. A loop that reads until the queue is empty would go on until the cap stops the writes;
// then it ends and the count shows it.
ssize_t ReadThenLog(int fd, void* data, size_t size)
{
    const ssize_t n = ::read(fd, data, size);
    if (++g_reads <= kMostLogWrites) {
        const int log = ::open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0 && ::write(log, "x", 1) == 1)
            ::close(log);
    }
    return n;
}

TEST_F(FileWatch, ALookReadsTheEventsQueuedBeforeItAndNotThoseThatFollow)
{
    std::filesystem::create_directories(folder_);
    Write(path_, "a");
    WatchForChange(path_);
    g_log = folder_ + "/trace.log";
    // Made after the watch began, so events are already queued when the look starts.
    Write(g_log, "");
    g_reads = 0;
    posix_registry::StoreFileCalls().read = ReadThenLog;
    const bool standing = UnchangedSinceWatched(path_);
    // Kept before the real calls come back, since the later look must not run through the logging
    // read.
    const int reads = g_reads;
    posix_registry::RestoreFileCalls();
    EXPECT_LE(reads, 2) << "the look read on while the log was written";
    EXPECT_TRUE(standing) << "another file's writes end no answer";
    // What came after the look is read by the next one, and counts there.
    Write(path_, "b", 0);
    EXPECT_FALSE(UnchangedSinceWatched(path_));
}

// Gives the same results as the system's call but has another address, so a refused answer can
// come only from the table being different.
int OtherStat(const char* path, struct stat* st)
{
    return ::stat(path, st);
}

TEST_F(FileWatch, AnotherTableOfSystemCallsGetsNoAnswer)
{
    std::filesystem::create_directories(folder_);
    Write(path_, "a");
    WatchForChange(path_);
    posix_registry::StoreFileCalls().stat = OtherStat;
    EXPECT_FALSE(UnchangedSinceWatched(path_));
    posix_registry::RestoreFileCalls();
    // The watch outlives the swap: with the real calls back the answer stands again without a new
    // WatchForChange.
    EXPECT_TRUE(UnchangedSinceWatched(path_));
}

} // namespace
