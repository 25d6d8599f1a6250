// A fresh registry (TempPrefixTest) with the two raw calls the registry
// suites use most: making a key and writing a DWORD.
#pragma once

#include "platform/Win32.h"
#include "tests/support/TempPrefix.h"

namespace TestSupport {

class RegistryKeysTest : public TempPrefixTest {
protected:
    HKEY Create(HKEY root, LPCWSTR path, REGSAM access = KEY_ALL_ACCESS)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key, nullptr), 0);
        return key;
    }
    LONG SetDword(HKEY key, LPCWSTR name, DWORD value)
    {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    }
};

} // namespace TestSupport
