// The bodies of the registry calls on the file store, for a prefix that no
// wineserver holds: a key handle names a hive and the real path of its key,
// and every call finds the key afresh in the hive as it is on disk, so a
// key deleted meanwhile answers ERROR_KEY_DELETED. Every change of a hive is
// written, atomically and durably, before its call returns (volatile keys
// live in this process: RegistryVolatileKeys.h). Each returns the call's
// Win32 result; kErrorServerHoldsPrefix when a server took the prefix
// before anything was written (the call is then redone through the bridge).
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "RegistryPaths.h"

namespace posix_registry {

LONG FileOpenOrCreate(HKEY key, const SubKeyPath& subKey, DWORD options, REGSAM access, bool create, PHKEY result,
                      LPDWORD disposition);
LONG FileQueryValue(HKEY key, LPCWSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG FileSetValue(HKEY key, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD dataSize);
LONG FileDeleteValue(HKEY key, LPCWSTR valueName);
LONG FileEnumKey(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPWSTR keyClass, LPDWORD classLength,
                 PFILETIME lastWriteTime);
LONG FileDeleteKey(HKEY key, const SubKeyPath& subKey);

} // namespace posix_registry
