// The registry calls as Windows answers them, on both backends: this
// project's layer over Wine's files on Linux, Wine's own registry under the
// Windows build. Error numbers, names without case, the 32-bit view.
#include "platform/Win32.h"

#include "tests/support/RegistryKeys.h"
#include "tests/support/WideString.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class RegistryCalls : public TestSupport::RegistryKeysTest {};

} // namespace

TEST_F(RegistryCalls, ErrorNumbersAsWindows)
{
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Api"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    HKEY other = nullptr;
    DWORD size = 0;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Missing\\Deeper"), 0, KEY_READ, &other), 2);
    EXPECT_EQ(RegOpenKeyExW(nullptr, TEXT("Software"), 0, KEY_READ, &other), 6);
    EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), TEXT("Software"), 0, KEY_READ, &other), 6);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("\\Software"), 0, KEY_READ, &other), 161);
    EXPECT_EQ(RegQueryValueExW(key, TEXT("absent"), nullptr, nullptr, nullptr, &size), 2);
    EXPECT_EQ(RegDeleteValueW(key, TEXT("absent")), 2);
    // Names of up to 256 units are names (this one is missing); longer ones
    // are refused, as Wine does.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, WString(256, TEXT('x')).c_str(), 0, KEY_READ, &other), 2);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, WString(257, TEXT('x')).c_str(), 0, KEY_READ, &other), 87);

    // A key opened for reading refuses writes.
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("software\\API"), 0, KEY_READ, &reader), 0);
    EXPECT_EQ(SetDword(reader, TEXT("v"), 2), 5);
    EXPECT_EQ(RegDeleteValueW(reader, TEXT("v")), 5);

    // The data buffer too small: 234 and the size needed.
    BYTE small[2];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExW(reader, TEXT("V"), nullptr, nullptr, small, &size), 234);
    EXPECT_EQ(size, 4u);

    // Enumeration: 234 with the length unchanged, then 259.
    HKEY child = Create(key, TEXT("ClassKey"));
    RegCloseKey(child);
    WCHAR name[16];
    DWORD length = 3;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), 234);
    EXPECT_EQ(length, 3u);
    length = 16;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(WString(name), TEXT("ClassKey"));
    EXPECT_EQ(length, 8u);
    length = 16;
    EXPECT_EQ(RegEnumKeyExW(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), 259);

    // A key with subkeys is not deleted; a deleted key's handle says so.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, TEXT("Software\\Api")), 5);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, TEXT("Software\\Api\\classkey")), 0);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, TEXT("Software\\Api\\ClassKey")), 2);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, TEXT("Software\\Api")), 0);
    EXPECT_EQ(SetDword(key, TEXT("v"), 3), 1018);
    EXPECT_EQ(RegQueryValueExW(reader, TEXT("v"), nullptr, nullptr, nullptr, &size), 1018);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, TEXT("")), 5);

    EXPECT_EQ(RegCloseKey(key), 0);
    EXPECT_EQ(RegCloseKey(key), 6);
    EXPECT_EQ(RegCloseKey(reader), 0);
}

TEST_F(RegistryCalls, NamesKeepTheirSpellingAndCompareWithoutCase)
{
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\\u00c4pfel"));
    ASSERT_EQ(SetDword(key, TEXT("Mixed"), 1), 0);
    ASSERT_EQ(SetDword(key, TEXT("MIXED"), 2), 0);
    RegCloseKey(key);
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("SOFTWARE\\\u00e4PFEL"), 0, KEY_READ, &again), 0);
    DWORD value = 0, size = 4, type = 0;
    ASSERT_EQ(RegQueryValueExW(again, TEXT("mixed"), nullptr, &type,
                               reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(value, 2u);
    RegCloseKey(again);
    WCHAR name[16];
    DWORD length = 16;
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software"), 0, KEY_READ, &software), 0);
    bool found = false;
    for (DWORD i = 0; !found; ++i, length = 16) {
        const LONG rc = RegEnumKeyExW(software, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        found = rc == 0 && WString(name) == TEXT("\u00c4pfel");
    }
    RegCloseKey(software);
    EXPECT_TRUE(found) << "the key keeps the spelling it was made with";
    if (HiveFilesVisible()) {
        const std::string user = ReadFile("user.reg");
        EXPECT_NE(user.find("[Software\\\\\\xc4pfel]"), std::string::npos) << user;
        EXPECT_NE(user.find("\"Mixed\"=dword:00000002"), std::string::npos) << user;
    }
}

TEST_F(RegistryCalls, MachineSoftwareLandsInWow6432Node)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, TEXT("Software\\Vendor\\App"));
    ASSERT_EQ(SetDword(key, TEXT("v"), 1), 0);
    RegCloseKey(key);
    HKEY native = Create(HKEY_LOCAL_MACHINE, TEXT("Software\\Vendor\\App"), KEY_ALL_ACCESS | KEY_WOW64_64KEY);
    ASSERT_EQ(SetDword(native, TEXT("v64"), 1), 0);
    RegCloseKey(native);
    HKEY system = Create(HKEY_LOCAL_MACHINE, TEXT("System\\Vendor"));
    ASSERT_EQ(SetDword(system, TEXT("s"), 1), 0);
    RegCloseKey(system);
    HKEY classes = Create(HKEY_CLASSES_ROOT, TEXT(".quorvex"));
    ASSERT_EQ(SetDword(classes, TEXT("c"), 1), 0);
    RegCloseKey(classes);
    HKEY server = Create(HKEY_CLASSES_ROOT, TEXT("CLSID\\{51564D58-0000-0000-0000-000000000001}"));
    RegCloseKey(server);

    // Where the native view finds them: Software has a 32-bit view of its
    // own, System none; of the classes only CLSID (Interface, Media Type,
    // DirectShow, MediaFoundation) have one, the rest (.quorvex) are shared.
    struct Place {
        LPCWSTR path;
        LONG result;
    } const places[] = {
        {TEXT("Software\\Wow6432Node\\Vendor\\App"), 0},
        {TEXT("Software\\Vendor\\App"), 0},
        {TEXT("System\\Vendor"), 0},
        {TEXT("Software\\Classes\\.quorvex"), 0},
        {TEXT("Software\\Classes\\Wow6432Node\\.quorvex"), 2},
        {TEXT("Software\\Classes\\Wow6432Node\\CLSID\\{51564D58-0000-0000-0000-000000000001}"), 0},
        {TEXT("Software\\Classes\\CLSID\\{51564D58-0000-0000-0000-000000000001}"), 2},
    };
    for (const Place& place : places) {
        HKEY found = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, place.path, 0, KEY_READ | KEY_WOW64_64KEY, &found), place.result)
            << place.result;
        if (found)
            RegCloseKey(found);
    }
    if (HiveFilesVisible()) {
        const std::string system_reg = ReadFile("system.reg");
        EXPECT_NE(system_reg.find("[Software\\\\Wow6432Node\\\\Vendor\\\\App]"), std::string::npos);
        EXPECT_NE(system_reg.find("[Software\\\\Vendor\\\\App]"), std::string::npos);
        EXPECT_NE(system_reg.find("[System\\\\Vendor]"), std::string::npos);
        EXPECT_NE(system_reg.find("[Software\\\\Classes\\\\.quorvex]"), std::string::npos);
    }

    HKEY reader = nullptr;
    DWORD size = 0;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("Software\\Vendor\\App"), 0, KEY_READ, &reader), 0);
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
    const WString path = WString(TEXT("Software\\Test\\Made\\")) + WString(257, TEXT('x')) + TEXT("\\Below");
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              87);
    EXPECT_EQ(key, nullptr);
    HKEY made = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Test\\Made"), 0, KEY_READ, &made), 0);
    if (made)
        RegCloseKey(made);
}

TEST_F(RegistryCalls, TextCountWithoutItsZeroTakesTheZeroAfterIt)
{
    HKEY key = Create(HKEY_CURRENT_USER, TEXT("Software\\Test"));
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
    HKEY node = Create(HKEY_CURRENT_USER, TEXT("Software\\Test\\Wow6432Node"));
    RegCloseKey(node);
    HKEY below = Create(HKEY_CURRENT_USER, TEXT("Software\\Test\\Below"));
    ASSERT_EQ(SetDword(below, TEXT("v"), 1), 0);
    RegCloseKey(below);
    struct Place {
        LPCWSTR path;
        LONG result;
    } const places[] = {
        {TEXT("Software\\Test\\Wow6432Node\\Below"), 0},
        {TEXT("Software\\Test\\Below"), 2},
    };
    for (const Place& place : places) {
        HKEY found = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, place.path, 0, KEY_READ | KEY_WOW64_64KEY, &found), place.result)
            << "native view";
        if (found)
            RegCloseKey(found);
    }
    HKEY again = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Test\\Below"), 0, KEY_READ, &again), 0)
        << "the 32-bit view finds it where it put it";
    if (again)
        RegCloseKey(again);
}

TEST_F(RegistryCalls, VolatileKeysAreMadeAndNeverSaved)
{
    HKEY parent = Create(HKEY_CURRENT_USER, TEXT("Software\\Test"));
    ASSERT_EQ(SetDword(parent, TEXT("lasting"), 1), 0);
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Test\\Passing"), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              0);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    EXPECT_EQ(SetDword(key, TEXT("v"), 5), 0);
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, TEXT("v"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(value, 5u);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyExW(key, TEXT("Lasting"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), 1021)
        << "ERROR_CHILD_MUST_BE_VOLATILE";
    RegCloseKey(key);
    HKEY again = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("Software\\Test\\passing"), 0, KEY_READ, &again), 0);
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
