// The registry calls while a wineserver holds the prefix: the files are not
// the registry then (the server keeps it in memory and saves over them), so
// the calls go to the live bridge, Wine's own advapi32 in a program of ours
// run under wine (RegistryBridge.h), started at the first call that finds
// the server and kept for the process: the bridge session, and the bodies
// of the calls on it. Wine's own saving rules hold for what they change.
//
// The program is a 32-bit one: its default view of HKEY_LOCAL_MACHINE on a
// win64 prefix is the 32-bit view (Wow6432Node); the 64-bit bridge is given
// that view explicitly (KEY_WOW64_32KEY).
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "RegistryBridge.h"
#include "RegistryPaths.h"

#include <cstdint>

namespace posix_registry {

// The bridge session that serves the calls now, its bridge running. Null
// with 0 when no server holds the prefix (the file store serves); null with
// the start's error (RegistryBridge::Start) when one holds it and no bridge
// could be had. Each call looks at the prefix again unless a bridge runs:
// after a failure, a server gone means the files, another server a new try.
RegistryBridge* CurrentBridge(LONG& error);

// The session of a live handle, while the process keeps it (its bridge may
// have gone: the next call on it starts another, or fails).
RegistryBridge* BridgeOf(HKEY key);

// A key in the bridge that a call works on: a live handle's own, a
// predefined root, or the key of a file handle opened by its path for this
// one call (closed again when done).
struct RemoteKey {
    RegistryBridge* bridge = nullptr;
    uint64_t key = 0;
    bool opened = false;

    RemoteKey() = default;
    RemoteKey(const RemoteKey&) = delete;
    RemoteKey& operator=(const RemoteKey&) = delete;
    ~RemoteKey()
    {
        if (opened)
            bridge->Close(key);
    }
};

// Opens the key of a file handle in the bridge. Its path is real (the view
// was applied when it was opened), so no view applies again.
LONG OpenByPath(RegistryBridge& bridge, HKEY key, RemoteKey& remote);

// The bodies of the calls on the bridge: parent or remote is the key in the
// bridge (RemoteKey), key the caller's handle. Each returns the call's Win32
// result, or RegistryBridge::kBridgeLost.
LONG LiveOpenOrCreate(RegistryBridge& bridge, uint64_t parent, HKEY key, const SubKeyPath& subKey, DWORD options,
                      REGSAM access, bool create, PHKEY result, LPDWORD disposition);
LONG LiveQueryValue(RegistryBridge& bridge, uint64_t remote, LPCWSTR valueName, LPDWORD type, LPBYTE data,
                    LPDWORD dataSize);
LONG LiveSetValue(RegistryBridge& bridge, uint64_t remote, LPCWSTR valueName, DWORD type, const BYTE* data,
                  DWORD dataSize);
LONG LiveDeleteValue(RegistryBridge& bridge, uint64_t remote, LPCWSTR valueName);
LONG LiveEnumKey(RegistryBridge& bridge, uint64_t remote, DWORD index, LPWSTR name, LPDWORD nameLength,
                 LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime);
LONG LiveDeleteKey(RegistryBridge& bridge, uint64_t remote, HKEY key, const SubKeyPath& subKey);
// Closes the key of a live handle, out of the table already, in its bridge:
// ERROR_INVALID_HANDLE when that bridge is gone.
LONG LiveCloseKey(HKEY key);

} // namespace posix_registry
