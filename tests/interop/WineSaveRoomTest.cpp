// Through a running wineserver a change is only in the server's memory until
// the server saves it, each hive file on its own, system.reg first. On a
// prefix whose disk has too little room for that save, OK must keep the
// user's own registration of the add-in: once the server ends (its save of
// system.reg failing), the add-in is still registered on disk. Each test
// puts a copy of the run's prefix on a small tmpfs of its own (root).
#include "app/OfficeSettings.h"
#include "platform/afx/Afx.h"
#include "platform/Win32.h"
#include "tests/support/Command.h"
#include "tests/support/Files.h"
#include "tests/support/OfficeKeys.h"
#include "tests/support/TempPrefix.h"
#include "tests/support/Outcomes.h"
#include "tests/support/WinePrefix.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using TestSupport::HasValue;
using TestSupport::kAddInKey;
using TestSupport::Quoted;
using TestSupport::ReadWholeFile;
using TestSupport::Shell;

class WineSaveRoom : public TestSupport::WinePrefixTest {
protected:
    void SetUp() override
    {
        WinePrefixTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        setenv("QUORVEX_REGISTRY_BRIDGE_DIR", QUORVEX_TEST_BRIDGE_DIR, 1);
        disk_ = folder_ + "/disk";
        ASSERT_EQ(mkdir(disk_.c_str(), 0755), 0);
        if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0)
            GTEST_SKIP() << "needs root to mount a small file system";
        mounted_ = true;
        // The registry files on the small disk; Wine's programs stay where
        // the copy has them, reached through drive_c.
        small_ = disk_ + "/prefix";
        ASSERT_EQ(mkdir(small_.c_str(), 0755), 0);
        ASSERT_EQ(Shell("cp -a " + Quoted(prefix_) + "/system.reg " + Quoted(prefix_) + "/user.reg " +
                        Quoted(prefix_) + "/userdef.reg " + Quoted(prefix_) + "/.update-timestamp " +
                        Quoted(prefix_) + "/dosdevices " + Quoted(small_)),
                  0);
        ASSERT_EQ(symlink((prefix_ + "/drive_c").c_str(), (small_ + "/drive_c").c_str()), 0);
        setenv("WINEPREFIX", small_.c_str(), 1);
    }

    void TearDown() override
    {
        if (mounted_) {
            ServerOnSmall("-k");
            ServerOnSmall("-w");
            // The server folder is named after the small prefix (the small
            // disk's device) and found through its own `wineserver` file:
            // both are gone once the disk is.
            TestSupport::RemoveServerFolders(small_);
            umount2(disk_.c_str(), MNT_DETACH);
        }
        WinePrefixTest::TearDown();
    }

    int ServerOnSmall(const std::string& option) const
    {
        return Shell(TestSupport::WineEnvironment(small_) + " timeout 60 wineserver " + option +
                     " </dev/null >/dev/null 2>&1");
    }

    // Fills the small disk until only free bytes are left.
    void LeaveFree(unsigned long long free)
    {
        struct statvfs fs;
        ASSERT_EQ(statvfs(disk_.c_str(), &fs), 0);
        const unsigned long long available = (unsigned long long)fs.f_bavail * fs.f_frsize;
        ASSERT_GT(available, free);
        const int fd = ::open((disk_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(posix_fallocate(fd, 0, off_t(available - free)), 0);
        ::close(fd);
    }

    // Both boxes ticked on what Load read, with a server running and the
    // user's own registration there: OK's outcome, each step "ok" or its
    // error, as the dialog would run it.
    std::string OkWithServerRunning()
    {
        TestSupport::WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 3); // the files: no server yet
        EXPECT_EQ(ServerOnSmall("-p"), 0);
        CSettingsState state;
        EXPECT_FALSE(COfficeSettings().Load(state).IsFailure());
        EXPECT_TRUE(state.m_bAdminNoteVisible);
        state.m_bDisableAnimations = 1;
        state.m_bEnableAddIn = 1;
        return TestSupport::Describe(COfficeSettings().Apply(state, AfxRegistryMachineSaveCheck));
    }

    std::string disk_, small_;
    bool mounted_ = false;
};

const std::string kUserAddInSection = TestSupport::HiveSection("Software\\" QUORVEX_TEST_ADDIN_BELOW_SOFTWARE);

} // namespace

TEST_F(WineSaveRoom, NearlyFullDiskKeepsTheRegistrationAndSaysWhy)
{
    // The report's disk: 300 KB free, system.reg near 3 MB.
    ASSERT_NO_FATAL_FAILURE(LeaveFree(300 * 1024));
    EXPECT_EQ(OkWithServerRunning(), "animation=ok machine=ok removal=112");
    EXPECT_TRUE(HasValue(4, kAddInKey, TEXT("LoadBehavior"))) << "kept while Wine runs";
    // The server's own save at its end: system.reg has no room; user.reg,
    // saved or not, still registers the add-in for this user.
    ServerOnSmall("-k");
    ServerOnSmall("-w");
    EXPECT_NE(ReadWholeFile(small_ + "/user.reg").find(kUserAddInSection), std::string::npos)
        << "the add-in is registered nowhere on disk";
}

TEST_F(WineSaveRoom, RoomForTheSaveLetsTheRegistrationGo)
{
    ASSERT_NO_FATAL_FAILURE(LeaveFree(16 * 1024 * 1024));
    EXPECT_EQ(OkWithServerRunning(), "animation=ok machine=ok removal=ok");
    ServerOnSmall("-k");
    ServerOnSmall("-w");
    EXPECT_EQ(ReadWholeFile(small_ + "/user.reg").find(kUserAddInSection), std::string::npos);
    const std::string machine = ReadWholeFile(small_ + "/system.reg");
    const size_t section = machine.find(TestSupport::Wow64AddInSection());
    ASSERT_NE(section, std::string::npos) << "saved by Wine for all users";
    EXPECT_NE(machine.find("\"LoadBehavior\"=dword:00000003", section), std::string::npos);
}
