// Win32 calls implemented here: RegOpenKeyExW, RegCreateKeyExW,
// RegQueryValueExW, RegSetValueExW, RegDeleteValueW, RegEnumKeyExW,
// RegDeleteKeyW, RegCloseKey: their checks of the arguments, and the
// dispatch of each to one of two backends. Knows nothing of utility/ or app/.
//
// While no wineserver holds the prefix, the file store serves the calls
// (RegistryFileCalls.h); while a server holds it, the live bridge does
// (RegistryLiveCalls.h).
//
// A handle stays on the backend that opened it. A bridge handle dies with
// its bridge (ERROR_INVALID_HANDLE); a file handle is a path, so while a
// server runs its calls are redone on the bridge by that path. When the
// bridge cannot be started, every call answers ERROR_SERVICE_NOT_ACTIVE and
// nothing reaches the files.
#include "RegistryFileCalls.h"
#include "RegistryHandles.h"
#include "RegistryLiveCalls.h"
#include "FileWatch.h"
#include "RegistryStartEarly.h"
#include "HiveRead.h"
#include "RegistryServerLock.h"
#include "platform/posix/Win32Api.h"

#include <mutex>

using namespace posix_registry;

namespace {

std::recursive_mutex g_registryMutex;

const size_t kMaxValueNameUnits = 16383;

// Where a call on key goes: files set when the file store serves it, else
// remote is the key in the bridge.
LONG Target(HKEY key, RemoteKey& remote, bool& files)
{
    files = false;
    if (!IsPredefined(key) && !IsOpenHandle(key))
        return ERROR_INVALID_HANDLE;
    if (!IsPredefined(key) && key->live) {
        remote.bridge = BridgeOf(key);
        remote.key = key->remote;
        return remote.bridge ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }
    LONG error = ERROR_SUCCESS;
    RegistryBridge* bridge = CurrentBridge(error);
    if (error)
        return error;
    if (!bridge) {
        files = true;
        return ERROR_SUCCESS;
    }
    if (IsPredefined(key)) {
        remote.bridge = bridge;
        remote.key = PredefinedNumber(key);
        return ERROR_SUCCESS;
    }
    return OpenByPath(*bridge, key, remote);
}

// Runs a call on whichever backend serves key, again when the ground moved
// under it: a server that took the prefix during a file write (nothing was
// written; the bridge takes over), or a bridge that died during a call on a
// root or a file handle (the next attempt starts another or finds the files
// free). A live handle's bridge that died answers ERROR_INVALID_HANDLE.
template <class FileCall, class LiveCall>
LONG Dispatch(HKEY key, FileCall fileCall, LiveCall liveCall)
{
    FileWatchRound oneRound; // what changed is read once in the call
    const bool live = IsLive(key);
    for (int attempt = 0; attempt < 3; ++attempt) {
        RemoteKey remote;
        bool files = false;
        if (LONG error = Target(key, remote, files)) {
            // A file handle's key is opened on the bridge anew for each
            // call; when the bridge died just before and its server with
            // it, the next attempt finds the files.
            if (error == RegistryBridge::kBridgeLost && !live)
                continue;
            return error;
        }
        LONG result;
        if (files) {
            HiveReadScope oneCall; // each hive file looked at once in the call
            result = fileCall();
        } else {
            result = liveCall(*remote.bridge, remote.key);
        }
        if (files && result == kErrorServerHoldsPrefix)
            continue;
        if (!files && result == RegistryBridge::kBridgeLost) {
            if (live)
                return ERROR_INVALID_HANDLE;
            continue;
        }
        return result;
    }
    return ERROR_SERVICE_NOT_ACTIVE;
}

} // namespace

void posix_registry::StartBridgeEarly()
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    LONG error = ERROR_SUCCESS;
    CurrentBridge(error);
}

namespace {

LONG OpenOrCreate(HKEY key, LPCWSTR subKeyText, DWORD options, REGSAM access, bool create, PHKEY result,
                  LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    const SubKeyPath subKey = SplitSubKey(subKeyText);
    return Dispatch(
        key, [&] { return FileOpenOrCreate(key, subKey, options, access, create, result, disposition); },
        [&](RegistryBridge& bridge, uint64_t parent) {
            return LiveOpenOrCreate(bridge, parent, key, subKey, options, access, create, result, disposition);
        });
}

// A text whose byte count leaves out its terminating zero while the unit
// after the counted bytes is that zero: Windows and Wine count the zero in.
// Like them this looks at the one unit past the count, and only when the
// last counted unit is not a zero already. Both backends store the result
// (the bridge makes sure Wine finds nothing more to add).
DWORD CountedTextSize(DWORD type, const BYTE* data, DWORD size)
{
    if ((type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) || !data || size < 2)
        return size;
    const size_t last = (size / 2 - 1) * 2;
    const bool lastIsZero = data[last] == 0 && data[last + 1] == 0;
    if (lastIsZero)
        return size;
    const bool nextIsZero = data[last + 2] == 0 && data[last + 3] == 0;
    return nextIsZero ? size + 2 : size;
}

// A text read into a buffer with room for one more unit after it, whose
// last unit is not a zero, gets a zero unit there, as Wine (and Windows)
// give it: a caller that counted on the terminator finds one. Only where
// the buffer has that room; a text of one byte is left as it is (Wine then
// looks at the byte before the buffer, and writes past a buffer of one).
void TerminateText(DWORD type, LPBYTE data, DWORD capacity, DWORD size)
{
    if ((type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) || !data || size < 2 ||
        capacity < 2 || size > capacity - 2)
        return;
    if (data[size - 2] == 0 && data[size - 1] == 0)
        return;
    data[size] = 0;
    data[size + 1] = 0;
}

} // namespace

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    if (result)
        *result = nullptr;
    return OpenOrCreate(key, subKey, options, access, false, result, nullptr);
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*keyClass*/,
                     DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* /*security*/,
                     PHKEY result, LPDWORD disposition)
{
    if (result)
        *result = nullptr;
    return OpenOrCreate(key, subKey, options, access, true, result, disposition);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD /*reserved*/, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize)
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    if (data && !dataSize)
        return ERROR_INVALID_PARAMETER;
    const DWORD capacity = data ? *dataSize : 0;
    DWORD valueType = REG_NONE;
    LPDWORD typeOut = type ? type : &valueType;
    const LONG result = Dispatch(
        key, [&] { return FileQueryValue(key, valueName, typeOut, data, dataSize); },
        [&](RegistryBridge& bridge, uint64_t remote) {
            return LiveQueryValue(bridge, remote, valueName, typeOut, data, dataSize);
        });
    if (result == ERROR_SUCCESS && data)
        TerminateText(*typeOut, data, capacity, *dataSize);
    return result;
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD dataSize)
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    if (ToString(valueName).size() > kMaxValueNameUnits)
        return ERROR_INVALID_PARAMETER;
    if (!data && dataSize)
        return ERROR_NOACCESS;
    dataSize = CountedTextSize(type, data, dataSize);
    return Dispatch(
        key, [&] { return FileSetValue(key, valueName, type, data, dataSize); },
        [&](RegistryBridge& bridge, uint64_t remote) {
            return LiveSetValue(bridge, remote, valueName, type, data, dataSize);
        });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    return Dispatch(
        key, [&] { return FileDeleteValue(key, valueName); },
        [&](RegistryBridge& bridge, uint64_t remote) { return LiveDeleteValue(bridge, remote, valueName); });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD /*reserved*/,
                   LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime)
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    if (!name || !nameLength)
        return ERROR_INVALID_PARAMETER;
    return Dispatch(
        key, [&] { return FileEnumKey(key, index, name, nameLength, keyClass, classLength, lastWriteTime); },
        [&](RegistryBridge& bridge, uint64_t remote) {
            const LONG result =
                LiveEnumKey(bridge, remote, index, name, nameLength, keyClass, classLength, lastWriteTime);
            if (result == ERROR_MORE_DATA && lastWriteTime) {
                // Wine gives the time also when the name does not fit, but
                // the bridge's answer to that carries none: asked again
                // with room for any name.
                WCHAR whole[kMaxKeyNameUnits + 1];
                DWORD length = DWORD(kMaxKeyNameUnits + 1);
                FILETIME time = {0, 0};
                if (LiveEnumKey(bridge, remote, index, whole, &length, nullptr, nullptr, &time) == ERROR_SUCCESS)
                    *lastWriteTime = time;
            }
            return result;
        });
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKeyText)
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    if (!subKeyText)
        return ERROR_INVALID_PARAMETER;
    const SubKeyPath subKey = SplitSubKey(subKeyText);
    return Dispatch(
        key, [&] { return FileDeleteKey(key, subKey); },
        [&](RegistryBridge& bridge, uint64_t remote) { return LiveDeleteKey(bridge, remote, key, subKey); });
}

LONG RegCloseKey(HKEY key)
{
    if (IsPredefined(key))
        return ERROR_SUCCESS;
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    const std::unique_ptr<HKEY__> handle = ReleaseHandle(key);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    return handle->live ? LiveCloseKey(handle.get()) : ERROR_SUCCESS;
}
