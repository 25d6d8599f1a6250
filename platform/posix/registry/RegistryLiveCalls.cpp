// The bridge session and the calls on it (RegistryLiveCalls.h).
#include "RegistryLiveCalls.h"
#include "RegistryHandles.h"
#include "HiveRead.h"
#include "PrefixLocation.h"
#include "WineServerProbe.h"
#include "RegistryFile.h"

#include <algorithm>
#include <memory>
#include <string>

namespace posix_registry {

namespace {

std::unique_ptr<RegistryBridge> g_bridge;
uint64_t g_bridgeNumber = 0; // which session g_bridge is; a new one for each
bool g_bridgeWin32 = false;  // it serves a win32 prefix (the 32-bit bridge)

// The view this 32-bit program gets by default, given to the 64-bit bridge
// explicitly; on a win32 prefix there is one view and no flag.
REGSAM RemoteAccess(REGSAM access)
{
    if (!g_bridgeWin32 && !(access & KEY_WOW64_RES))
        access |= KEY_WOW64_32KEY;
    return access;
}

REGSAM DefaultView()
{
    return g_bridgeWin32 ? 0 : KEY_WOW64_32KEY;
}

// HKEY_CLASSES_ROOT in the 32-bit view, for the 64-bit bridge: a 64-bit
// caller's KEY_WOW64_32KEY sends every class to Classes\Wow6432Node, where a
// 32-bit program (this one, Office) finds only CLSID and its few siblings
// there and shares the rest. So the layer names the key it means in the
// native view, with the rule the file store follows.
struct ClassesRoute {
    uint64_t root;
    std::u16string path;
    REGSAM access;
};

bool RouteClasses(HKEY key, const SubKeyPath& subKey, REGSAM access, ClassesRoute& route)
{
    if (key != HKEY_CLASSES_ROOT || g_bridgeWin32 || (access & KEY_WOW64_64KEY))
        return false;
    if (subKey.fromRoot)
        return false; // answered by Wine as it is (161)
    KeyPath path = {u"Software", u"Classes"};
    path.insert(path.end(), subKey.elements.begin(), subKey.elements.end());
    RedirectSoftware(path);
    route.root = PredefinedNumber(HKEY_LOCAL_MACHINE);
    route.path = JoinKeyPath(path);
    route.access = (access & ~REGSAM(KEY_WOW64_32KEY)) | KEY_WOW64_64KEY;
    return true;
}

// The path from HKEY_LOCAL_MACHINE that a 32-bit caller's KEY_WOW64_32KEY
// open of subKey below the bridge key parent reaches: the same place in the
// 32-bit view, for a parent opened in the 64-bit view whose twin there is.
bool TwinIn32BitView(RegistryBridge& bridge, uint64_t parent, HKEY key, const SubKeyPath& subKey, REGSAM access,
                     std::u16string& twinPath)
{
    if ((access & KEY_WOW64_RES) != KEY_WOW64_32KEY || g_bridgeWin32 || IsPredefined(key) || subKey.fromRoot)
        return false;
    uint64_t root = 0;
    std::u16string parentPath;
    REGSAM parentAccess = 0;
    if (!bridge.OpenedAs(parent, root, parentPath, parentAccess) || root != PredefinedNumber(HKEY_LOCAL_MACHINE) ||
        !(parentAccess & KEY_WOW64_64KEY)) // both flags at once take the 64-bit view too
        return false;
    const KeyPath given = SplitSubKey(parentPath.c_str()).elements;
    for (const std::u16string& element : given)
        if (Is(element, u"wow6432node"))
            return false;
    KeyPath path = given;
    path.insert(path.end(), subKey.elements.begin(), subKey.elements.end());
    KeyPath redirected = path;
    RedirectSoftware(redirected);
    if (redirected.size() == path.size())
        return false;
    size_t at = 0;
    while (at < path.size() && Fold(path[at]) == Fold(redirected[at]))
        ++at;
    if (at > given.size())
        return false; // below the parent: Wine redirects that itself
    const size_t inserted = redirected.size() - path.size();
    const KeyPath twin(redirected.begin(), redirected.begin() + long(given.size() + inserted));
    uint64_t twinKey = 0;
    DWORD opened = 0;
    if (bridge.Open(PredefinedNumber(HKEY_LOCAL_MACHINE), JoinKeyPath(twin).c_str(), 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, false, twinKey, opened) != ERROR_SUCCESS)
        return false;
    bridge.Close(twinKey);
    twinPath = JoinKeyPath(redirected);
    return true;
}

} // namespace

RegistryBridge* CurrentBridge(LONG& error)
{
    error = ERROR_SUCCESS;
    const std::string prefix = PrefixDirectory();
    // A session of another prefix, or one a forked parent started (its pipes
    // are the parent's), is let go; its handles die with it.
    if (g_bridge && (!g_bridge->OwnedByThisProcess() || g_bridge->Prefix() != prefix))
        g_bridge.reset();
    // A running bridge means a running server: no look at the prefix.
    if (g_bridge && g_bridge->Running())
        return g_bridge.get();
    // Looked at afresh after any failure: no server now is the files.
    pid_t server = PrefixServer(prefix);
    if (server == 0)
        return nullptr;
    if (!g_bridge) {
        std::shared_ptr<const Hive> machine = ReadHive(HiveKind::Machine);
        g_bridgeWin32 = machine->IsValid() && machine->Arch() == "win32";
        g_bridge.reset(new RegistryBridge(prefix, g_bridgeWin32));
        ++g_bridgeNumber;
    }
    // A session whose bridge has gone starts another: its handles are opened
    // again there by their paths.
    error = g_bridge->Start(server);
    if (error == RegistryBridge::kServerEnding) {
        // Its files are the server's until it has saved them and gone.
        server = WaitWhileEnding(prefix, server);
        error = server != 0 ? g_bridge->Start(server) : ERROR_SUCCESS;
        if (error == RegistryBridge::kServerEnding)
            error = RegistryBridge::kBridgeLost;
        if (server == 0)
            return nullptr;
    }
    return error == ERROR_SUCCESS ? g_bridge.get() : nullptr;
}

RegistryBridge* BridgeOf(HKEY key)
{
    // A session whose bridge has gone still serves its handles: the next
    // call starts another while a server holds the prefix.
    if (!g_bridge || key->bridge != g_bridgeNumber || !g_bridge->OwnedByThisProcess())
        return nullptr;
    return g_bridge.get();
}

LONG OpenByPath(RegistryBridge& bridge, HKEY key, RemoteKey& remote)
{
    if (key->deleted)
        return ERROR_KEY_DELETED;
    HKEY root = HKEY_LOCAL_MACHINE;
    KeyPath path;
    if (key->usersRoot) {
        root = HKEY_USERS;
    } else if (key->hive == HiveKind::User) {
        root = HKEY_CURRENT_USER;
    } else if (key->hive == HiveKind::UserDefault) {
        root = HKEY_USERS;
        path.push_back(u".Default");
    }
    path.insert(path.end(), key->path.begin(), key->path.end());
    REGSAM access = key->access & ~KEY_WOW64_RES;
    if (!g_bridgeWin32)
        access |= KEY_WOW64_64KEY;
    DWORD disposition = 0;
    const LONG result =
        bridge.Open(PredefinedNumber(root), JoinKeyPath(path).c_str(), 0, access, false, remote.key, disposition);
    if (result == ERROR_FILE_NOT_FOUND)
        return ERROR_KEY_DELETED; // the handle's key is gone
    if (result == ERROR_SUCCESS) {
        remote.bridge = &bridge;
        remote.opened = true;
    }
    return result;
}

LONG LiveOpenOrCreate(RegistryBridge& bridge, uint64_t parent, HKEY key, const SubKeyPath& subKey, DWORD options,
                      REGSAM access, bool create, PHKEY result, LPDWORD disposition)
{
    uint64_t made = 0;
    DWORD how = 0;
    ClassesRoute classes;
    if (RouteClasses(key, subKey, access, classes)) {
        const LONG error = bridge.Open(classes.root, classes.path.c_str(), options, classes.access, create, made, how);
        if (error == ERROR_SUCCESS) {
            *result = NewLiveHandle(made, access, g_bridgeNumber);
            if (disposition && create)
                *disposition = how;
        }
        return error;
    }
    // A 32-bit caller's KEY_WOW64_32KEY below an open key of the machine's
    // 64-bit view goes to the same place in the 32-bit view, when that key
    // is there (Wine's answer to such a caller; the file store's rule). The
    // 64-bit bridge cannot tell the caller's flag from the default view it
    // is given, and Wine's 64-bit rule keeps the path: it is mapped here.
    LONG error = ERROR_SUCCESS;
    std::u16string twinPath;
    if (TwinIn32BitView(bridge, parent, key, subKey, access, twinPath))
        error = bridge.Open(PredefinedNumber(HKEY_LOCAL_MACHINE), twinPath.c_str(), options,
                            (access & ~REGSAM(KEY_WOW64_RES)) | KEY_WOW64_64KEY, create, made, how);
    else
        error = bridge.Open(parent, subKey.text, options, RemoteAccess(access), create, made, how);
    if (error == ERROR_SUCCESS) {
        *result = NewLiveHandle(made, access, g_bridgeNumber);
        if (disposition && create)
            *disposition = how;
    }
    return error;
}

LONG LiveQueryValue(RegistryBridge& bridge, uint64_t remote, LPCWSTR valueName, LPDWORD type, LPBYTE data,
                    LPDWORD dataSize)
{
    DWORD valueType = 0, size = 0;
    std::vector<BYTE> bytes;
    const LONG error = bridge.Query(remote, valueName, data != nullptr, data ? *dataSize : 0, valueType, size, bytes);
    if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
        if (type)
            *type = valueType;
        if (error == ERROR_SUCCESS && data)
            std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), *dataSize), data);
        if (dataSize)
            *dataSize = size;
    }
    return error;
}

LONG LiveSetValue(RegistryBridge& bridge, uint64_t remote, LPCWSTR valueName, DWORD type, const BYTE* data,
                  DWORD dataSize)
{
    return bridge.Set(remote, valueName, type, data, dataSize);
}

LONG LiveDeleteValue(RegistryBridge& bridge, uint64_t remote, LPCWSTR valueName)
{
    return bridge.DeleteValue(remote, valueName);
}

LONG LiveEnumKey(RegistryBridge& bridge, uint64_t remote, DWORD index, LPWSTR name, LPDWORD nameLength,
                 LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime)
{
    const bool wantClass = keyClass && classLength;
    RegistryBridge::EnumResult found;
    LONG error = bridge.EnumKey(remote, index, *nameLength, wantClass ? *classLength : ~DWORD(0), found);
    if (error == ERROR_SUCCESS &&
        (found.name.size() >= *nameLength || (wantClass && found.keyClass.size() >= *classLength)))
        error = ERROR_MORE_DATA; // a bridge that broke its word
    if (error == ERROR_SUCCESS) {
        std::copy(found.name.begin(), found.name.end(), name);
        name[found.name.size()] = 0;
        if (wantClass) {
            std::copy(found.keyClass.begin(), found.keyClass.end(), keyClass);
            keyClass[found.keyClass.size()] = 0;
            *classLength = found.classLength;
        }
        if (lastWriteTime) {
            lastWriteTime->dwLowDateTime = DWORD(found.lastWriteTime);
            lastWriteTime->dwHighDateTime = DWORD(found.lastWriteTime >> 32);
        }
    }
    // Wine's answer for the length stands, also when it kept it (234).
    if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA)
        *nameLength = found.nameLength;
    return error;
}

LONG LiveDeleteKey(RegistryBridge& bridge, uint64_t remote, HKEY key, const SubKeyPath& subKey)
{
    ClassesRoute classes;
    // The root itself is never routed: deleting it is refused there.
    if (!subKey.elements.empty() && RouteClasses(key, subKey, 0, classes))
        return bridge.DeleteKey(classes.root, classes.path.c_str(), KEY_WOW64_64KEY);
    return bridge.DeleteKey(remote, subKey.text, DefaultView());
}

LONG LiveCloseKey(HKEY key)
{
    RegistryBridge* bridge = BridgeOf(key);
    const LONG result = bridge ? bridge->Close(key->remote) : ERROR_INVALID_HANDLE;
    return result == RegistryBridge::kBridgeLost ? ERROR_INVALID_HANDLE : result;
}

} // namespace posix_registry
