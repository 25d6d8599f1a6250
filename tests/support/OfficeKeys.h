// The two registry keys the settings utility reads and writes, spelled once
// for every suite: as the calls name them, as `wine reg` names them, and as
// system.reg heads the machine-wide one in the 32-bit view. With the three
// reads and writes of a DWORD the suites check them by (CRegistry, as the
// program itself reads; roots 1 = HKEY_LOCAL_MACHINE, 4 = HKEY_CURRENT_USER).
#pragma once

#include "platform/Win32.h"
#include "utility/Registry.h"

#include <gtest/gtest.h>
#include <string>

// A narrow literal as a WCHAR one (TEXT pastes its argument as written).
#ifdef _WIN32
#define QUORVEX_TEST_WIDE_(text) L##text
#else
#define QUORVEX_TEST_WIDE_(text) u##text
#endif
#define QUORVEX_TEST_WIDE(text) QUORVEX_TEST_WIDE_(text)

#define QUORVEX_TEST_ANIMATION_PATH "Software\\Microsoft\\Office\\15.0\\Common\\Graphics"
#define QUORVEX_TEST_ADDIN_BELOW_SOFTWARE "Microsoft\\Office\\Excel\\Addins\\MarbrookOfficePlugIn.DravoAddIn"

namespace TestSupport {

const WCHAR kAnimationKey[] = QUORVEX_TEST_WIDE(QUORVEX_TEST_ANIMATION_PATH);
const WCHAR kAddInKey[] = QUORVEX_TEST_WIDE("Software\\" QUORVEX_TEST_ADDIN_BELOW_SOFTWARE);
// The machine-wide add-in key where a 32-bit program's default view puts it.
const WCHAR kWow64AddInKey[] = QUORVEX_TEST_WIDE("Software\\Wow6432Node\\" QUORVEX_TEST_ADDIN_BELOW_SOFTWARE);

// For `wine reg`: the animation key of the user, the add-in key of the
// machine (pass /reg:32 for the program's view) and of the user.
const char kAnimationRegPath[] = "HKCU\\" QUORVEX_TEST_ANIMATION_PATH;
const char kAddInRegPath[] = "HKLM\\Software\\" QUORVEX_TEST_ADDIN_BELOW_SOFTWARE;
const char kUserAddInRegPath[] = "HKCU\\Software\\" QUORVEX_TEST_ADDIN_BELOW_SOFTWARE;

// A key's header line in a hive file: "[A\\\\B]", the separators doubled.
inline std::string HiveSection(const std::string& path)
{
    std::string section = "[";
    for (char c : path)
        section += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return section + "]";
}

// system.reg's header of the machine-wide add-in key in the 32-bit view.
inline std::string Wow64AddInSection()
{
    return HiveSection("Software\\Wow6432Node\\" QUORVEX_TEST_ADDIN_BELOW_SOFTWARE);
}

inline void WriteDword(int root, LPCWSTR path, LPCWSTR name, DWORD value)
{
    using DravoPlatform::Utility::CCharacters;
    DravoPlatform::Utility::CRegistry registry(root, CCharacters(path), 0);
    ASSERT_EQ(registry.Set(CCharacters(TEXT("")), CCharacters(name), value).GetCode(), 1);
}

// The value, or 0xDEADBEEF where there is no DWORD of that name.
inline DWORD ReadDword(int root, LPCWSTR path, LPCWSTR name)
{
    using DravoPlatform::Utility::CCharacters;
    return DravoPlatform::Utility::CRegistry(root, CCharacters(path), 0)
        .Get(CCharacters(TEXT("")), CCharacters(name), DWORD(0xDEADBEEF));
}

inline bool HasValue(int root, LPCWSTR path, LPCWSTR name)
{
    using DravoPlatform::Utility::CCharacters;
    return DravoPlatform::Utility::CRegistry(root, CCharacters(path), 0).Exist(CCharacters(TEXT("")), CCharacters(name));
}

} // namespace TestSupport
