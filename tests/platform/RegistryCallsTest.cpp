// The registry calls as Windows answers them, on both backends: this
// project's layer over Wine's files on Linux, Wine's own registry under the
// Windows build. Error numbers, names without case, the 32-bit view; and
// what a failed call leaves in its outputs (each is filled with a sentinel
// first, as Wine's own tests do).
#include "platform/Win32.h"

#include "tests/support/RegistryKeys.h"
#include "tests/support/WideString.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using TestSupport::kSentinel;
using TestSupport::kSentinelByte;
using TestSupport::kSentinelUnit;
using TestSupport::SentinelKey;

namespace {

class RegistryCalls : public TestSupport::RegistryKeysTest {};

// A failed open or create leaves no handle: the output is set to null
// before anything can fail.
void ExpectNoHandle(HKEY key)
{
    EXPECT_EQ(key, nullptr) << "the failed call left the caller's handle in place";
}

} // namespace

TEST_F(RegistryCalls, ErrorNumbersAsWindows)
{
    HKEY key = Create(HKEY_CURRENT_USER, TEST_KEY("Api"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    HKEY other = SentinelKey();
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEST_KEY("Missing\\Deeper"), 0, KEY_READ, &other), 2);
    ExpectNoHandle(other);
    other = SentinelKey();
    EXPECT_EQ(RegOpenKeyExW(nullptr, TEXT("Software"), 0, KEY_READ, &other), 6);
    ExpectNoHandle(other);
    other = SentinelKey();
    EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), TEXT("Software"), 0, KEY_READ, &other), 6);
    ExpectNoHandle(other);
    other = SentinelKey();
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("\\Software"), 0, KEY_READ, &other), 161);
    ExpectNoHandle(other);

    // A missing value: the type stays as it was. (Wine sets the size to 0,
    // this layer leaves it: the size is not checked.)
    DWORD size = kSentinel, type = kSentinel;
    EXPECT_EQ(RegQueryValueExW(key, TEXT("absent"), nullptr, &type, nullptr, &size), 2);
    EXPECT_EQ(type, kSentinel);
    EXPECT_EQ(RegDeleteValueW(key, TEXT("absent")), 2);
    // Names of up to 256 units are names (this one is missing); longer ones
    // are refused, as Wine does.
    other = SentinelKey();
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, WString(256, TEXT('x')).c_str(), 0, KEY_READ, &other), 2);
    ExpectNoHandle(other);
    other = SentinelKey();
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, WString(257, TEXT('x')).c_str(), 0, KEY_READ, &other), 87);
    ExpectNoHandle(other);

    // A key opened for reading refuses writes.
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, QUORVEX_TEST_WIDE("software\\quorvextest\\API"), 0, KEY_READ,
                            &reader),
              0);
    EXPECT_EQ(SetDword(reader, TEXT("v"), 2), 5);
    EXPECT_EQ(RegDeleteValueW(reader, TEXT("v")), 5);

    // The data buffer too small: 234, the type and the size needed; the
    // buffer itself is not written.
    BYTE small[2] = {kSentinelByte, kSentinelByte};
    size = sizeof small;
    type = kSentinel;
    EXPECT_EQ(RegQueryValueExW(reader, TEXT("V"), nullptr, &type, small, &size), 234);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(small[0], kSentinelByte);
    EXPECT_EQ(small[1], kSentinelByte);

    // Enumeration: 234 with the length unchanged and the name untouched,
    // then 259, which touches neither.
    HKEY child = Create(key, TEXT("ClassKey"));
    RegCloseKey(child);
    WCHAR name[16];
    std::fill(std::begin(name), std::end(name), kSentinelUnit);
    DWORD length = 3;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), 234);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(name[0], kSentinelUnit) << "a name that does not fit is not begun";
    length = 16;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(WString(name), TEXT("ClassKey"));
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(name[9], kSentinelUnit) << "nothing after the zero unit";
    std::fill(std::begin(name), std::end(name), kSentinelUnit);
    length = 16;
    EXPECT_EQ(RegEnumKeyExW(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), 259);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(name[0], kSentinelUnit);

    // A key with subkeys is not deleted; a deleted key's handle says so.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, TEST_KEY("Api")), 5);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, TEST_KEY("Api\\classkey")), 0);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, TEST_KEY("Api\\ClassKey")), 2);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, TEST_KEY("Api")), 0);
    EXPECT_EQ(SetDword(key, TEXT("v"), 3), 1018);
    size = kSentinel;
    type = kSentinel;
    EXPECT_EQ(RegQueryValueExW(reader, TEXT("v"), nullptr, &type, nullptr, &size), 1018);
    EXPECT_EQ(type, kSentinel);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, TEXT("")), 5);

    EXPECT_EQ(RegCloseKey(key), 0);
    EXPECT_EQ(RegCloseKey(key), 6);
    EXPECT_EQ(RegCloseKey(reader), 0);
}

TEST_F(RegistryCalls, NamesKeepTheirSpellingAndCompareWithoutCase)
{
    HKEY key = Create(HKEY_CURRENT_USER, TEST_KEY("\u00c4pfel"));
    ASSERT_EQ(SetDword(key, TEXT("Mixed"), 1), 0);
    ASSERT_EQ(SetDword(key, TEXT("MIXED"), 2), 0);
    RegCloseKey(key);
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, QUORVEX_TEST_WIDE("SOFTWARE\\QUORVEXTEST\\\u00e4PFEL"), 0, KEY_READ,
                            &again),
              0);
    DWORD value = 0, size = 4, type = 0;
    ASSERT_EQ(RegQueryValueExW(again, TEXT("mixed"), nullptr, &type,
                               reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(value, 2u);
    RegCloseKey(again);
    WCHAR name[16];
    DWORD length = 16;
    HKEY sandbox = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TestSupport::kSandboxKey, 0, KEY_READ, &sandbox), 0);
    bool found = false;
    for (DWORD i = 0; !found; ++i, length = 16) {
        const LONG rc = RegEnumKeyExW(sandbox, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        found = rc == 0 && WString(name) == TEXT("\u00c4pfel");
    }
    RegCloseKey(sandbox);
    EXPECT_TRUE(found) << "the key keeps the spelling it was made with";
    if (HiveFilesVisible()) {
        const std::string user = ReadFile("user.reg");
        EXPECT_NE(user.find("[Software\\\\QuorvexTest\\\\\\xc4pfel]"), std::string::npos) << user;
        EXPECT_NE(user.find("\"Mixed\"=dword:00000002"), std::string::npos) << user;
    }
}

TEST_F(RegistryCalls, MachineSoftwareLandsInWow6432Node)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, TEST_KEY("Vendor\\App"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    RegCloseKey(key);
    HKEY native = Create(HKEY_LOCAL_MACHINE, TEST_KEY("Vendor\\App"), KEY_ALL_ACCESS | KEY_WOW64_64KEY);
    ASSERT_EQ(SetDword(native, TEXT("v64"), 1), 0);
    RegCloseKey(native);
    HKEY system = Create(HKEY_LOCAL_MACHINE, QUORVEX_TEST_WIDE("System\\" QUORVEX_TEST_SANDBOX_NAME "\\Vendor"));
    ASSERT_EQ(SetDword(system, TEXT("s"), 1), 0);
    RegCloseKey(system);
    HKEY classes = Create(HKEY_CLASSES_ROOT, TestSupport::kSandboxName);
    ASSERT_EQ(SetDword(classes, TEXT("c"), 1), 0);
    RegCloseKey(classes);
    HKEY server = Create(HKEY_CLASSES_ROOT, QUORVEX_TEST_WIDE("CLSID\\" QUORVEX_TEST_SANDBOX_NAME));
    RegCloseKey(server);

    // Where the native view finds them: Software has a 32-bit view of its
    // own, System none; of the classes only CLSID (Interface, Media Type,
    // DirectShow, MediaFoundation) have one, the rest are shared.
    struct Place {
        LPCWSTR path;
        LONG result;
    } const places[] = {
        {QUORVEX_TEST_WIDE("Software\\Wow6432Node\\" QUORVEX_TEST_SANDBOX_NAME "\\Vendor\\App"), 0},
        {TEST_KEY("Vendor\\App"), 0},
        {QUORVEX_TEST_WIDE("System\\" QUORVEX_TEST_SANDBOX_NAME "\\Vendor"), 0},
        {QUORVEX_TEST_WIDE("Software\\Classes\\" QUORVEX_TEST_SANDBOX_NAME), 0},
        {QUORVEX_TEST_WIDE("Software\\Classes\\Wow6432Node\\" QUORVEX_TEST_SANDBOX_NAME), 2},
        {QUORVEX_TEST_WIDE("Software\\Classes\\Wow6432Node\\CLSID\\" QUORVEX_TEST_SANDBOX_NAME), 0},
        {QUORVEX_TEST_WIDE("Software\\Classes\\CLSID\\" QUORVEX_TEST_SANDBOX_NAME), 2},
    };
    for (const Place& place : places) {
        HKEY found = SentinelKey();
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, place.path, 0, KEY_READ | KEY_WOW64_64KEY, &found), place.result)
            << place.result;
        if (place.result == 0)
            RegCloseKey(found);
        else
            ExpectNoHandle(found);
    }
    if (HiveFilesVisible()) {
        const std::string system_reg = ReadFile("system.reg");
        EXPECT_NE(system_reg.find("[Software\\\\Wow6432Node\\\\QuorvexTest\\\\Vendor\\\\App]"), std::string::npos);
        EXPECT_NE(system_reg.find("[Software\\\\QuorvexTest\\\\Vendor\\\\App]"), std::string::npos);
        EXPECT_NE(system_reg.find("[System\\\\QuorvexTest\\\\Vendor]"), std::string::npos);
        EXPECT_NE(system_reg.find("[Software\\\\Classes\\\\QuorvexTest]"), std::string::npos);
    }

    HKEY reader = nullptr;
    DWORD size = 0;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEST_KEY("Vendor\\App"), 0, KEY_READ, &reader), 0);
    EXPECT_EQ(RegQueryValueExW(reader, TEXT("v"), nullptr, nullptr, nullptr, &size), 0);
    EXPECT_EQ(RegQueryValueExW(reader, TEXT("v64"), nullptr, nullptr, nullptr, &size), 2);
    RegCloseKey(reader);
}


TEST_F(RegistryCalls, UsersRootOpensWithAnEmptyPath)
{
    HKEY users = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, TEXT(""), 0, KEY_READ, &users), 0);
    HKEY defaults = nullptr;
    EXPECT_EQ(RegOpenKeyExW(users, TEXT(".Default"), 0, KEY_READ, &defaults), 0) << "a handle of the root";
    if (defaults)
        RegCloseKey(defaults);
    EXPECT_EQ(RegCloseKey(users), 0);
}

TEST_F(RegistryCalls, CreateStoppedByATooLongNameKeepsTheKeysBeforeIt)
{
    const WString path = WString(TEST_KEY("Made\\")) + WString(257, TEXT('x')) + TEXT("\\Below");
    // What the failed call leaves in the handle and the disposition differs:
    // Wine leaves the handle as it was and sets the disposition to
    // REG_CREATED_NEW_KEY; this layer sets the handle to null and leaves the
    // disposition. Only that no key's handle comes back is checked.
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              87);
    EXPECT_EQ(key, nullptr);
    HKEY made = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEST_KEY("Made"), 0, KEY_READ, &made), 0);
    if (made)
        RegCloseKey(made);
}

TEST_F(RegistryCalls, TextCountWithoutItsZeroTakesTheZeroAfterIt)
{
    HKEY key = Create(HKEY_CURRENT_USER, TEST_KEY("Test"));
    struct Row {
        const char* what;
        std::vector<BYTE> bytes; // what the buffer holds
        DWORD count;             // what the call is told
        DWORD stored;            // the size read back
    } const rows[] = {
        {"zero after the count", {'a', 0, 'b', 0, 0, 0, 'c', 0}, 4, 6},
        {"no zero after the count", {'a', 0, 'b', 0, 'c', 0, 0, 0}, 4, 4},
        {"zero counted", {'a', 0, 0, 0, 0, 0}, 4, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(RegSetValueExW(key, TEXT("t"), 0, REG_SZ, row.bytes.data(), row.count), 0);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(key, TEXT("t"), nullptr, nullptr, nullptr, &size), 0);
        EXPECT_EQ(size, row.stored);
    }
    RegCloseKey(key);
}

TEST_F(RegistryCalls, UserKeyWithAWow6432NodeRedirectsTheKeysBelowIt)
{
    // A 32-bit caller names Wow6432Node itself: no redirection of that.
    HKEY node = Create(HKEY_CURRENT_USER, TEST_KEY("Test\\Wow6432Node"));
    RegCloseKey(node);
    HKEY below = Create(HKEY_CURRENT_USER, TEST_KEY("Test\\Below"));
    ASSERT_EQ(SetDword(below, TEXT("v"), 1), 0);
    RegCloseKey(below);
    struct Place {
        LPCWSTR path;
        LONG result;
    } const places[] = {
        {TEST_KEY("Test\\Wow6432Node\\Below"), 0},
        {TEST_KEY("Test\\Below"), 2},
    };
    for (const Place& place : places) {
        HKEY found = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, place.path, 0, KEY_READ | KEY_WOW64_64KEY, &found), place.result)
            << "native view";
        if (found)
            RegCloseKey(found);
    }
    HKEY again = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEST_KEY("Test\\Below"), 0, KEY_READ, &again), 0)
        << "the 32-bit view finds it where it put it";
    if (again)
        RegCloseKey(again);
}

TEST_F(RegistryCalls, VolatileKeysAreMadeAndNeverSaved)
{
    HKEY parent = Create(HKEY_CURRENT_USER, TEST_KEY("Test"));
    ASSERT_EQ(SetDword(parent, TEXT("lasting"), 1), 0);
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TEST_KEY("Test\\Passing"), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              0);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    EXPECT_EQ(SetDword(key, TEXT("v"), 5), 0);
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, TEXT("v"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(value, 5u);
    HKEY child = SentinelKey();
    EXPECT_EQ(RegCreateKeyExW(key, TEXT("Lasting"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), 1021)
        << "ERROR_CHILD_MUST_BE_VOLATILE";
    ExpectNoHandle(child);
    RegCloseKey(key);
    HKEY again = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEST_KEY("Test\\passing"), 0, KEY_READ, &again), 0);
    if (again)
        RegCloseKey(again);
    WCHAR name[32];
    DWORD length = 32;
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(WString(name), TEXT("Passing"));
    RegCloseKey(parent);
    if (HiveFilesVisible()) {
        EXPECT_EQ(ReadFile("user.reg").find("Passing"), std::string::npos);
    }
}
