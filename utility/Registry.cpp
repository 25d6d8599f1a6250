// CRegistry: typed reads, writes and tree deletion over the registry calls.
#include "utility/Registry.h"

namespace DravoPlatform {
namespace Utility {

namespace {

// An empty text when the string holds none, so a write always has data.
LPCWSTR TextOrEmpty(const CCharacters& text)
{
    return text.GetString() ? text.GetString() : TEXT("");
}

// A registry call failed: the result says -7, and the thread's last error
// keeps the call's own Win32 error, as a Windows caller of the registry keeps
// it, for a caller that must tell the user why. Set after the code: tracing
// takes named locks, whose calls set the last error themselves.
void FailWith(CError& result, LONG status)
{
    result.SetCode(kCodeSystem);
    SetLastError(DWORD(status));
}


} // namespace

CRegistry::CRegistry(int rootCode, CCharacters basePath, int viewCode)
    : m_strBasePath(basePath), m_nRootCode(rootCode), m_nViewCode(viewCode)
{
}

CRegistry::~CRegistry() = default;

HKEY CRegistry::GetRootKey(int rootCode)
{
    switch (rootCode) {
    case 1: return HKEY_LOCAL_MACHINE;
    case 2: return HKEY_CLASSES_ROOT;
    case 3: return HKEY_USERS;
    case 4: return HKEY_CURRENT_USER;
    default: return nullptr;
    }
}

REGSAM CRegistry::MakeAccess(int viewCode, REGSAM access)
{
    if (viewCode == 1)
        return access | KEY_WOW64_32KEY;
    if (viewCode == 2)
        return access | KEY_WOW64_64KEY;
    return access;
}

CCharacters CRegistry::MakePath(CCharacters subPath)
{
    CCharacters path(m_strBasePath);
    if (subPath.GetLength() > 0) {
        if (m_strBasePath.GetLength() > 0)
            path.Append(TEXT("\\"));
        path.Append(subPath);
    }
    return path;
}

LONG CRegistry::OpenToWrite(const CCharacters& keyPath, HKEY& key)
{
    key = nullptr;
    const LONG status = RegCreateKeyExW(GetRootKey(m_nRootCode), keyPath.GetString(), 0, nullptr,
                                        REG_OPTION_NON_VOLATILE,
                                        MakeAccess(m_nViewCode, KEY_ALL_ACCESS), nullptr, &key,
                                        nullptr);
    if (status != ERROR_SUCCESS) {
        key = nullptr;
        return status;
    }
    // A call that reports success without a key counts as failed too.
    return key ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG CRegistry::QueryValue(const CCharacters& keyPath, const CCharacters& valueName, DWORD& type,
                           CBuffer& data, CError& allocated, bool& noKey)
{
    HKEY key = nullptr;
    LONG status = RegOpenKeyExW(GetRootKey(m_nRootCode), keyPath.GetString(), 0,
                                MakeAccess(m_nViewCode, KEY_READ), &key);
    if (status != ERROR_SUCCESS)
        return status;
    if (!key) {
        noKey = true;
        return ERROR_INVALID_HANDLE;
    }
    CKeyGuard guard(key);
    DWORD size = 0;
    status = RegQueryValueExW(key, valueName.GetString(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS)
        return status;
    allocated = data.Alloc(size);
    if (allocated.IsFailure())
        return ERROR_OUTOFMEMORY;
    // A value that grew since the first query gives ERROR_MORE_DATA here.
    return RegQueryValueExW(key, valueName.GetString(), nullptr, &type, data.GetData(), &size);
}

CError CRegistry::GetValue(const CCharacters& keyPath, const CCharacters& valueName,
                           int& valueKind, CBuffer& data)
{
    CError result(kCodeSuccess, TEXT("CRegistry::Get"));
    DWORD type = 0;
    CError allocated(kCodeSuccess, TEXT("CBuffer::Alloc"));
    bool noKey = false;
    const LONG status = QueryValue(keyPath, valueName, type, data, allocated, noKey);
    if (allocated.IsFailure()) {
        result = allocated;
    } else if (noKey) {
        result.SetCode(kCodeSystem); // an opening that reported success without a key
    } else if (status != ERROR_SUCCESS) {
        result.SetCode(kCodeNothingThere);
    } else {
        switch (type) {
        case REG_SZ: valueKind = 2; break;
        case REG_BINARY: valueKind = 3; break;
        case REG_DWORD: valueKind = 1; break;
        default: result.SetCode(kCodeNothingThere); break;
        }
    }
    // Last, after the key is closed and the codes traced: the caller tells
    // a value found (0, whatever its type), nothing there (2) and a read
    // that failed (any other) apart by this alone.
    SetLastError(DWORD(status));
    return result;
}

CError CRegistry::SetValue(const CCharacters& keyPath, const CCharacters& valueName,
                           int valueKind, const BYTE* data, DWORD size)
{
    // The raw write carries the raw read's name.
    CError result(kCodeSuccess, TEXT("CRegistry::Get"));
    if (!data) {
        result.SetCode(kCodeParameter);
        return result;
    }
    HKEY key = nullptr;
    LONG status = OpenToWrite(keyPath, key);
    if (status != ERROR_SUCCESS) {
        FailWith(result, status);
        return result;
    }
    {
        // Closed before the failure is recorded, so the close cannot change
        // the last error that the caller reads.
        CKeyGuard guard(key);
        DWORD type;
        switch (valueKind) {
        case 1: type = REG_DWORD; break;
        case 2: type = REG_SZ; break;
        case 3: type = REG_BINARY; break;
        default:
            result.SetCode(kCodeParameter);
            return result;
        }
        status = RegSetValueExW(key, valueName.GetString(), 0, type, data, size);
    }
    if (status != ERROR_SUCCESS)
        FailWith(result, status);
    return result;
}

bool CRegistry::Exist(CCharacters subPath, CCharacters valueName)
{
    const CCharacters path = MakePath(subPath);
    LONG status = ERROR_SUCCESS;
    {
        HKEY key = nullptr;
        status = RegOpenKeyExW(GetRootKey(m_nRootCode), path.GetString(), 0,
                               MakeAccess(m_nViewCode, KEY_READ), &key);
        if (status == ERROR_SUCCESS && !key)
            status = ERROR_INVALID_HANDLE;
        if (status == ERROR_SUCCESS) {
            CKeyGuard guard(key);
            DWORD type = 0;
            DWORD size = 0;
            status = RegQueryValueExW(key, valueName.GetString(), nullptr, &type, nullptr, &size);
        }
    }
    // Wine's calls leave the last error as it was: it is said here, on every
    // outcome, so that "not there" (2) is not mistaken for "not readable".
    SetLastError(DWORD(status));
    return status == ERROR_SUCCESS;
}

CError CRegistry::Delete(CCharacters subPath, CCharacters valueName)
{
    CError result(kCodeSuccess, TEXT("CRegistry::Delete"));
    const CCharacters path = MakePath(subPath);
    LONG status = ERROR_SUCCESS;
    if (valueName.GetLength() == 0) {
        status = DeleteTree(GetRootKey(m_nRootCode), path.GetString(), MakeAccess(m_nViewCode, 0));
    } else {
        HKEY key = nullptr;
        status = OpenToWrite(path, key);
        if (status == ERROR_SUCCESS) {
            CKeyGuard guard(key);
            status = RegDeleteValueW(key, valueName.GetString());
        }
    }
    if (status != ERROR_SUCCESS)
        FailWith(result, status);
    return result;
}

LONG CRegistry::DeleteTree(HKEY parent, LPCWSTR subKeyPath, REGSAM viewBits)
{
    if (!subKeyPath || !subKeyPath[0])
        return ERROR_BADKEY;
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(parent, subKeyPath, 0, DELETE | KEY_ENUMERATE_SUB_KEYS | viewBits,
                                &key);
    if (result != ERROR_SUCCESS)
        return result;
    for (;;) {
        WCHAR name[256];
        DWORD length = 256;
        // Always index 0: a deleted sub-key no longer counts.
        result = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) {
            result = RegDeleteKeyW(parent, subKeyPath);
            break;
        }
        if (result != ERROR_SUCCESS)
            break;
        result = DeleteTree(key, name, viewBits);
        if (result != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(key);
    return result;
}

CError CRegistry::Get(CCharacters subPath, CCharacters valueName, CBuffer& data)
{
    CError result(kCodeSuccess, TEXT("CRegistry::Get"));
    int valueKind = 0;
    const CError read = GetValue(MakePath(subPath), valueName, valueKind, data);
    // Tracing a code takes named locks, whose calls set the last error.
    const DWORD readError = GetLastError();
    if (read.IsFailure())
        result.SetCode(kCodeSystem);
    else if (read.GetCode() != kCodeSuccess || valueKind != 3)
        result.SetCode(kCodeParameter);
    SetLastError(readError);
    return result;
}

CCharacters CRegistry::Get(CCharacters subPath, CCharacters valueName, CCharacters defaultValue)
{
    CBuffer data(0);
    int valueKind = 0;
    const CError read = GetValue(MakePath(subPath), valueName, valueKind, data);
    if (read.IsFailure())
        return CCharacters();
    if (read.GetCode() == kCodeNothingThere)
        return defaultValue;
    if (valueKind != 2 || data.GetSize() < sizeof(WCHAR))
        return CCharacters();
    // Never more units than the value holds, and no further than its first zero.
    const LPCWSTR units = reinterpret_cast<LPCWSTR>(data.GetData());
    const DWORD count = data.GetSize() / sizeof(WCHAR);
    DWORD length = 0;
    while (length < count && units[length])
        ++length;
    if (length == 0)
        return CCharacters();
    CBuffer text((length + 1) * sizeof(WCHAR));
    if (!text.GetData()) {
        SetLastError(ERROR_OUTOFMEMORY);
        return CCharacters();
    }
    std::copy(units, units + length, reinterpret_cast<WCHAR*>(text.GetData()));
    return CCharacters(reinterpret_cast<LPCWSTR>(text.GetData()));
}

bool CRegistry::Get(CCharacters subPath, CCharacters valueName, bool defaultValue)
{
    const DWORD value = Get(subPath, valueName, DWORD(defaultValue ? 1 : 0));
    if (value == 0xFFFFFFFF)
        return defaultValue;
    return value != 0;
}

DWORD CRegistry::Get(CCharacters subPath, CCharacters valueName, DWORD defaultValue)
{
    CBuffer data(0);
    int valueKind = 0;
    const CError read = GetValue(MakePath(subPath), valueName, valueKind, data);
    if (read.IsFailure())
        return 0xFFFFFFFF;
    if (read.GetCode() == kCodeNothingThere)
        return defaultValue;
    if (valueKind != 1 || data.GetSize() > 4)
        return 0xFFFFFFFF;
    DWORD value = 0;
    for (DWORD i = 0; i < data.GetSize(); ++i)
        value |= DWORD(data.GetData()[i]) << (8 * i);
    return value;
}

CError CRegistry::Set(CCharacters subPath, CCharacters valueName, CBuffer& data)
{
    CError result(kCodeSuccess, TEXT("CRegistry::Set"));
    const CError written =
        SetValue(MakePath(subPath), valueName, 3, data.GetData(), data.GetSize());
    if (written.IsFailure())
        result.SetCode(kCodeSystem);
    return result;
}

CError CRegistry::Set(CCharacters subPath, CCharacters valueName, CCharacters text)
{
    CError result(kCodeSuccess, TEXT("CRegistry::Set"));
    const LPCWSTR units = TextOrEmpty(text);
    DWORD length = 0;
    while (units[length])
        ++length;
    const CError written = SetValue(MakePath(subPath), valueName, 2,
                                    reinterpret_cast<const BYTE*>(units),
                                    (length + 1) * DWORD(sizeof(WCHAR)));
    if (written.IsFailure())
        return written;
    return result;
}

CError CRegistry::Set(CCharacters subPath, CCharacters valueName, bool value)
{
    return Set(subPath, valueName, DWORD(value ? 1 : 0));
}

CError CRegistry::Set(CCharacters subPath, CCharacters valueName, DWORD value)
{
    CError result(kCodeSuccess, TEXT("CRegistry::Set"));
    BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    const CError written = SetValue(MakePath(subPath), valueName, 1, bytes, sizeof bytes);
    if (written.IsFailure())
        return written;
    return result;
}

} // namespace Utility
} // namespace DravoPlatform
