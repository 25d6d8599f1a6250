// The file store over a temporary prefix: a failure of any of its system
// calls leaves the old file whole and answers with the call's error; Wine's
// lock is held for the rename only, by this process; files Wine rejects are
// never written; a prefix Wine would not use is refused.
#include "platform/Win32.h"
#include "platform/posix/registry/RegistryServerLock.h"
#include "platform/posix/registry/HiveEdit.h"
#include "platform/posix/registry/HiveRead.h"
#include "platform/posix/registry/FileCalls.h"
#include "platform/posix/registry/FileWatch.h"
#include "platform/posix/registry/PrefixLocation.h"
#include "platform/posix/registry/WineServerProbe.h"
#include "platform/posix/registry/RegistryFile.h"
#include "platform/posix/registry/ServerFolders.h"

#include "tests/support/FakeServer.h"
#include "tests/support/RegistryKeys.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/file.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using posix_registry::StoreFileCalls;

namespace {

const char kUserHeader[] = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n";

class RegistryStore : public TestSupport::RegistryKeysTest {
protected:
    void TearDown() override
    {
        posix_registry::RestoreFileCalls();
        posix_registry::ForgetCachedHives();
        RegistryKeysTest::TearDown();
    }

    DWORD Query(LPCWSTR path, LPCWSTR name, LONG& rc)
    {
        HKEY key = nullptr;
        DWORD value = 0, size = 4;
        rc = RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key);
        if (rc == 0) {
            rc = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
            RegCloseKey(key);
        }
        return value;
    }

    std::vector<std::string> Temporaries() const
    {
        std::vector<std::string> found;
        if (DIR* dir = opendir(prefix_.c_str())) {
            while (const dirent* entry = readdir(dir))
                if (std::string(entry->d_name).find(".tmp") != std::string::npos)
                    found.push_back(entry->d_name);
            closedir(dir);
        }
        return found;
    }

    // Whether another process finds Wine's lock of the prefix held: as a
    // starting wineserver would (this process's own locks never conflict with
    // itself). Asked from a child, since opening the lock file here would
    // drop a lock this process holds.
    static pid_t LockHolderSeenFromOutside(const std::string& prefix)
    {
        int result[2];
        if (pipe(result) != 0)
            return -2;
        const pid_t child = fork();
        if (child == 0) {
            pid_t holder = 0;
            for (const std::string& folder : posix_registry::ServerFolders(prefix, false)) {
                const int fd = ::open((folder + "/lock").c_str(), O_RDONLY | O_CLOEXEC);
                struct flock probe = {};
                probe.l_type = F_WRLCK;
                probe.l_whence = SEEK_SET;
                probe.l_len = 1;
                if (fd >= 0 && fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
                    holder = probe.l_pid;
            }
            (void)!::write(result[1], &holder, sizeof holder);
            _exit(0);
        }
        pid_t holder = -2;
        if (::read(result[0], &holder, sizeof holder) != sizeof holder)
            holder = -2;
        waitpid(child, nullptr, 0);
        close(result[0]);
        close(result[1]);
        return holder;
    }
};

// What the fakes saw, for the checks after the call (the fakes are plain
// function pointers).
std::string g_prefix;
std::vector<pid_t> g_holdersAtRename;
std::vector<pid_t> g_holdersAtFsync;

} // namespace

TEST_F(RegistryStore, EverySystemCallThatFailsLeavesTheOldFileWholeAndGivesItsError)
{
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Safe"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    const std::string before = ReadFile("user.reg");

    struct Fault {
        const char* call;
        void (*install)(posix_registry::FileCalls&);
        LONG error;
    };
    const Fault faults[] = {
        {"open", [](posix_registry::FileCalls& c) { c.open = [](const char*, int, mode_t) { errno = EACCES; return -1; }; }, 5},
        {"read", [](posix_registry::FileCalls& c) { c.read = [](int, void*, size_t) -> ssize_t { errno = EIO; return -1; }; }, 29},
        {"write", [](posix_registry::FileCalls& c) { c.write = [](int, const void*, size_t) -> ssize_t { errno = ENOSPC; return -1; }; }, 112},
        {"fsync", [](posix_registry::FileCalls& c) { c.fsync = [](int) { errno = EIO; return -1; }; }, 29},
        // close gives the descriptor up even when it reports a failure.
        {"close", [](posix_registry::FileCalls& c) { c.close = [](int fd) { ::close(fd); errno = EIO; return -1; }; }, 29},
        {"stat", [](posix_registry::FileCalls& c) { c.stat = [](const char*, struct stat*) { errno = ENOMEM; return -1; }; }, 8},
        {"fstat", [](posix_registry::FileCalls& c) { c.fstat = [](int, struct stat*) { errno = EIO; return -1; }; }, 29},
        {"mkdir", [](posix_registry::FileCalls& c) { c.mkdir = [](const char*, mode_t) { errno = ENOSPC; return -1; }; }, 112},
        {"fcntl", [](posix_registry::FileCalls& c) { c.fcntl = [](int, int, struct flock*) { errno = ENOLCK; return -1; }; }, 1013},
        {"rename", [](posix_registry::FileCalls& c) { c.rename = [](const char*, const char*) { errno = EACCES; return -1; }; }, 5},
        {"flock", [](posix_registry::FileCalls& c) { c.flock = [](int, int) { errno = ENOLCK; return -1; }; }, 1013},
        // The new file would lose the old one's mode: no write.
        {"fchmod", [](posix_registry::FileCalls& c) { c.fchmod = [](int, mode_t) { errno = EPERM; return -1; }; }, 5},
        // A file or folder the user may not write is refused before anything is written.
        {"access", [](posix_registry::FileCalls& c) { c.access = [](const char*, int) { errno = EACCES; return -1; }; }, 5},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.call);
        // Each call is reached: the file is read anew (not from the cache),
        // and Wine's server folder is made anew (mkdir).
        posix_registry::ForgetCachedHives();
        TestSupport::RemoveServerFolders(prefix_);
        ::unlink((prefix_ + "/wineserver").c_str());
        fault.install(StoreFileCalls());
        EXPECT_EQ(SetDword(key, TEXT("v"), 2), fault.error);
        posix_registry::RestoreFileCalls();
        EXPECT_EQ(ReadFile("user.reg"), before);
        EXPECT_TRUE(Temporaries().empty());
        EXPECT_EQ(LockHolderSeenFromOutside(prefix_), 0) << "Wine's lock is not left held";
        LONG rc = 0;
        EXPECT_EQ(Query(TEXT("Software\\Safe"), TEXT("v"), rc), 1u);
        EXPECT_EQ(rc, 0);
    }
    RegCloseKey(key);
}

namespace {
// Which faulty call was reached, for the rows below.
bool g_faultReached = false;
} // namespace

TEST_F(RegistryStore, FailuresOnTheWayThatDoNotStopTheWrite)
{
    // A link that cannot be resolved is the file the prefix names; a folder
    // that cannot be listed keeps the leftovers of killed writers until the
    // next write. Either way the write is done, and answered so.
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\OnTheWay"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    struct Row {
        const char* call;
        void (*install)(posix_registry::FileCalls&);
        bool leftoverStays;
    };
    const Row rows[] = {
        {"realpath",
         [](posix_registry::FileCalls& c) {
             c.realpath = [](const char*, char*) -> char* {
                 g_faultReached = true;
                 errno = ENOMEM;
                 return nullptr;
             };
         },
         false},
        {"opendir",
         [](posix_registry::FileCalls& c) {
             c.opendir = [](const char*) -> DIR* {
                 g_faultReached = true;
                 errno = EMFILE;
                 return nullptr;
             };
         },
         true},
        {"readdir",
         [](posix_registry::FileCalls& c) {
             c.readdir = [](DIR*) -> dirent* {
                 g_faultReached = true;
                 errno = EIO;
                 return nullptr;
             };
         },
         true},
        // closedir gives the stream up even when it reports a failure.
        {"closedir",
         [](posix_registry::FileCalls& c) {
             c.closedir = [](DIR* dir) {
                 g_faultReached = true;
                 ::closedir(dir);
                 errno = EIO;
                 return -1;
             };
         },
         false},
    };
    DWORD value = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        // What a writer killed between its temporary file and its rename leaves.
        const std::string leftover = "user.reg.1f2e-3.tmp";
        WriteFile(leftover, "half a hive");
        g_faultReached = false;
        row.install(StoreFileCalls());
        EXPECT_EQ(SetDword(key, TEXT("v"), ++value), 0);
        posix_registry::RestoreFileCalls();
        EXPECT_TRUE(g_faultReached) << "the call goes through the table";
        EXPECT_NE(ReadFile("user.reg").find("\"v\"=dword:0000000" + std::to_string(value)), std::string::npos);
        EXPECT_EQ(FileExists(leftover), row.leftoverStays);
        ::unlink((prefix_ + "/" + leftover).c_str());
        EXPECT_EQ(Temporaries(), std::vector<std::string>()) << "the write's own temporary file is gone";
    }
    RegCloseKey(key);
}

TEST_F(RegistryStore, FailedFlushOfTheFolderAfterTheRenameIsAWriteDone)
{
    // The new file is in place and every reader sees it: the call that made
    // it answers success, though the rename may not yet be on disk.
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Flush"));
    StoreFileCalls().fsync = [](int fd) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    };
    EXPECT_EQ(SetDword(key, TEXT("v"), 7), 0);
    posix_registry::RestoreFileCalls();
    posix_registry::ForgetCachedHives();
    EXPECT_NE(ReadFile("user.reg").find("\"v\"=dword:00000007"), std::string::npos);
    LONG rc = 0;
    EXPECT_EQ(Query(TEXT("Software\\Flush"), TEXT("v"), rc), 7u);
    RegCloseKey(key);
}

// The first write into a prefix whose folder is missing makes the folder
// and, in the same call, takes Wine's lock in the server folders named
// after it.
TEST_F(RegistryStore, TheWriteThatMakesThePrefixFolderHoldsWinesLockForItsRename)
{
    std::filesystem::remove_all(prefix_);
    g_prefix = prefix_;
    g_holdersAtRename.clear();
    StoreFileCalls().rename = [](const char* from, const char* to) {
        g_holdersAtRename.push_back(LockHolderSeenFromOutside(g_prefix));
        return ::rename(from, to);
    };
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Made"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              0);
    posix_registry::RestoreFileCalls();
    ASSERT_FALSE(g_holdersAtRename.empty());
    EXPECT_EQ(g_holdersAtRename[0], getpid());
    RegCloseKey(key);
}

TEST_F(RegistryStore, WineLockIsHeldByThisProcessForTheRenameOnly)
{
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Locked"));
    g_prefix = prefix_;
    g_holdersAtRename.clear();
    g_holdersAtFsync.clear();
    StoreFileCalls().fsync = [](int fd) {
        g_holdersAtFsync.push_back(LockHolderSeenFromOutside(g_prefix));
        return ::fsync(fd);
    };
    StoreFileCalls().rename = [](const char* from, const char* to) {
        g_holdersAtRename.push_back(LockHolderSeenFromOutside(g_prefix));
        return ::rename(from, to);
    };
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    posix_registry::RestoreFileCalls();
    ASSERT_EQ(g_holdersAtRename.size(), 1u);
    // A classic lock names its owner; an open-file-description lock would
    // read as -1, and `wineserver -k` would signal every process.
    EXPECT_EQ(g_holdersAtRename[0], getpid());
    ASSERT_FALSE(g_holdersAtFsync.empty());
    EXPECT_EQ(g_holdersAtFsync.front(), 0) << "the temporary file is flushed before the lock is taken";
    EXPECT_EQ(LockHolderSeenFromOutside(prefix_), 0) << "and released after the rename";
    // Made as Wine makes them: owner only.
    for (const std::string& folder : posix_registry::ServerFolders(prefix_, false)) {
        SCOPED_TRACE(folder);
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(stat((folder + "/lock").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    struct stat nameFile;
    ASSERT_EQ(stat((prefix_ + "/wineserver").c_str(), &nameFile), 0);
    EXPECT_EQ(nameFile.st_mode & 0777, 0400u) << "Debian's Wine makes the file anew otherwise";
    RegCloseKey(key);
}

// Our own writers hold Wine's lock for their rename, inside the writers'
// lock on the prefix folder: another process of ours must not take such a
// writer for a server (it would send its calls to Wine, and fail without
// one). A holder of Wine's lock alone is a server.
TEST_F(RegistryStore, WriterAtItsRenameIsNotAServerButALoneHolderIs)
{
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Held"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0); // makes the server folders
    RegCloseKey(key);
    const std::vector<std::string> folders = posix_registry::ServerFolders(prefix_, false);
    ASSERT_FALSE(folders.empty());
    struct Row {
        const char* name;
        bool writersLock;
        bool server;
    };
    for (const Row& row : {Row{"a writer at its rename", true, false}, Row{"a server", false, true}}) {
        SCOPED_TRACE(row.name);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = fork();
        if (holder == 0) {
            const int prefixFd = ::open(prefix_.c_str(), O_RDONLY | O_DIRECTORY);
            if (row.writersLock && flock(prefixFd, LOCK_EX) != 0)
                _exit(2);
            std::vector<int> lockFds;
            for (const std::string& folder : folders) {
                const int lockFd = ::open((folder + "/lock").c_str(), O_WRONLY | O_CREAT, 0600);
                struct flock lock = {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                lock.l_len = 1;
                if (fcntl(lockFd, F_SETLK, &lock) != 0)
                    _exit(3);
                lockFds.push_back(lockFd);
            }
            (void)!::write(ready[1], "x", 1);
            // A writer holds Wine's lock for a rename's moment and lets it go
            // before its own, as the store does. Leaving both to _exit would
            // drop them in descriptor order, the writers' lock first: for
            // that instant the holder looks like a server, and a loaded
            // machine sees it.
            if (row.writersLock) {
                usleep(50 * 1000);
                for (int lockFd : lockFds)
                    ::close(lockFd);
                flock(prefixFd, LOCK_UN);
            }
            pause();
            _exit(0);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        EXPECT_EQ(posix_registry::WineServerRunning(prefix_), row.server);
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        close(ready[0]);
        close(ready[1]);
        EXPECT_FALSE(posix_registry::WineServerRunning(prefix_)) << "nobody holds it any more";
    }
}

TEST_F(RegistryStore, ServerThatStartsDuringTheWriteWinsAndNothingIsWritten)
{
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Raced"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    const std::string before = ReadFile("user.reg");
    const std::vector<std::string> folders = posix_registry::ServerFolders(prefix_, false);
    ASSERT_FALSE(folders.empty());

    // A stand-in for wineserver, started while the temporary file is being
    // flushed: it takes the lock of the first server folder and keeps it.
    static pid_t server;
    static int ready[2];
    static std::string lockPath;
    lockPath = folders.front() + "/lock";
    server = 0;
    ASSERT_EQ(pipe(ready), 0);
    StoreFileCalls().fsync = [](int fd) {
        if (server == 0 && (server = fork()) == 0) {
            const int lockFd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT, 0600);
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_len = 1;
            fcntl(lockFd, F_SETLK, &lock);
            (void)!::write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        char byte;
        if (server > 0 && ::read(ready[0], &byte, 1) != 1)
            return -1;
        return ::fsync(fd);
    };
    const LONG result = posix_registry::ModifyHive(posix_registry::HiveKind::User,
                                                   [](posix_registry::Hive& hive, bool& changed) -> LONG {
                                                       posix_registry::RegKey* k = hive.Root().AddSubkey(u"Late");
                                                       posix_registry::Hive::Touch(*k);
                                                       changed = true;
                                                       return 0;
                                                   });
    posix_registry::RestoreFileCalls();
    EXPECT_EQ(result, posix_registry::kErrorServerHoldsPrefix);
    EXPECT_EQ(ReadFile("user.reg"), before);
    EXPECT_TRUE(Temporaries().empty());
    // A server that holds the lock but answers nobody: the call goes to
    // Wine and finds no bridge to serve it.
    EXPECT_EQ(SetDword(key, TEXT("v"), 2), ERROR_SERVICE_NOT_ACTIVE) << "a served prefix is Wine's, and no bridge came";
    ASSERT_GT(server, 0);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(SetDword(key, TEXT("v"), 3), 0) << "the server is gone";
    RegCloseKey(key);
}

TEST_F(RegistryStore, FilesWineRejectsAreNeverWritten)
{
    struct Row {
        const char* what;
        const char* systemReg; // nullptr: none
        const char* userReg;   // nullptr: the row makes it itself
        void (*make)(const std::string& prefix);
    };
    const Row rows[] = {
        {"a wrong first line", nullptr, "WINE REGISTRY Version 3\n\n[Software\\\\Seen] 1\n\"v\"=dword:1\n", nullptr},
        {"user.reg of another #arch than system.reg",
         "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n",
         "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win32\n"
         "\n[Software\\\\Seen] 1\n\"v\"=dword:1\n",
         nullptr},
        {"a FIFO", nullptr, nullptr, [](const std::string& prefix) { mkfifo((prefix + "/user.reg").c_str(), 0644); }},
        {"a link to a FIFO", nullptr, nullptr,
         [](const std::string& prefix) {
             mkfifo((prefix + "/pipe").c_str(), 0644);
             (void)!symlink("pipe", (prefix + "/user.reg").c_str());
         }},
        {"a folder", nullptr, nullptr, [](const std::string& prefix) { mkdir((prefix + "/user.reg").c_str(), 0755); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        posix_registry::ForgetCachedHives();
        ::unlink((prefix_ + "/system.reg").c_str());
        ::unlink((prefix_ + "/user.reg").c_str());
        ::rmdir((prefix_ + "/user.reg").c_str());
        ::unlink((prefix_ + "/pipe").c_str());
        if (row.systemReg)
            WriteFile("system.reg", row.systemReg);
        if (row.userReg)
            WriteFile("user.reg", row.userReg);
        else
            row.make(prefix_);
        struct stat was;
        ASSERT_EQ(lstat((prefix_ + "/user.reg").c_str(), &was), 0);
        const std::string content = row.userReg ? row.userReg : "";

        LONG rc = 0;
        Query(TEXT("Software\\Seen"), TEXT("v"), rc);
        EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND) << "read as an empty hive, never blocking";
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\New"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(key, nullptr);
        struct stat now;
        ASSERT_EQ(lstat((prefix_ + "/user.reg").c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_mode, was.st_mode);
        if (row.userReg) {
            EXPECT_EQ(ReadFile("user.reg"), content);
        }
    }
}

TEST_F(RegistryStore, BadInputReadAndWrittenAsWineDoes)
{
    // A key line without its closing bracket: Wine drops the key and its
    // values; the keys after it stay.
    WriteFile("user.reg", std::string(kUserHeader) + "#arch=win64\n\n[Software\\\\Foo 1700000000\n\"lost\"=dword:1\n" +
                              "\n[Software\\\\Bar] 1700000000\n\"kept\"=dword:2\n");
    LONG rc = 0;
    Query(TEXT("Software\\Foo 1700000000"), TEXT("lost"), rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    Query(TEXT("Software\\Foo"), TEXT("lost"), rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Query(TEXT("Software\\Bar"), TEXT("kept"), rc), 2u);
    EXPECT_EQ(rc, 0);

    // A key 100,000 levels deep reads, writes and is freed without recursion.
    const int kDepth = 100000;
    std::string line = "[";
    std::u16string path;
    for (int i = 0; i < kDepth; ++i) {
        line += i ? "\\\\k" : "k";
        path += i ? u"\\k" : u"k";
    }
    WriteFile("user.reg", std::string(kUserHeader) + "#arch=win64\n\n" + line + "] 1700000000\n\"deep\"=dword:5\n");
    posix_registry::ForgetCachedHives();
    HKEY deep = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &deep), 0);
    EXPECT_EQ(SetDword(deep, TEXT("more"), 6), 0);
    RegCloseKey(deep);
    posix_registry::ForgetCachedHives();
    const std::string written = ReadFile("user.reg");
    EXPECT_NE(written.find(line + "] "), std::string::npos);
    EXPECT_NE(written.find("\"more\"=dword:00000006"), std::string::npos);
}

TEST_F(RegistryStore, HiveWithSeveralLinksIsWrittenInPlace)
{
    // As Wine writes it: every name keeps showing one file. (Such a write
    // is not atomic, as Wine's is not; the kill tests leave this case out.)
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Linked"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    ASSERT_EQ(link((prefix_ + "/user.reg").c_str(), (prefix_ + "/user-copy.reg").c_str()), 0);
    struct stat was;
    ASSERT_EQ(stat((prefix_ + "/user.reg").c_str(), &was), 0);
    EXPECT_EQ(SetDword(key, TEXT("v"), 2), 0);
    struct stat now;
    ASSERT_EQ(stat((prefix_ + "/user.reg").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_nlink, 2u);
    EXPECT_NE(ReadFile("user-copy.reg").find("\"v\"=dword:00000002"), std::string::npos);
    EXPECT_EQ(ReadFile("user-copy.reg"), ReadFile("user.reg"));
    RegCloseKey(key);
}

TEST_F(RegistryStore, PrefixWineWouldNotUseIsRefused)
{
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // A relative WINEPREFIX: Wine refuses it, and so does every call.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(prefix_.c_str()), 0);
    setenv("WINEPREFIX", "relative-prefix", 1);
    EXPECT_EQ(posix_registry::PrefixDirectory(), "");
    EXPECT_NE(posix_registry::PrefixProblem().find("WINEPREFIX"), std::string::npos);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\X"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software"), 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
    EXPECT_FALSE(FileExists("relative-prefix")) << "nothing is made where Wine never looks";
    ASSERT_EQ(chdir(cwd), 0);

    // HOME unset: the home folder comes from the password database, as Wine
    // takes it (only looked at here: nothing is written to that prefix).
    unsetenv("WINEPREFIX");
    unsetenv("HOME");
    const passwd* entry = getpwuid(getuid());
    if (entry && entry->pw_dir && *entry->pw_dir) {
        EXPECT_EQ(posix_registry::PrefixDirectory(), std::string(entry->pw_dir) + "/.wine");
        EXPECT_EQ(posix_registry::PrefixProblem(), "");
    } else {
        EXPECT_EQ(posix_registry::PrefixDirectory(), "");
        EXPECT_NE(posix_registry::PrefixProblem(), "");
    }
    if (!home.empty())
        setenv("HOME", home.c_str(), 1);
    setenv("WINEPREFIX", prefix_.c_str(), 1);
    EXPECT_EQ(posix_registry::PrefixProblem(), "");
}

namespace {
passwd g_entry = {};
} // namespace

TEST_F(RegistryStore, HomeFolderComesFromThePasswordDatabaseWhenHomeIsUnset)
{
    // The look-up goes through the table: its answer is the prefix, and its
    // failure leaves no prefix at all, which every call refuses.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    unsetenv("WINEPREFIX");
    unsetenv("HOME");
    struct Row {
        const char* what;
        passwd* (*lookUp)(uid_t);
        std::string prefix;
    };
    static std::string folder;
    folder = prefix_ + "/home";
    const Row rows[] = {
        {"an entry",
         [](uid_t) -> passwd* {
             g_entry.pw_dir = const_cast<char*>(folder.c_str());
             return &g_entry;
         },
         folder + "/.wine"},
        {"an entry without a home folder",
         [](uid_t) -> passwd* {
             g_entry.pw_dir = const_cast<char*>("");
             return &g_entry;
         },
         ""},
        {"no entry", [](uid_t) -> passwd* { return nullptr; }, ""},
        {"a failed look-up",
         [](uid_t) -> passwd* {
             errno = EIO;
             return nullptr;
         },
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StoreFileCalls().getpwuid = row.lookUp;
        EXPECT_EQ(posix_registry::PrefixDirectory(), row.prefix);
        EXPECT_EQ(posix_registry::PrefixProblem().empty(), !row.prefix.empty());
        if (row.prefix.empty()) {
            HKEY key = nullptr;
            EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\X"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      &key, nullptr),
                      ERROR_BAD_PATHNAME);
            EXPECT_EQ(key, nullptr);
        }
        posix_registry::RestoreFileCalls();
    }
    if (!home.empty())
        setenv("HOME", home.c_str(), 1);
    setenv("WINEPREFIX", prefix_.c_str(), 1);
    EXPECT_FALSE(FileExists("home")) << "nothing is made in the home folder the fake named";
}

TEST_F(RegistryStore, CachedUserHiveIsCheckedAgainWhenSystemRegChangesItsArch)
{
    // user.reg's validity depends on system.reg's #arch: a cached parse of
    // an unchanged user.reg must not outlive a system.reg of another one.
    WriteFile("system.reg", "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n");
    WriteFile("user.reg", std::string(kUserHeader) + "#arch=win64\n\n[Software\\\\Seen] 1\n\"v\"=dword:1\n");
    LONG rc = 0;
    EXPECT_EQ(Query(TEXT("Software\\Seen"), TEXT("v"), rc), 1u);
    EXPECT_EQ(rc, 0);
    WriteFile("system.reg", "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win32\n");
    Query(TEXT("Software\\Seen"), TEXT("v"), rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND) << "Wine rejects the user hive now";
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\New"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_REGISTRY_CORRUPT);
}

namespace {
int g_renames = 0;
} // namespace

TEST_F(RegistryStore, OneEditChangesAWholeSubtreeWithOneWrite)
{
    // The batch the calls can use for a key and its subkeys: every change
    // made on one HiveEdit's tree is written by its one Commit.
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Tree\\A\\B"));
    RegCloseKey(key);
    key = Create(HKEY_CURRENT_USER, TEXT("Software\\Tree\\C"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    RegCloseKey(key);
    key = Create(HKEY_CURRENT_USER, TEXT("Software\\Kept"));
    RegCloseKey(key);

    g_renames = 0;
    StoreFileCalls().rename = [](const char* from, const char* to) {
        ++g_renames;
        return ::rename(from, to);
    };
    {
        posix_registry::HiveEdit edit(posix_registry::HiveKind::User);
        ASSERT_EQ(edit.Error(), 0);
        posix_registry::RegKey* software = edit.Tree().Root().FindSubkey(u"software");
        ASSERT_NE(software, nullptr);
        posix_registry::RegKey* tree = software->FindSubkey(u"tree");
        ASSERT_NE(tree, nullptr);
        software->RemoveSubkey(tree);
        posix_registry::Hive::Touch(*software);
        EXPECT_EQ(edit.Commit(), 0);
    }
    posix_registry::RestoreFileCalls();
    EXPECT_EQ(g_renames, 1);
    LONG rc = 0;
    for (LPCWSTR gone : {TEXT("Software\\Tree"), TEXT("Software\\Tree\\A\\B"), TEXT("Software\\Tree\\C")}) {
        Query(gone, TEXT("v"), rc);
        EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    }
    HKEY kept = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Kept"), 0, KEY_READ, &kept), 0);
    RegCloseKey(kept);
    EXPECT_EQ(ReadFile("user.reg").find("Tree"), std::string::npos);
}

TEST_F(RegistryStore, EditThatIsDroppedReleasesItsLockAndLeavesTheFile)
{
    // A change that throws: the edit's lock goes with it, and the cached
    // parse it changed is not taken for the file.
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Thrown"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    const std::string before = ReadFile("user.reg");
    EXPECT_THROW(posix_registry::ModifyHive(posix_registry::HiveKind::User,
                                            [](posix_registry::Hive& hive, bool&) -> LONG {
                                                hive.Root().AddSubkey(u"Half");
                                                throw std::runtime_error("change failed");
                                            }),
                 std::runtime_error);
    EXPECT_EQ(ReadFile("user.reg"), before);
    // Another process gets the writers' lock at once.
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open(prefix_.c_str(), O_RDONLY | O_DIRECTORY);
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    HKEY half = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Half"), 0, KEY_READ, &half), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SetDword(key, TEXT("v"), 2), 0);
    RegCloseKey(key);
}

TEST_F(RegistryStore, ServerIsFoundByTheLockInAnyOfItsFoldersThatWineWouldUse)
{
    const std::vector<std::string> folders = posix_registry::ServerFolders(prefix_, true);
    ASSERT_FALSE(folders.empty());
    EXPECT_FALSE(posix_registry::WineServerRunning(prefix_)) << "folders without a lock file";
    struct Row {
        const char* what;
        bool held;
        mode_t folderMode;
        bool running;
    };
    const Row rows[] = {
        {"a lock file that nobody holds", false, 0700, false},
        {"a lock held by another process", true, 0700, true},
        {"a lock held in a folder Wine refuses (not 0700)", true, 0755, false},
    };
    for (const std::string& folder : folders) {
        for (const Row& row : rows) {
            SCOPED_TRACE(folder + ": " + row.what);
            const std::string lockPath = folder + "/lock";
            const int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
            ASSERT_EQ(chmod(folder.c_str(), row.folderMode), 0);
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            pid_t holder = 0;
            if (row.held && (holder = fork()) == 0) {
                const int lockFd = ::open(lockPath.c_str(), O_WRONLY);
                struct flock lock = {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                lock.l_len = 1;
                const char done = lockFd >= 0 && fcntl(lockFd, F_SETLK, &lock) == 0 ? 'y' : 'n';
                (void)!::write(ready[1], &done, 1);
                pause();
                _exit(0);
            }
            char done = 'y';
            if (holder > 0) {
                ASSERT_EQ(::read(ready[0], &done, 1), 1);
            }
            EXPECT_EQ(done, 'y');
            EXPECT_EQ(posix_registry::WineServerRunning(prefix_), row.running);
            if (holder > 0) {
                kill(holder, SIGKILL);
                waitpid(holder, nullptr, 0);
            }
            close(ready[0]);
            close(ready[1]);
            chmod(folder.c_str(), 0700);
            ::unlink(lockPath.c_str());
        }
    }
    EXPECT_FALSE(posix_registry::WineServerRunning(prefix_)) << "every holder is gone";
}

// Every call lists the server folders, and so reads the name of Debian's
// base in the prefix: a name written, made anew or taken away since the
// last call is the one the next call uses.
TEST_F(RegistryStore, TheFoldersFollowTheBaseThePrefixNamesNowAsItIsMadeAnew)
{
    const std::string nameFile = prefix_ + "/wineserver";
    const auto bases = [this] {
        int error = 0;
        std::vector<std::string> names;
        for (const posix_registry::ServerFolder& folder : posix_registry::ListServerFolders(prefix_, false, error))
            names.push_back(folder.base.substr(folder.base.rfind('/') + 1));
        return names;
    };
    const auto write = [&nameFile](const char* name, mode_t mode) {
        ::unlink(nameFile.c_str());
        const int fd = ::open(nameFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, name, std::strlen(name)), ssize_t(std::strlen(name)));
        ::close(fd);
    };
    const auto names = [&](const char* name) {
        const std::vector<std::string> listed = bases();
        return std::count(listed.begin(), listed.end(), std::string(name));
    };
    ::unlink(nameFile.c_str());
    EXPECT_EQ(names("wine-first1"), 0);
    write("", 0400);
    EXPECT_EQ(names("wine-first1"), 0) << "made, its name not yet written";
    write("wine-first1", 0600);
    EXPECT_GT(names("wine-first1"), 0) << "named by a file Wine would not keep";
    EXPECT_GT(names("wine-first1"), 0);
    write("wine-other2", 0400);
    EXPECT_EQ(names("wine-first1"), 0) << "made anew by Wine";
    EXPECT_GT(names("wine-other2"), 0);
    ::unlink(nameFile.c_str());
    EXPECT_EQ(names("wine-other2"), 0) << "taken away";
}

// A call that makes Debian's base names it in the prefix, and the rest of
// that same call (which reads what changed once, at its start) finds it.
TEST_F(RegistryStore, TheBaseACallMakesIsTheOneTheRestOfTheCallFinds)
{
    struct stat st;
    if (::stat(("/run/user/" + std::to_string(getuid())).c_str(), &st) == 0)
        GTEST_SKIP() << "a runtime folder: Wine makes no temporary base here";
    ::unlink((prefix_ + "/wineserver").c_str());
    posix_registry::FileWatchRound oneCall;
    EXPECT_EQ(posix_registry::DebianBaseName(prefix_), "");
    int error = 0;
    const std::vector<std::string> made = posix_registry::ServerFolders(prefix_, true, error);
    ASSERT_EQ(error, 0);
    const std::string name = posix_registry::DebianBaseName(prefix_);
    ASSERT_FALSE(name.empty()) << "the name the call wrote";
    EXPECT_TRUE(std::any_of(made.begin(), made.end(),
                            [&name](const std::string& folder) { return folder.find("/" + name + "/") != std::string::npos; }));
}

// A file that another writer replaced is read again, into the buffer of
// the parse before when nobody holds that one any more: the new parse is
// the new file byte for byte, whether it is shorter, as long or longer,
// and a parse still held keeps the file it was read from.
TEST_F(RegistryStore, AFileReadAgainIsItsNewVersionByteForByteAndAHeldParseKeepsItsOwn)
{
    const auto hiveOf = [](size_t padding, char fill) {
        return std::string(kUserHeader) + "[Software\\\\Sized] 1797917222\n\"v\"=\"" + std::string(padding, fill) + "\"\n";
    };
    const auto replace = [this](const std::string& content) {
        WriteFile("user.reg.other", content);
        ASSERT_EQ(::rename((prefix_ + "/user.reg.other").c_str(), (prefix_ + "/user.reg").c_str()), 0);
    };
    struct Row {
        const char* what;
        size_t before, after;
    };
    const Row rows[] = {
        {"a little shorter", 200000, 199000},
        {"as long", 200000, 200000},
        {"longer", 200000, 300000},
        {"less than half as long", 200000, 50000},
        // Buffers of megabytes are mapped on their own.
        {"from a small buffer to a mapped one", 200000, 3000000},
        {"a mapped one a little shorter", 3000000, 2900000},
        {"a mapped one longer, past a huge page more", 2900000, 4500000},
        {"from a mapped one to a small one", 4500000, 200000},
    };
    char fill = 'a';
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        replace(hiveOf(row.before, fill));
        EXPECT_EQ(posix_registry::ReadHive(posix_registry::HiveKind::User)->Serialize(), hiveOf(row.before, fill));
        ++fill;
        const std::string after = hiveOf(row.after, fill);
        replace(after);
        EXPECT_EQ(posix_registry::ReadHive(posix_registry::HiveKind::User)->Serialize(), after);
        ++fill;
    }
    const std::string held = hiveOf(100000, 'x');
    replace(held);
    const std::shared_ptr<const posix_registry::Hive> kept = posix_registry::ReadHive(posix_registry::HiveKind::User);
    const std::string next = hiveOf(100000, 'y');
    replace(next);
    EXPECT_EQ(posix_registry::ReadHive(posix_registry::HiveKind::User)->Serialize(), next);
    EXPECT_EQ(kept->Serialize(), held) << "the parse held is the file it was read from";
}

TEST_F(RegistryStore, OneCallSeesItsOwnWriteAndTheNextCallSeesAnotherWriters)
{
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\First"));
    RegCloseKey(key);
    const std::vector<std::u16string> made = {u"Software", u"Made"};
    {
        // One call: a hive read, then an edit of it, then a read again.
        posix_registry::HiveReadScope call;
        EXPECT_EQ(posix_registry::ReadHive(posix_registry::HiveKind::User)->Find(made), nullptr);
        EXPECT_EQ(posix_registry::ModifyHive(posix_registry::HiveKind::User,
                                             [](posix_registry::Hive& hive, bool& changed) -> LONG {
                                                 posix_registry::RegKey* software =
                                                     hive.Root().FindSubkey(u"software");
                                                 posix_registry::Hive::Touch(*software->AddSubkey(u"Made"));
                                                 changed = true;
                                                 return 0;
                                             }),
                  0);
        EXPECT_NE(posix_registry::ReadHive(posix_registry::HiveKind::User)->Find(made), nullptr)
            << "a call sees its own write";
    }
    // Another writer changes the file between two calls.
    const std::string other = ReadFile("user.reg") + "\n[Software\\\\Other] 1700000000\n";
    WriteFile("user.reg", other);
    posix_registry::HiveReadScope next;
    EXPECT_NE(posix_registry::ReadHive(posix_registry::HiveKind::User)->Find({u"Software", u"Other"}), nullptr);
}

namespace {

// A write through the edit alone (no bridge behind it): a new key in HKCU.
LONG WriteAKey(const char16_t* name)
{
    static const char16_t* s_name;
    s_name = name;
    return posix_registry::ModifyHive(posix_registry::HiveKind::User, [](posix_registry::Hive& hive, bool& changed) {
        posix_registry::Hive::Touch(*hive.Root().AddSubkey(s_name));
        changed = true;
        return LONG(0);
    });
}

// An environment variable set for one test, as it was afterwards.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

std::string ServerFolderNameOf(const std::string& prefix)
{
    struct stat st;
    return stat(prefix.c_str(), &st) == 0 ? posix_registry::ServerFolderName(st) : std::string();
}

// Makes each folder of path below root that is missing, mode 0700 as Wine
// makes its own.
void MakePrivateFolders(const std::string& root, const std::string& below)
{
    std::string path = root;
    size_t from = 0;
    while (from < below.size()) {
        size_t slash = below.find('/', from + 1);
        if (slash == std::string::npos)
            slash = below.size();
        path = root + below.substr(0, slash);
        ::mkdir(path.c_str(), 0700);
        from = slash;
    }
}

} // namespace

// A server of the prefix in each place a Wine build keeps its lock: the
// layouts the store lists (upstream's /tmp/.wine-UID, a Flatpak's /tmp on
// the host) and those only its process tells (Debian's temporary folder
// under another TMPDIR than ours; Debian's runtime layout, which this test
// cannot put in /run/user without changing every Wine on the machine, so
// it stands under a folder of its own, found as the other TMPDIR's is).
// No write reaches the files while it holds the lock; the calls then know
// the prefix is Wine's, until the server ends.
TEST_F(RegistryStore, ServerInAnyFolderLayoutKeepsEveryWriteOffTheFiles)
{
    // Debian's Wine names its temporary base in the prefix (mode 0400, as it
    // writes it); a name Wine's own would never be.
    const std::string debianName = "wine-quorvex" + std::to_string(getpid());
    WriteFile("wineserver", debianName);
    ASSERT_EQ(chmod((prefix_ + "/wineserver").c_str(), 0400), 0);
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Layouts"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    const std::string serverName = ServerFolderNameOf(prefix_);
    ASSERT_FALSE(serverName.empty());
    const std::string uid = std::to_string(getuid());
    const std::string elsewhere = prefix_ + "-elsewhere"; // removed at the end
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ScopedVariable runtime("XDG_RUNTIME_DIR", elsewhere + "/xdg");

    struct Row {
        const char* layout;
        std::string root;      // made by the row when missing
        std::string folder;    // the server folder below root, removed after the row
        bool listed;           // among the folders the store looks at without the processes
        std::string temporary; // the TMPDIR that reaches the server, when not ours
        // What the calls answer through Wine: no bridge to start here
        // (1062), or a server in a Flatpak's sandbox that no Wine of ours
        // reaches (33).
        LONG throughWine;
    };
    const Row rows[] = {
        {"Debian's runtime layout", elsewhere + "/run", "/user/" + uid + "/wine/" + serverName, false, "",
         ERROR_SERVICE_NOT_ACTIVE},
        {"Debian's temporary folder under another TMPDIR", elsewhere + "/other-tmp",
         "/" + debianName + "/" + serverName, false, elsewhere + "/other-tmp", ERROR_SERVICE_NOT_ACTIVE},
        {"upstream's /tmp/.wine-UID", "/tmp", "/.wine-" + uid + "/" + serverName, true, "", ERROR_SERVICE_NOT_ACTIVE},
        {"a Flatpak's /tmp", elsewhere + "/xdg", "/.flatpak/org.winehq.Wine/tmp/.wine-" + uid + "/" + serverName,
         true, "", ERROR_LOCK_VIOLATION},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.layout);
        ::mkdir(row.root.c_str(), 0700);
        MakePrivateFolders(row.root, row.folder);
        const std::string before = ReadFile("user.reg");
        TestSupport::FakeServer server("wineserver", row.root + row.folder, true);
        ASSERT_TRUE(server.Ready());

        EXPECT_EQ(posix_registry::WineServerRunning(prefix_), row.listed)
            << "reads look at the listed folders' locks only";
        EXPECT_EQ(WriteAKey(u"Lost"), posix_registry::kErrorServerHoldsPrefix);
        EXPECT_EQ(ReadFile("user.reg"), before);
        EXPECT_TRUE(Temporaries().empty());
        EXPECT_TRUE(posix_registry::WineServerRunning(prefix_)) << "the server found makes the prefix Wine's";
        EXPECT_EQ(posix_registry::TemporaryFolderOfServer(prefix_), row.temporary);
        // The calls go to Wine; this test has no bridge to give them.
        EXPECT_EQ(SetDword(key, TEXT("v"), 2), row.throughWine);
        EXPECT_EQ(ReadFile("user.reg"), before);

        server.Stop();
        EXPECT_FALSE(posix_registry::WineServerRunning(prefix_)) << "a server that ended is forgotten";
        EXPECT_EQ(SetDword(key, TEXT("v"), 3), 0);
        EXPECT_NE(ReadFile("user.reg").find("\"v\"=dword:00000003"), std::string::npos);
        ::unlink((row.root + row.folder + "/lock").c_str());
        ::rmdir((row.root + row.folder).c_str());
    }
    RegCloseKey(key);
    TestSupport::RemovePrefix(elsewhere);
}

namespace {
std::vector<std::string> g_foldersAtRename;
std::vector<std::string> g_heldAtRename;
} // namespace

// Wine's lock is taken in every server folder the store knows of, for the
// rename: a Flatpak's whose Wine has run (its /tmp/.wine-UID is there),
// and Debian's temporary base in /tmp as well as in our TMPDIR (a Wine
// started without TMPDIR uses the one in /tmp). Folders no Wine of ours
// would make are not made: a Flatpak app where no Wine ran, or Debian's
// base in /tmp.
TEST_F(RegistryStore, WineLockIsTakenInEveryServerFolderThatAWineMayUse)
{
    const std::string debianName = "wine-quorvex" + std::to_string(getpid());
    WriteFile("wineserver", debianName);
    ASSERT_EQ(chmod((prefix_ + "/wineserver").c_str(), 0400), 0);
    const std::string uid = std::to_string(getuid());
    const std::string elsewhere = prefix_ + "-elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ScopedVariable runtime("XDG_RUNTIME_DIR", elsewhere + "/xdg");
    ScopedVariable temporary("TMPDIR", elsewhere + "/tmp");
    ASSERT_EQ(::mkdir((elsewhere + "/tmp").c_str(), 0700), 0);
    MakePrivateFolders(elsewhere, "/xdg/.flatpak/org.winehq.Wine/tmp/.wine-" + uid);
    MakePrivateFolders(elsewhere, "/xdg/.flatpak/org.example.Editor/tmp");
    const std::string inTmp = "/tmp/" + debianName;
    HKEY first = Create(HKEY_CURRENT_USER, TEXT("Software\\First"));
    RegCloseKey(first);
    struct stat st;
    EXPECT_NE(stat(inTmp.c_str(), &st), 0) << "Debian's base is made in our TMPDIR only";
    ASSERT_EQ(::mkdir(inTmp.c_str(), 0700), 0);

    g_prefix = prefix_;
    g_foldersAtRename.clear();
    g_heldAtRename.clear();
    StoreFileCalls().rename = [](const char* from, const char* to) {
        // Seen from another process, as a starting wineserver sees it.
        for (const std::string& folder : posix_registry::ServerFolders(g_prefix, false)) {
            g_foldersAtRename.push_back(folder);
            const std::string lock = folder + "/lock";
            int result[2];
            if (pipe(result) != 0)
                break;
            const pid_t child = fork();
            if (child == 0) {
                const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
                struct flock probe = {};
                probe.l_type = F_WRLCK;
                probe.l_whence = SEEK_SET;
                probe.l_len = 1;
                const pid_t holder = fd >= 0 && fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? probe.l_pid : 0;
                (void)!::write(result[1], &holder, sizeof holder);
                _exit(0);
            }
            pid_t holder = 0;
            if (::read(result[0], &holder, sizeof holder) == sizeof holder && holder == getpid())
                g_heldAtRename.push_back(folder);
            waitpid(child, nullptr, 0);
            close(result[0]);
            close(result[1]);
        }
        return ::rename(from, to);
    };
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Everywhere"));
    posix_registry::RestoreFileCalls();
    RegCloseKey(key);

    const std::string serverName = "/" + ServerFolderNameOf(prefix_);
    const std::vector<std::string> expected = {
        elsewhere + "/tmp/" + debianName + serverName,
        inTmp + serverName,
        "/tmp/.wine-" + uid + serverName,
        elsewhere + "/xdg/.flatpak/org.winehq.Wine/tmp/.wine-" + uid + serverName,
    };
    EXPECT_EQ(g_foldersAtRename, expected);
    EXPECT_EQ(g_heldAtRename, expected) << "each held by this process at the rename";
    EXPECT_EQ(LockHolderSeenFromOutside(prefix_), 0) << "and none after it";
    EXPECT_NE(stat((elsewhere + "/xdg/.flatpak/org.example.Editor/tmp/.wine-" + uid).c_str(), &st), 0)
        << "no Wine ran in that app";
    TestSupport::RemovePrefix(elsewhere);
    for (const std::string& folder : expected) {
        ::unlink((folder + "/lock").c_str());
        ::rmdir(folder.c_str());
    }
    ::rmdir(inTmp.c_str());
}

// A WINEPREFIX that names no prefix Wine would run: the writes fail with 161
// and make nothing, neither the prefix nor the folders above it, nor Wine's
// server folders; reads make nothing either. A missing prefix in a folder of
// the user's own is made, as Wine makes it: that folder alone.
TEST_F(RegistryStore, PrefixWineWouldNotRunIsNeitherWrittenNorMade)
{
    const bool root = geteuid() == 0;
    const std::string theirs = prefix_ + "/theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    WriteFile("a-file", "");
    if (root) {
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    }
    using posix_registry::PrefixRefusal;
    struct Row {
        const char* what;
        std::string prefix;
        PrefixRefusal refusal;
        std::string folder; // the one the refusal is about
        const char* says;
        bool needsRoot;
    };
    const Row rows[] = {
        {"a prefix whose parent is missing", prefix_ + "/missing/prefix", PrefixRefusal::Missing,
         prefix_ + "/missing", "does not exist", false},
        {"a prefix below a file", prefix_ + "/a-file/prefix", PrefixRefusal::Missing, prefix_ + "/a-file",
         "does not exist", false},
        {"a file", prefix_ + "/a-file", PrefixRefusal::NotAFolder, prefix_ + "/a-file", "not a folder", false},
        {"another user's prefix", theirs, PrefixRefusal::NotOwned, theirs, "not yours", true},
        {"a new prefix in another user's folder", theirs + "/new", PrefixRefusal::ParentNotOwned, theirs,
         "does not exist", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.needsRoot && !root)
            continue; // only root can give a folder to another user
        setenv("WINEPREFIX", row.prefix.c_str(), 1);
        const posix_registry::PrefixCheck check = posix_registry::CheckPrefix();
        EXPECT_EQ(check.refusal, row.refusal);
        EXPECT_EQ(check.folder, row.folder);
        EXPECT_NE(posix_registry::PrefixRefusalLine(check).find(row.says), std::string::npos)
            << posix_registry::PrefixRefusalLine(check);
        EXPECT_NE(posix_registry::PrefixRefusalLine(check).find(row.prefix), std::string::npos);

        // (A folder of an earlier folder with the same inode may be there.)
        const std::vector<std::string> serverFolders = posix_registry::ServerFolders(row.prefix, false);
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\X"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_BAD_PATHNAME);
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software"), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND)
            << "nothing there to read";
        struct stat st;
        EXPECT_FALSE(stat((row.prefix + "/system.reg").c_str(), &st) == 0 || stat((row.prefix + "/user.reg").c_str(), &st) == 0);
        EXPECT_NE(stat((prefix_ + "/missing").c_str(), &st), 0) << "no folder above the prefix is made";
        if (row.refusal != PrefixRefusal::NotOwned && row.refusal != PrefixRefusal::NotAFolder) {
            EXPECT_NE(stat(row.prefix.c_str(), &st), 0) << "the prefix is not made";
        }
        EXPECT_EQ(posix_registry::ServerFolders(row.prefix, false), serverFolders) << "nor Wine's server folders";
    }

    // Where Wine would make it: the folder alone, and the write done.
    const std::string made = prefix_ + "/made";
    setenv("WINEPREFIX", made.c_str(), 1);
    EXPECT_EQ(posix_registry::CheckPrefix().refusal, PrefixRefusal::None);
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Made"));
    EXPECT_EQ(SetDword(key, TEXT("v"), 1), 0);
    RegCloseKey(key);
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(ReadFile("made/user.reg").find("\"v\"=dword:00000001"), std::string::npos);
    TestSupport::RemovePrefix(made);
    setenv("WINEPREFIX", prefix_.c_str(), 1);
}

// The Flatpak apps are listed for the calls that only look at most once a
// second (a desktop has dozens of them), but afresh for every write: a Wine
// that began in an app since, and holds its lock there, keeps the write off
// the files at once. (The holder has no server's name, so that its lock
// alone, not the look at the processes, is what the write sees.)
TEST_F(RegistryStore, FlatpakWineThatBeganSinceTheLastLookKeepsTheNextWriteOff)
{
    const std::string uid = std::to_string(getuid());
    const std::string elsewhere = prefix_ + "-elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ScopedVariable runtime("XDG_RUNTIME_DIR", elsewhere + "/xdg");
    MakePrivateFolders(elsewhere, "/xdg/.flatpak/org.example.Games/tmp");
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Games"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    EXPECT_FALSE(posix_registry::WineServerRunning(prefix_));
    const std::string before = ReadFile("user.reg");

    const std::string base = "/xdg/.flatpak/org.example.Games/tmp/.wine-" + uid;
    MakePrivateFolders(elsewhere, base + "/" + ServerFolderNameOf(prefix_));
    TestSupport::FakeServer wine("wine-preloader", elsewhere + base + "/" + ServerFolderNameOf(prefix_), true);
    ASSERT_TRUE(wine.Ready());
    // The prefix is Wine's, in a sandbox no Wine of ours reaches.
    EXPECT_EQ(SetDword(key, TEXT("v"), 2), ERROR_LOCK_VIOLATION);
    EXPECT_EQ(ReadFile("user.reg"), before);
    wine.Stop();
    EXPECT_EQ(SetDword(key, TEXT("v"), 3), 0);
    EXPECT_NE(ReadFile("user.reg").find("\"v\"=dword:00000003"), std::string::npos);
    RegCloseKey(key);
    TestSupport::RemovePrefix(elsewhere);
}

namespace {
// For the fakes of the test below: the run's private TMPDIR, and the
// descriptor of the prefix's `wineserver` file once opened.
std::string g_temporary;
int g_nameFileFd = -1;

bool IsNameFile(const char* path)
{
    const std::string p = path;
    return p.size() > 11 && p.compare(p.size() - 11, 11, "/wineserver") == 0;
}

std::vector<std::string> BasesIn(const std::string& folder)
{
    std::vector<std::string> bases;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name).rfind("wine-", 0) == 0)
                bases.push_back(entry->d_name);
        closedir(dir);
    }
    return bases;
}
} // namespace

// Without a runtime folder, the first write makes Debian's temporary base
// and names it in the prefix. Another process may name its own first, and
// naming ours may fail; a writer may have died before it wrote the name.
// The base used is then the one the prefix names, and no other is left.
TEST_F(RegistryStore, TemporaryBaseIsTheOneThePrefixNamesAndNoOtherIsLeft)
{
    struct stat st;
    if (::stat(("/run/user/" + std::to_string(getuid())).c_str(), &st) == 0)
        GTEST_SKIP() << "a runtime folder: Wine makes no temporary base here";
    std::string temporary = "/tmp/quorvex-tmpdir-XXXXXX";
    ASSERT_NE(mkdtemp(&temporary[0]), nullptr);
    g_temporary = temporary;
    ScopedVariable tmpdir("TMPDIR", temporary);
    const std::string nameFile = prefix_ + "/wineserver";

    struct Row {
        const char* what;
        void (*before)(const std::string& nameFile);
        void (*install)(posix_registry::FileCalls&);
        int error;
        const char* base; // the base the prefix names after it; "" for none, "*" for a new one
    };
    const Row rows[] = {
        {"no name yet", [](const std::string&) {}, [](posix_registry::FileCalls&) {}, 0, "*"},
        {"another process names its base between our look and our open", [](const std::string&) {},
         [](posix_registry::FileCalls& c) {
             c.open = [](const char* path, int flags, mode_t mode) {
                 if (IsNameFile(path) && (flags & O_EXCL)) {
                     ::mkdir((g_temporary + "/wine-theirs").c_str(), 0700);
                     const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0400);
                     (void)!::write(fd, "wine-theirs", 11);
                     ::close(fd);
                 }
                 return ::open(path, flags, mode);
             };
         },
         0, "wine-theirs"},
        {"an empty name left by a writer that died",
         [](const std::string& nameFile) { ::close(::open(nameFile.c_str(), O_WRONLY | O_CREAT, 0400)); },
         [](posix_registry::FileCalls&) {}, 0, "*"},
        {"the name cannot be written", [](const std::string&) {},
         [](posix_registry::FileCalls& c) {
             c.open = [](const char* path, int flags, mode_t mode) {
                 const int fd = ::open(path, flags, mode);
                 if (IsNameFile(path) && (flags & O_EXCL))
                     g_nameFileFd = fd;
                 return fd;
             };
             c.write = [](int fd, const void* data, size_t size) -> ssize_t {
                 if (fd == g_nameFileFd) {
                     errno = ENOSPC;
                     return -1;
                 }
                 return ::write(fd, data, size);
             };
         },
         ENOSPC, ""},
        {"the name file cannot be made", [](const std::string&) {},
         [](posix_registry::FileCalls& c) {
             c.open = [](const char* path, int flags, mode_t mode) {
                 if (IsNameFile(path) && (flags & O_EXCL)) {
                     errno = EACCES;
                     return -1;
                 }
                 return ::open(path, flags, mode);
             };
         },
         EACCES, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_nameFileFd = -1;
        row.before(nameFile);
        row.install(StoreFileCalls());
        int error = 0;
        const std::vector<std::string> folders = posix_registry::ServerFolders(prefix_, true, error);
        posix_registry::RestoreFileCalls();
        EXPECT_EQ(error, row.error);
        const std::string named = posix_registry::DebianBaseName(prefix_);
        const std::vector<std::string> bases = BasesIn(temporary);
        if (*row.base == '\0') {
            EXPECT_EQ(named, "");
            EXPECT_TRUE(bases.empty()) << "a base that nothing names: " << bases[0];
        } else {
            ASSERT_NE(named, "");
            if (*row.base != '*') {
                EXPECT_EQ(named, row.base);
            }
            EXPECT_EQ(bases, std::vector<std::string>{named}) << "the prefix's base, and no other";
            ASSERT_FALSE(folders.empty());
            EXPECT_EQ(folders[0].rfind(temporary + "/" + named + "/server-", 0), 0u) << folders[0];
        }
        TestSupport::RemoveServerFolders(prefix_);
        ::unlink(nameFile.c_str());
    }
    EXPECT_TRUE(BasesIn(temporary).empty());
    ::rmdir(temporary.c_str());
}
