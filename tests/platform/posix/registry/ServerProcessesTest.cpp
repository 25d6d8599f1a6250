// Running wineservers found by their processes: fake servers (a process that
// names itself as Wine's server does, works in a server folder and holds the
// lock there as the server holds it) in folders no fixed list knows.
#include "platform/posix/registry/ServerProcesses.h"
#include "tests/support/FakeServer.h"
#include "tests/support/OrdinaryUser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using TestSupport::FakeServer;

namespace {

using TestSupport::kOrdinaryUser;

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

    // What the scan finds of this test's own processes. A server of another
    // prefix, removed while it lingered, may carry this prefix's server-DEV-INO
    // too, its inode given out again to this test's folder: other test runs
    // on the machine leave such servers, and they are no fault of the scan.
    std::vector<std::string> FoundOf(pid_t process) const
    {
        const std::string mine = "/proc/" + std::to_string(process) + "/";
        std::vector<std::string> found;
        for (const std::string& folder : posix_registry::ServerFoldersOfRunningServers(root_ + "/prefix"))
            if (folder.rfind(mine, 0) == 0)
                found.push_back(folder);
        return found;
    }
    std::vector<posix_registry::RunningServer> RunningOf(std::initializer_list<pid_t> processes) const
    {
        std::vector<posix_registry::RunningServer> found;
        for (const posix_registry::RunningServer& server : posix_registry::RunningServersOf(root_ + "/prefix"))
            if (std::find(processes.begin(), processes.end(), server.pid) != processes.end())
                found.push_back(server);
        return found;
    }

    // Every server the look finds in this test's folders.
    std::vector<posix_registry::RunningServer> RunningServersOfThisTest() const
    {
        std::vector<posix_registry::RunningServer> found;
        for (const posix_registry::RunningServer& server : posix_registry::RunningServersOf(root_ + "/prefix"))
            if (server.folder.rfind(root_, 0) == 0)
                found.push_back(server);
        return found;
    }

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
        EXPECT_EQ(FoundOf(server.Pid()), std::vector<std::string>{server.Root() + folder});
        // The lock is reached through the process, as a write must reach it.
        struct stat viaProcess, direct;
        ASSERT_EQ(stat((server.Root() + folder + "/lock").c_str(), &viaProcess), 0);
        ASSERT_EQ(stat((folder + "/lock").c_str(), &direct), 0);
        EXPECT_EQ(viaProcess.st_ino, direct.st_ino);
    }
}

// While it loads or saves the registry, a server works in the prefix folder;
// it holds its lock all the same, and its folder is still found.
TEST_F(ServerProcesses, AServerAtWorkInThePrefixIsFoundWithItsFolder)
{
    const std::string folder = root_ + "/other-tmp/wine-AbC123/" + serverName_;
    FakeServer server("wineserver", folder, true, ::getuid(), root_ + "/prefix");
    ASSERT_TRUE(server.Ready());
    const std::vector<posix_registry::RunningServer> found = RunningOf({server.Pid()});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, server.Pid());
    EXPECT_EQ(found[0].folder, folder);
    EXPECT_EQ(found[0].reachable, server.Root() + folder);

    // Another program at work in the prefix, holding a lock of its own there.
    FakeServer editor("editor", root_ + "/prefix", true);
    ASSERT_TRUE(editor.Ready());
    EXPECT_EQ(RunningOf({server.Pid(), editor.Pid()}).size(), 1u) << "only the server is one";
}

// A write looks before each of its renames, milliseconds apart; each look
// sees the servers as they are then: one started since the last look, one
// forked before it that became the server since, and none that has ended.
TEST_F(ServerProcesses, EachLookSeesTheServersOfItsMoment)
{
    const std::string folder = root_ + "/other-tmp/wine-AbC123/" + serverName_;
    EXPECT_TRUE(RunningOf({}).empty());
    {
        FakeServer server("wineserver", folder, true);
        ASSERT_TRUE(server.Ready());
        EXPECT_EQ(RunningOf({server.Pid()}).size(), 1u) << "a server started after the last look";
        EXPECT_EQ(RunningOf({server.Pid()}).size(), 1u) << "and again";
    }
    EXPECT_TRUE(RunningServersOfThisTest().empty()) << "the server has ended";

    FakeServer forked(FakeServer::Later{}, "wineserver", folder, true);
    EXPECT_TRUE(RunningOf({forked.Pid()}).empty()) << "not yet a server";
    forked.BecomeServer();
    ASSERT_TRUE(forked.Ready());
    EXPECT_EQ(RunningOf({forked.Pid()}).size(), 1u) << "a process forked before the last look, a server since";
    forked.Stop();
    EXPECT_TRUE(RunningServersOfThisTest().empty()) << "that server has ended too";
}

// A server started long before the look, many process ids ago, as one
// that has run since the desktop session began: the look then passes over
// the kernel's threads, and this one must still be found.
TEST_F(ServerProcesses, AServerStartedManyProcessesAgoIsFound)
{
    FakeServer server("wineserver", root_ + "/other-tmp/wine-AbC123/" + serverName_, true);
    ASSERT_TRUE(server.Ready());
    for (int i = 0; i < 200; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(0);
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
    }
    EXPECT_EQ(RunningOf({server.Pid()}).size(), 1u);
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
        EXPECT_EQ(FoundOf(server.Pid()).size(), row.found ? 1u : 0u);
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
    EXPECT_EQ(FoundOf(server.Pid()), std::vector<std::string>{});
}

// The same from the ordinary user's side, whose look passes over the
// processes of others before it asks their names.
TEST_F(ServerProcesses, AnOrdinaryUsersLookFindsItsOwnServerAndNotRoots)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    const std::string theirs = root_ + "/user/" + serverName_, roots = root_ + "/root/" + serverName_;
    fs::create_directories(theirs);
    ASSERT_EQ(chown(theirs.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
    FakeServer other("wineserver", roots, true);
    ASSERT_TRUE(other.Ready());
    const std::string found = TestSupport::TextAsOrdinaryUser([&] {
        // As the user's own programs are: the change of user made this
        // process undumpable, and its /proc files root's.
        prctl(PR_SET_DUMPABLE, 1);
        // The user's own server, started by the user as Wine starts it.
        FakeServer own("wineserver", theirs, true);
        if (!own.Ready())
            return std::string("no server");
        std::string seen;
        for (const posix_registry::RunningServer& server : posix_registry::RunningServersOf(root_ + "/prefix"))
            if (server.pid == own.Pid() || server.pid == other.Pid())
                seen += (server.pid == own.Pid() ? "own:" : "root's:") + server.folder + "\n";
        return seen;
    });
    EXPECT_EQ(found, "own:" + theirs + "\n");
}

} // namespace
