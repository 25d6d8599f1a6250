// Running wineservers found by their processes: fake servers (a process that
// names itself as Wine's server does, works in a server folder and holds the
// lock there as the server holds it) in folders no fixed list knows.
#include "platform/posix/registry/ServerProcesses.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const uid_t kOrdinaryUser = 65534;

// A process that lives until killed, as told: its name, the folder it works
// in, whether it holds the write lock on byte 0 of "lock" there, its user.
class FakeServer {
public:
    FakeServer(const std::string& name, const std::string& folder, bool holdsLock, uid_t user = ::getuid())
    {
        fs::create_directories(folder);
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            prctl(PR_SET_NAME, name.c_str());
            if (chdir(folder.c_str()) != 0)
                _exit(1);
            const int lock = open("lock", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            struct flock range = {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            range.l_start = 0;
            range.l_len = 1;
            if (lock < 0 || (holdsLock && fcntl(lock, F_SETLK, &range) != 0))
                _exit(1);
            if (user != ::getuid() && setresuid(user, user, user) != 0)
                _exit(1);
            (void)!write(ready[1], "r", 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char byte = 0;
        m_ready = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~FakeServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    bool Ready() const { return m_ready; }
    std::string Cwd() const { return "/proc/" + std::to_string(m_pid) + "/cwd"; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

class ServerProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/quorvex-servers-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directory(root_ + "/prefix");
        struct stat st;
        ASSERT_EQ(stat((root_ + "/prefix").c_str(), &st), 0);
        device_ = st.st_dev;
        inode_ = st.st_ino;
        char name[64];
        std::snprintf(name, sizeof name, "server-%llx-%llx", (unsigned long long)device_, (unsigned long long)inode_);
        serverName_ = name;
    }
    void TearDown() override { fs::remove_all(root_); }

    std::vector<std::string> Found() const { return posix_registry::ServerFoldersOfRunningServers(device_, inode_); }

    std::string root_, serverName_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

TEST_F(ServerProcesses, AServerIsFoundWhereverItsFolderIs)
{
    // Debian's runtime folder, a temporary folder of another TMPDIR, the
    // upstream layout, a Flatpak's /tmp on the host: all one to the scan.
    for (const char* base : {"/run-user/wine", "/other-tmp/wine-AbC123", "/.wine-1000", "/flatpak/app/tmp/.wine-1000"}) {
        SCOPED_TRACE(base);
        const std::string folder = root_ + base + "/" + serverName_;
        FakeServer server("wineserver64", folder, true);
        ASSERT_TRUE(server.Ready());
        EXPECT_EQ(Found(), std::vector<std::string>{server.Cwd()});
        // The lock is reached through the process, as a write must reach it.
        struct stat viaProcess, direct;
        ASSERT_EQ(stat((server.Cwd() + "/lock").c_str(), &viaProcess), 0);
        ASSERT_EQ(stat((folder + "/lock").c_str(), &direct), 0);
        EXPECT_EQ(viaProcess.st_ino, direct.st_ino);
    }
}

TEST_F(ServerProcesses, OnlyThisUsersServersOfThisPrefixCount)
{
    struct Row {
        const char* what;
        const char* name;
        std::string folder;
        bool holdsLock;
        bool found;
    } rows[] = {
        {"wineserver", "wineserver", root_ + "/a/" + serverName_, true, true},
        {"another prefix's server", "wineserver", root_ + "/b/server-1-2", true, false},
        {"a server folder's name inside a longer one", "wineserver", root_ + "/c/x" + serverName_, true, false},
        {"another program holding the lock", "wine-preloader", root_ + "/d/" + serverName_, true, false},
        {"a server that holds no lock", "wineserver", root_ + "/e/" + serverName_, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeServer server(row.name, row.folder, row.holdsLock);
        ASSERT_TRUE(server.Ready());
        EXPECT_EQ(Found().size(), row.found ? 1u : 0u);
    }
}

TEST_F(ServerProcesses, AnotherUsersServerIsNotOurs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    const std::string folder = root_ + "/other/" + serverName_;
    fs::create_directories(folder);
    FakeServer server("wineserver", folder, true, kOrdinaryUser);
    ASSERT_TRUE(server.Ready());
    EXPECT_EQ(Found(), std::vector<std::string>{});
}

} // namespace
