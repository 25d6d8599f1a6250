// A fresh registry (TempPrefixTest) with the two raw calls the registry
// suites use most: making a key and writing a DWORD; and the sentinels a
// failed call must leave where it found them, as Wine's own tests check.
#pragma once

#include "platform/Win32.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TempPrefix.h"

#include <cstdint>

namespace TestSupport {

// What a test puts in an output before a call that fails, to see whether
// the call wrote there.
const DWORD kSentinel = 0xA5A5A5A5;
const BYTE kSentinelByte = 0xA5;
const WCHAR kSentinelUnit = WCHAR(0xA5A5);
inline HKEY SentinelKey()
{
    return reinterpret_cast<HKEY>(uintptr_t(0xA5A5A5A0));
}

// Makes the key at path below root (or opens it) and writes a DWORD there:
// the first failing call's result, else 0.
inline LONG SetDwordAt(HKEY root, LPCWSTR path, LPCWSTR name, DWORD value)
{
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc)
        return rc;
    rc = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    // The close is a call too (through the bridge, one that can time out):
    // a write whose close failed is not said to have gone well.
    const LONG closed = RegCloseKey(key);
    return rc ? rc : closed;
}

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
