// The table of open key handles (RegistryHandles.h).
#include "RegistryHandles.h"

#include <algorithm>
#include <set>

namespace posix_registry {

namespace {

// Holds the handles given out and not yet released. Nothing here locks it, so callers must keep
// calls from overlapping.
std::set<HKEY> g_openKeys;

HKEY Enter(HKEY handle)
{
    g_openKeys.insert(handle);
    return handle;
}

// The generic rights and MAXIMUM_ALLOWED, which the layer's header need not
// name: their values are Windows'.
const REGSAM kGenericRead = 0x80000000u;
const REGSAM kGenericWrite = 0x40000000u;
const REGSAM kGenericExecute = 0x20000000u;
const REGSAM kGenericAll = 0x10000000u;
const REGSAM kMaximumAllowed = 0x02000000u;
// What a key's generic rights stand for (Windows' and Wine's mapping):
// execute is the same as read for a key.
const REGSAM kKeyExecute = KEY_READ;

} // namespace

REGSAM GrantedAccess(REGSAM asked)
{
    // The generic bits are taken out and replaced by the key rights they map to; other bits pass
    // through as asked. 0x80000000 alone becomes KEY_READ.
    REGSAM granted = asked & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | kMaximumAllowed);
    if (asked & kGenericRead)
        granted |= KEY_READ;
    if (asked & kGenericWrite)
        granted |= KEY_WRITE;
    if (asked & kGenericExecute)
        granted |= kKeyExecute;
    if (asked & (kGenericAll | kMaximumAllowed))
        granted |= KEY_ALL_ACCESS;
    return granted;
}

bool IsPredefined(HKEY key)
{
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT || key == HKEY_USERS;
}

uint64_t PredefinedNumber(HKEY key)
{
    // Keeping 32 bits makes a sign-extended 0xFFFFFFFF80000002 and a plain 0x80000002 the same
    // number.
    return uint32_t(reinterpret_cast<uintptr_t>(key));
}

bool IsOpenHandle(HKEY key)
{
    // Looks the pointer up without following it, so a released handle can be asked about.
    return key && g_openKeys.count(key);
}

bool IsUsersRoot(HKEY key)
{
    // Predefined keys are constants, not objects, so membership is checked before key is followed.
    return key == HKEY_USERS || (IsOpenHandle(key) && key->usersRoot);
}

bool IsLive(HKEY key)
{
    return !IsPredefined(key) && IsOpenHandle(key) && key->live;
}

HKEY NewFileHandle(HiveKind hive, const KeyPath& path, REGSAM access)
{
    return Enter(new HKEY__{hive, path, GrantedAccess(access)});
}

HKEY NewUsersRootHandle(REGSAM access)
{
    HKEY handle = new HKEY__{HiveKind::User, {}, GrantedAccess(access)};
    handle->usersRoot = true;
    return Enter(handle);
}

HKEY NewLiveHandle(uint64_t remote, REGSAM access, uint64_t bridge)
{
    // Unlike the file handles, a live one keeps access exactly as asked, generic bits included.
    HKEY handle = new HKEY__{HiveKind::Machine, {}, access};
    handle->live = true;
    handle->remote = remote;
    handle->bridge = bridge;
    return Enter(handle);
}

std::unique_ptr<HKEY__> ReleaseHandle(HKEY key)
{
    // A null, unknown or already released handle gives null; otherwise ownership passes to the
    // caller.
    if (!key || !g_openKeys.erase(key))
        return nullptr;
    return std::unique_ptr<HKEY__>(key);
}

void MarkHandlesDeleted(HiveKind hive, const KeyPath& deletedPath)
{
    // Live handles carry a placeholder hive and path, so they are skipped. The size test must come
    // before std::equal, which assumes deletedPath is as long. Handles to subkeys are not marked,
    // and marked ones still have to be released.
    for (HKEY open : g_openKeys)
        if (!open->live && open->hive == hive && open->path.size() == deletedPath.size() &&
            std::equal(open->path.begin(), open->path.end(), deletedPath.begin(),
                       [](const std::u16string& a, const std::u16string& b) { return Fold(a) == Fold(b); }))
            open->deleted = true;
}

} // namespace posix_registry
