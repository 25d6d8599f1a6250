// CRegistry: typed access to the registry below one fixed location; CKeyGuard:
// closes an opened key on every path out of an operation.
#pragma once

#include "platform/Win32.h"
#include "utility/Buffer.h"
#include "utility/Characters.h"
#include "utility/Error.h"

namespace DravoPlatform {
namespace Utility {

// Holds one open key and closes it when it goes out of scope.
class CKeyGuard {
public:
    explicit CKeyGuard(HKEY key) : m_hKey(key) {}
    ~CKeyGuard()
    {
        if (m_hKey)
            RegCloseKey(m_hKey);
    }
    CKeyGuard(const CKeyGuard&) = delete;
    CKeyGuard& operator=(const CKeyGuard&) = delete;

private:
    HKEY m_hKey;
};

// Bound at construction to a root (1 HKEY_LOCAL_MACHINE, 2 HKEY_CLASSES_ROOT,
// 3 HKEY_USERS, 4 HKEY_CURRENT_USER; anything else is no key, and every call
// fails), a base path and a view (1 32-bit, 2 64-bit, else the default). Each
// operation opens its key for that one call. Value kinds: 1 DWORD, 2 text
// (REG_SZ), 3 bytes (REG_BINARY); other registry types read as not there.
//
// Reads with a default fold every failure into the value returned, and every
// read (Exist and each Get) leaves in the thread's last error what it met: 0
// when the value was found (whatever its type), ERROR_FILE_NOT_FOUND when the
// key or the value is not there, any other Win32 error when the registry
// could not be read. Writes and
// deletions return a CError: 1 success, 2 not there, -3 bad argument, -7 a
// registry call failed. A failed DWORD, text or bool write carries the raw
// write's name "CRegistry::Get"; the byte form reports its own -7 named
// "CRegistry::Set". A write or deletion that fails with -7 leaves the Win32
// error of the registry call that failed in the thread's last error
// (GetLastError), for a caller that must say why.
class CRegistry {
public:
    CRegistry(int rootCode, CCharacters basePath, int viewCode);
    virtual ~CRegistry();

    virtual bool Exist(CCharacters subPath, CCharacters valueName);
    // An empty value name deletes the key with everything below it.
    virtual CError Delete(CCharacters subPath, CCharacters valueName);
    virtual CError Get(CCharacters subPath, CCharacters valueName, CBuffer& data);
    virtual CCharacters Get(CCharacters subPath, CCharacters valueName, CCharacters defaultValue);
    virtual bool Get(CCharacters subPath, CCharacters valueName, bool defaultValue);
    // 0xFFFFFFFF for a value that is not a DWORD of at most 4 bytes, or a failed read.
    virtual DWORD Get(CCharacters subPath, CCharacters valueName, DWORD defaultValue);
    virtual CError Set(CCharacters subPath, CCharacters valueName, CBuffer& data);
    virtual CError Set(CCharacters subPath, CCharacters valueName, CCharacters text);
    virtual CError Set(CCharacters subPath, CCharacters valueName, bool value);
    virtual CError Set(CCharacters subPath, CCharacters valueName, DWORD value);

private:
    CCharacters MakePath(CCharacters subPath);
    CError GetValue(const CCharacters& keyPath, const CCharacters& valueName, int& valueKind,
                    CBuffer& data);
    // GetValue's registry calls: the Win32 error of the one that ended the
    // read (0 when the data are in data), a failed Alloc's result, and
    // whether an opening reported success without a key.
    LONG QueryValue(const CCharacters& keyPath, const CCharacters& valueName, DWORD& type,
                    CBuffer& data, CError& allocated, bool& noKey);
    CError SetValue(const CCharacters& keyPath, const CCharacters& valueName, int valueKind,
                    const BYTE* data, DWORD size);
    // Opens the key to write, creating it when absent; the Win32 error, and a
    // null key, when that fails.
    LONG OpenToWrite(const CCharacters& keyPath, HKEY& key);
    static LONG DeleteTree(HKEY parent, LPCWSTR subKeyPath, REGSAM viewBits);
    static HKEY GetRootKey(int rootCode);
    static REGSAM MakeAccess(int viewCode, REGSAM access);

    CCharacters m_strBasePath;
    int m_nRootCode;
    int m_nViewCode;
};

} // namespace Utility
} // namespace DravoPlatform
