// Win32 calls implemented here: RegOpenKeyExW, RegCreateKeyExW,
// RegQueryValueExW, RegSetValueExW, RegDeleteValueW, RegEnumKeyExW,
// RegDeleteKeyW, RegCloseKey. Knows nothing of utility/ or app/.
//
// A key handle names a hive and the real path of its key; every call finds the
// key afresh in the hive as it is on disk, so a key deleted meanwhile answers
// ERROR_KEY_DELETED. The program is a 32-bit one: its default view of
// HKEY_LOCAL_MACHINE on a win64 prefix is the 32-bit view (Wow6432Node).
#include "RegistryStore.h"
#include "Win32Api.h"

#include <algorithm>
#include <mutex>
#include <set>

using namespace posix_registry;

struct HKEY__ {
    HiveKind hive;
    std::vector<std::u16string> path; // real names from the hive root
    REGSAM access;
    // Its key was deleted through this process: as on Windows, the handle
    // stays on the deleted key, also when a key of that path is made again.
    bool deleted = false;
};

namespace {

std::recursive_mutex g_registryMutex;
std::set<HKEY> g_openKeys;

// Wine takes key names of 256 units and refuses longer ones with 87 (Windows
// documents 255).
const size_t kMaxKeyNameUnits = 256;
const size_t kMaxValueNameUnits = 16383;

std::u16string ToString(LPCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}

// Where a key path starts: a hive and a path below its root.
struct Start {
    HiveKind hive;
    std::vector<std::u16string> path;
    REGSAM access;
    bool predefined;
};

// A change of a hive file. A prefix that a wineserver holds answers as
// before, access denied, until its calls can go through Wine.
LONG Modify(HiveKind kind, const std::function<LONG(Hive&, bool& changed)>& change)
{
    const LONG result = ModifyHive(kind, change);
    return result == kErrorServerHoldsPrefix ? ERROR_ACCESS_DENIED : result;
}

LONG StartOf(HKEY key, Start& start)
{
    // No prefix that Wine would use (HOME unset, a relative WINEPREFIX).
    if (PrefixDirectory().empty())
        return ERROR_BAD_PATHNAME;
    start.path.clear();
    start.predefined = true;
    start.access = KEY_ALL_ACCESS;
    if (key == HKEY_LOCAL_MACHINE) {
        start.hive = HiveKind::Machine;
    } else if (key == HKEY_CURRENT_USER) {
        start.hive = HiveKind::User;
    } else if (key == HKEY_CLASSES_ROOT) {
        start.hive = HiveKind::Machine;
        start.path = {u"Software", u"Classes"};
    } else if (key == HKEY_USERS) {
        return ERROR_SUCCESS; // resolved by the first element of the path
    } else {
        if (!key || !g_openKeys.count(key))
            return ERROR_INVALID_HANDLE;
        if (key->deleted)
            return ERROR_KEY_DELETED;
        start.hive = key->hive;
        start.path = key->path;
        start.access = key->access;
        start.predefined = false;
    }
    return ERROR_SUCCESS;
}

LONG SplitPath(LPCWSTR subKey, std::vector<std::u16string>& elements)
{
    elements.clear();
    const std::u16string text = ToString(subKey);
    if (!text.empty() && text[0] == u'\\')
        return ERROR_BAD_PATHNAME;
    elements = SplitKeyPath(text);
    for (const std::u16string& element : elements)
        if (element.size() > kMaxKeyNameUnits)
            return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

bool Is(const std::u16string& name, const char16_t* folded)
{
    return Fold(name) == folded;
}

// Applies the 32-bit view of a win64 prefix to a path from the root of
// HKEY_LOCAL_MACHINE: Software\X is Software\Wow6432Node\X, and
// Software\Classes\X is Software\Classes\Wow6432Node\X.
void RedirectSoftware(std::vector<std::u16string>& path)
{
    if (path.empty() || !Is(path[0], u"software"))
        return;
    if (path.size() >= 2 && Is(path[1], u"wow6432node"))
        return;
    if (path.size() >= 2 && Is(path[1], u"classes")) {
        // Only these class keys have a 32-bit view of their own (as since
        // Windows 7, and in Wine); the rest of the classes are shared.
        if (path.size() >= 3 && (Is(path[2], u"clsid") || Is(path[2], u"interface") || Is(path[2], u"media type") ||
                                 Is(path[2], u"directshow") || Is(path[2], u"mediafoundation")))
            path.insert(path.begin() + 2, u"Wow6432Node");
        return;
    }
    path.insert(path.begin() + 1, u"Wow6432Node");
}

// The target of a #link key, as a path in the machine hive; false when it is
// not one (links elsewhere are not followed).
bool LinkTarget(const RegKey& link, std::vector<std::u16string>& path)
{
    const RegValue* value = link.FindValue(u"symboliclinkvalue");
    if (!value || value->type != REG_LINK)
        return false;
    std::u16string target;
    for (size_t i = 0; i + 1 < value->data.size(); i += 2)
        target += char16_t(value->data[i] | (value->data[i + 1] << 8));
    const std::vector<std::u16string> elements = SplitKeyPath(target);
    if (elements.size() < 2 || !Is(elements[0], u"registry") || !Is(elements[1], u"machine"))
        return false;
    path.assign(elements.begin() + 2, elements.end());
    return true;
}

// Walks a path from the hive root, following #link keys (in the machine
// hive). With create, missing keys are made and touched, and their parents
// touched too. Returns the key, or null when a key is missing.
RegKey* Walk(Hive& hive, const std::vector<std::u16string>& path, bool create, int depth = 0)
{
    RegKey* key = &hive.Root();
    for (size_t i = 0; i < path.size(); ++i) {
        RegKey* child = key->FindSubkey(Fold(path[i]));
        if (!child) {
            if (!create)
                return nullptr;
            child = key->AddSubkey(path[i]);
            Hive::Touch(*child);
            Hive::Touch(*key);
        }
        std::vector<std::u16string> target;
        if (child->isLink && depth < 8 && LinkTarget(*child, target)) {
            target.insert(target.end(), path.begin() + long(i) + 1, path.end());
            return Walk(hive, target, create, depth + 1);
        }
        key = child;
    }
    return key;
}

// The key at path, following links, in a tree of only the keys on the path
// (Hive::Cover): enough to find a key and its values, without reading the
// whole file. Its subkeys are not all there: see WalkTree.
const RegKey* WalkConst(const Hive& hive, const std::vector<std::u16string>& path, int depth = 0)
{
    const RegKey* key = &hive.Cover(path);
    for (size_t i = 0; i < path.size(); ++i) {
        const RegKey* child = key->FindSubkey(Fold(path[i]));
        if (!child)
            return nullptr;
        std::vector<std::u16string> target;
        if (child->isLink && depth < 8 && LinkTarget(*child, target)) {
            target.insert(target.end(), path.begin() + long(i) + 1, path.end());
            return WalkConst(hive, target, depth + 1);
        }
        key = child;
    }
    return key;
}

// The key at path with all its subkeys, in the hive's whole tree.
const RegKey* WalkTree(const Hive& hive, const std::vector<std::u16string>& path)
{
    return Walk(const_cast<Hive&>(hive), path, false);
}

// The full path of subKey below key, in the hive and view it lands in.
LONG Resolve(HKEY key, LPCWSTR subKey, REGSAM access, Start& start)
{
    if (LONG error = StartOf(key, start))
        return error;
    std::vector<std::u16string> elements;
    if (LONG error = SplitPath(subKey, elements))
        return error;
    if (key == HKEY_USERS) {
        if (elements.empty())
            return ERROR_ACCESS_DENIED; // the users' root holds no values of its own
        if (Is(elements[0], u".default"))
            start.hive = HiveKind::UserDefault;
        else if (Is(elements[0], u"s-1-5-21-0-0-0-1000"))
            start.hive = HiveKind::User;
        else
            return ERROR_FILE_NOT_FOUND;
        elements.erase(elements.begin());
    }
    start.path.insert(start.path.end(), elements.begin(), elements.end());
    // Only paths from the predefined machine roots are redirected; a path
    // relative to an open key is taken as it is.
    const bool wow32 = start.predefined && start.hive == HiveKind::Machine &&
                       !(access & KEY_WOW64_64KEY) && ReadHive(HiveKind::Machine)->Arch() != "win32";
    if (wow32)
        RedirectSoftware(start.path);
    return ERROR_SUCCESS;
}

HKEY NewHandle(HiveKind hive, const RegKey& key, REGSAM access)
{
    HKEY handle = new HKEY__{hive, key.Path(), access};
    g_openKeys.insert(handle);
    return handle;
}

// The key of an open handle as the hive holds it now.
LONG FindOpenKey(HKEY key, REGSAM needed, Start& start)
{
    if (LONG error = StartOf(key, start))
        return error;
    if (key == HKEY_USERS)
        return ERROR_ACCESS_DENIED;
    if ((start.access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    if (start.predefined && start.hive == HiveKind::Machine && !start.path.empty()) {
        // HKEY_CLASSES_ROOT in the default (32-bit) view.
        if (ReadHive(HiveKind::Machine)->Arch() != "win32")
            RedirectSoftware(start.path);
    }
    return ERROR_SUCCESS;
}

LONG OpenOrCreate(HKEY key, LPCWSTR subKey, REGSAM access, bool create, PHKEY result,
                  LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    Start start;
    if (LONG error = Resolve(key, subKey, access, start))
        return error;
    std::shared_ptr<const Hive> hive = ReadHive(start.hive);
    if (!start.predefined && !WalkConst(*hive, key->path))
        return ERROR_KEY_DELETED;
    if (const RegKey* found = WalkConst(*hive, start.path)) {
        *result = NewHandle(start.hive, *found, access);
        if (disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    }
    if (!create)
        return ERROR_FILE_NOT_FOUND;
    HKEY made = nullptr;
    const LONG error = Modify(start.hive, [&](Hive& fresh, bool& changed) -> LONG {
        RegKey* created = Walk(fresh, start.path, true);
        changed = true;
        made = NewHandle(start.hive, *created, access);
        return ERROR_SUCCESS;
    });
    if (error) {
        if (made) {
            g_openKeys.erase(made);
            delete made;
        }
        return error;
    }
    *result = made;
    if (disposition)
        *disposition = REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
}

} // namespace

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM access, PHKEY result)
{
    if (result)
        *result = nullptr;
    return OpenOrCreate(key, subKey, access, false, result, nullptr);
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*keyClass*/,
                     DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* /*security*/,
                     PHKEY result, LPDWORD disposition)
{
    if (result)
        *result = nullptr;
    // Volatile keys are never saved; this store has only saved ones.
    if (options & REG_OPTION_VOLATILE)
        return ERROR_NOT_SUPPORTED;
    return OpenOrCreate(key, subKey, access, true, result, disposition);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD /*reserved*/, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize)
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    if (data && !dataSize)
        return ERROR_INVALID_PARAMETER;
    Start start;
    if (LONG error = FindOpenKey(key, KEY_QUERY_VALUE, start))
        return error;
    std::shared_ptr<const Hive> hive = ReadHive(start.hive);
    const RegKey* found = WalkConst(*hive, start.path);
    if (!found)
        return start.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    const RegValue* value = found->FindValue(Fold(ToString(valueName)));
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = value->type;
    const DWORD size = DWORD(value->data.size());
    if (data) {
        if (*dataSize < size) {
            *dataSize = size;
            return ERROR_MORE_DATA;
        }
        if (size)
            std::copy(value->data.begin(), value->data.end(), data);
    }
    if (dataSize)
        *dataSize = size;
    return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD dataSize)
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    const std::u16string name = ToString(valueName);
    if (name.size() > kMaxValueNameUnits)
        return ERROR_INVALID_PARAMETER;
    if (!data && dataSize)
        return 998; // ERROR_NOACCESS
    Start start;
    if (LONG error = FindOpenKey(key, KEY_SET_VALUE, start))
        return error;
    std::vector<BYTE> bytes(data, data + dataSize);
    return Modify(start.hive, [&](Hive& hive, bool& changed) -> LONG {
        RegKey* found = Walk(hive, start.path, false);
        if (!found)
            return start.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        if (found->isLink)
            return ERROR_ACCESS_DENIED;
        found->SetValue(name, type, std::move(bytes));
        Hive::Touch(*found);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    Start start;
    if (LONG error = FindOpenKey(key, KEY_SET_VALUE, start))
        return error;
    const std::u16string folded = Fold(ToString(valueName));
    // A missing value is answered without a write.
    std::shared_ptr<const Hive> current = ReadHive(start.hive);
    const RegKey* now = WalkConst(*current, start.path);
    if (!now)
        return start.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    if (!now->FindValue(folded))
        return ERROR_FILE_NOT_FOUND;
    return Modify(start.hive, [&](Hive& hive, bool& changed) -> LONG {
        RegKey* found = Walk(hive, start.path, false);
        if (!found)
            return start.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        if (!found->DeleteValue(folded))
            return ERROR_FILE_NOT_FOUND;
        Hive::Touch(*found);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD /*reserved*/,
                   LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime)
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    if (!name || !nameLength)
        return ERROR_INVALID_PARAMETER;
    Start start;
    if (LONG error = FindOpenKey(key, KEY_ENUMERATE_SUB_KEYS, start))
        return error;
    std::shared_ptr<const Hive> hive = ReadHive(start.hive);
    const RegKey* found = WalkTree(*hive, start.path);
    if (!found)
        return start.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    if (index >= found->subkeys.size())
        return ERROR_NO_MORE_ITEMS;
    const RegKey& child = *found->subkeys[index];
    // Too small a buffer leaves the length as it was, as Wine does.
    if (child.name.size() + 1 > *nameLength)
        return ERROR_MORE_DATA;
    std::copy(child.name.begin(), child.name.end(), name);
    name[child.name.size()] = 0;
    *nameLength = DWORD(child.name.size());
    if (keyClass && classLength) {
        if (child.keyClass.size() + 1 > *classLength)
            return ERROR_MORE_DATA;
        std::copy(child.keyClass.begin(), child.keyClass.end(), keyClass);
        keyClass[child.keyClass.size()] = 0;
        *classLength = DWORD(child.keyClass.size());
    }
    if (lastWriteTime) {
        lastWriteTime->dwLowDateTime = DWORD(child.filetime);
        lastWriteTime->dwHighDateTime = DWORD(child.filetime >> 32);
    }
    return ERROR_SUCCESS;
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    Start start;
    // The default view: for this 32-bit program, the 32-bit one.
    if (LONG error = Resolve(key, subKey, 0, start))
        return error;
    if (start.path.empty())
        return ERROR_ACCESS_DENIED; // a hive's root is never deleted
    std::shared_ptr<const Hive> current = ReadHive(start.hive);
    if (!start.predefined && !WalkConst(*current, key->path))
        return ERROR_KEY_DELETED;
    const RegKey* now = WalkTree(*current, start.path);
    if (!now)
        return ERROR_FILE_NOT_FOUND;
    if (!now->subkeys.empty())
        return ERROR_ACCESS_DENIED;
    std::vector<std::u16string> deletedPath;
    const LONG result = Modify(start.hive, [&](Hive& hive, bool& changed) -> LONG {
        RegKey* found = Walk(hive, start.path, false);
        if (!found)
            return ERROR_FILE_NOT_FOUND;
        if (!found->subkeys.empty() || !found->parent)
            return ERROR_ACCESS_DENIED;
        deletedPath = found->Path();
        RegKey* parent = found->parent;
        parent->RemoveSubkey(found);
        Hive::Touch(*parent);
        changed = true;
        return ERROR_SUCCESS;
    });
    if (result == ERROR_SUCCESS) {
        // The open handles of the deleted key (a key without subkeys: only
        // its own) now stand on a deleted key.
        for (HKEY open : g_openKeys)
            if (open->hive == start.hive && open->path.size() == deletedPath.size() &&
                std::equal(open->path.begin(), open->path.end(), deletedPath.begin(),
                           [](const std::u16string& a, const std::u16string& b) { return Fold(a) == Fold(b); }))
                open->deleted = true;
    }
    return result;
}

LONG RegCloseKey(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT ||
        key == HKEY_USERS)
        return ERROR_SUCCESS;
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    if (!key || !g_openKeys.erase(key))
        return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}
