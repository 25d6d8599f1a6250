// The registry calls on a cut of a real Wine system.reg (tools/cut-fixture.py):
// its views, its #link, its long hex values, and what a write leaves alone.
#include "platform/Win32.h"
#include "platform/posix/registry/RegistryFile.h"

#include "tests/support/TempPrefix.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Read in binary so that the bytes compare exactly with what is written back. A missing fixture
// gives an empty string, which the size check in SetUp turns into a failure.
std::string Fixture()
{
    std::ifstream in(QUORVEX_FIXTURES_DIR "/wine-8-win64/system.reg", std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

class RealHive : public TestSupport::TempPrefixTest {
protected:
    void SetUp() override
    {
        // The base comes first, because it prepares the prefix that the tests' files are written
        // to.
        TempPrefixTest::SetUp();
        original_ = Fixture();
        ASSERT_GT(original_.size(), 10000u);
    }
    // A value as text (REG_SZ and REG_EXPAND_SZ), "" with a failure otherwise.
    std::u16string Text(HKEY root, LPCWSTR path, LPCWSTR name, REGSAM view = 0)
    {
        // With view left at 0 the call sees what a 32-bit program sees; KEY_WOW64_64KEY asks for
        // the other view.
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(root, path, 0, KEY_READ | view, &key), 0);
        // EXPECT does not return, so without this a failed open would go on to query a null key.
        if (!key)
            return u"";
        WCHAR buffer[512];
        DWORD size = sizeof buffer, type = 0;
        const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(type == REG_SZ || type == REG_EXPAND_SZ) << type;
        // The size comes back in bytes and counts the terminator: "BITS" is 10 bytes, and 10 / 2 -
        // 1 gives its 4 characters. The test for 2 bytes keeps an empty value from wrapping the
        // length below zero.
        return rc == 0 && size >= 2 ? std::u16string(buffer, size / 2 - 1) : u"";
    }
    std::string original_;
};

const WCHAR kCurrentVersion[] = TEXT("Software\\Microsoft\\Windows\\CurrentVersion");

} // namespace

TEST_F(RealHive, ReadsBothViewsAndFollowsLinks)
{
    WriteFile("system.reg", original_);
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kCurrentVersion, TEXT("ProgramFilesDir")), u"C:\\Program Files (x86)")
        << "a 32-bit program sees Wow6432Node";
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kCurrentVersion, TEXT("ProgramFilesDir"), KEY_WOW64_64KEY),
              u"C:\\Program Files");
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kCurrentVersion, TEXT("programfilespath"), KEY_WOW64_64KEY),
              u"%ProgramFiles%") << "str(2)";
    // Classes\Wow6432Node\AppId is a #link to Classes\AppID.
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, TEXT("AppID\\{69AD4AEE-51BE-439B-A92C-86AE490E8B30}"), TEXT("LocalService")),
              u"BITS");
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, TEXT("Software\\Classes\\AppID\\{69AD4AEE-51BE-439B-A92C-86AE490E8B30}"),
                   TEXT("LocalService")),
              u"BITS");

    // A time-zone record, wrapped over two lines in the file.
    HKEY zone = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            TEXT("Software\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\AUS Central Standard Time"),
                            0, KEY_READ | KEY_WOW64_64KEY, &zone),
              0);
    // Larger than the record, so the size that comes back is the value's own and not the buffer's
    // limit.
    BYTE tzi[64];
    DWORD size = sizeof tzi, type = 0;
    ASSERT_EQ(RegQueryValueExW(zone, TEXT("TZI"), nullptr, &type, tzi, &size), 0);
    RegCloseKey(zone);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    // Three 32-bit biases and two SYSTEMTIMEs of 16 bytes: 12 + 32 = 44. A reader that lost the
    // wrapped second line would come up short.
    ASSERT_EQ(size, 44u);
    // Little-endian 0xfffffdc6 is -570 minutes, which is UTC+9:30.
    EXPECT_EQ(std::vector<BYTE>(tzi, tzi + 4), (std::vector<BYTE>{0xc6, 0xfd, 0xff, 0xff}));
}

TEST_F(RealHive, WriteChangesOnlyItsOwnBlock)
{
    WriteFile("system.reg", original_);
    HKEY key = nullptr;
    // Opened without a view flag, so the write goes to the Wow6432Node block, the one searched for
    // below.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCurrentVersion, 0, KEY_SET_VALUE, &key), 0);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(key, TEXT("QuorvexMark"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), 0);
    RegCloseKey(key);

    // Everything outside the Wow6432Node CurrentVersion block is as it was.
    const std::string changed = ReadFile("system.reg");
    // The leading newline and the closing bracket tie the match to this key's own header and keep
    // out its subkeys.
    const std::string head = "\n[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion]";
    const size_t start = original_.find(head);
    ASSERT_NE(start, std::string::npos);
    const size_t end = original_.find("\n\n[", start + 1);
    // The new value makes the block longer, so its end is searched for separately in each text.
    // The start can be shared, because the text ahead of it must be identical, as the next check
    // confirms.
    const size_t endChanged = changed.find("\n\n[", start + 1);
    EXPECT_EQ(changed.substr(0, start), original_.substr(0, start));
    EXPECT_EQ(changed.substr(endChanged), original_.substr(end));
    EXPECT_NE(changed.substr(start, endChanged - start).find("\"QuorvexMark\"=dword:00000001"), std::string::npos);

    // And a file with every block unchanged reads and writes back exactly.
    posix_registry::Hive hive(posix_registry::HiveKind::Machine);
    ASSERT_TRUE(hive.Parse(original_));
    EXPECT_EQ(hive.Serialize(), original_);
}

TEST_F(RealHive, Win32PrefixHasNoRedirection)
{
    std::string win32 = original_;
    const size_t arch = win32.find("#arch=win64");
    ASSERT_NE(arch, std::string::npos);
    // Both strings are 11 characters long, so nothing else in the file moves.
    win32.replace(arch, 11, "#arch=win32");
    WriteFile("system.reg", win32);
    // The same call gave the (x86) folder in the first test. The Wow6432Node blocks are still in
    // this file, so only the architecture line can account for the difference.
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kCurrentVersion, TEXT("ProgramFilesDir")), u"C:\\Program Files");

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\Vendor32"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    RegCloseKey(key);
    const std::string written = ReadFile("system.reg");
    EXPECT_NE(written.find("\n[Software\\\\Vendor32]"), std::string::npos);
    // Checked as well as the plain key, so that a key created in both places would fail.
    EXPECT_EQ(written.find("Wow6432Node\\\\Vendor32"), std::string::npos);
}
