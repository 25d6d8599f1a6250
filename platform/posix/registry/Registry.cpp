// Win32 calls implemented here: RegOpenKeyExW, RegCreateKeyExW,
// RegQueryValueExW, RegSetValueExW, RegDeleteValueW, RegEnumKeyExW,
// RegDeleteKeyW, RegCloseKey. Knows nothing of utility/ or app/.
//
// Two backends answer the calls. While no wineserver holds the prefix, the
// file store: a key handle names a hive and the real path of its key, and
// every call finds the key afresh in the hive as it is on disk, so a key
// deleted meanwhile answers ERROR_KEY_DELETED. While a server holds it, the
// files are not the registry (the server keeps it in memory and saves over
// them), so the calls go to the live bridge, Wine's own advapi32 in a
// program of ours run under wine (RegistryBridge.h), started at the first
// call that finds the server and kept for the process.
//
// A handle stays on the backend that opened it. A bridge handle dies with
// its bridge (ERROR_INVALID_HANDLE); a file handle is a path, so while a
// server runs its calls are redone on the bridge by that path. When the
// bridge cannot be started, every call answers ERROR_SERVICE_NOT_ACTIVE and
// nothing reaches the files.
//
// The program is a 32-bit one: its default view of HKEY_LOCAL_MACHINE on a
// win64 prefix is the 32-bit view (Wow6432Node); the 64-bit bridge is given
// that view explicitly (KEY_WOW64_32KEY).
#include "RegistryBridge.h"
#include "RegistryStore.h"
#include "platform/posix/Win32Api.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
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
    // A handle of the live bridge: its number there, and which bridge.
    bool live = false;
    uint64_t remote = 0;
    uint64_t bridge = 0;
    // A handle of HKEY_USERS itself (opened with an empty path).
    bool usersRoot = false;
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

bool IsUsersRoot(HKEY key)
{
    return key == HKEY_USERS || (key && g_openKeys.count(key) && key->usersRoot);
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
    } else if (IsUsersRoot(key)) {
        start.hive = HiveKind::User;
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

// Wine's own rule for the 32-bit view, which it follows in the user's hive
// too: from the second element on, where the key reached so far has a
// Wow6432Node child, the path goes into it, once; and a path that ends on
// such a key without having been redirected ends in its Wow6432Node. A path
// that names a Wow6432Node itself is not redirected.
void RedirectWhereANodeIs(const Hive& hive, std::vector<std::u16string>& path)
{
    // Most user hives have no such key at all: then the whole tree is not
    // needed to know it.
    if (!hive.TreeBuilt() && !hive.MayNameKey(u"wow6432node"))
        return;
    const RegKey* key = &hive.Root();
    for (size_t i = 0; key && i <= path.size(); ++i) {
        if (i < path.size() && Is(path[i], u"wow6432node"))
            return;
        if (i >= 1 && key->FindSubkey(u"wow6432node")) {
            path.insert(path.begin() + long(i), u"Wow6432Node");
            return;
        }
        if (i < path.size())
            key = key->FindSubkey(Fold(path[i]));
    }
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
    if (IsUsersRoot(key)) {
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
    const size_t given = start.path.size();
    start.path.insert(start.path.end(), elements.begin(), elements.end());
    // Only paths from the predefined roots are redirected; a path relative
    // to an open key is taken as it is.
    const bool wow32 = start.predefined && !(access & KEY_WOW64_64KEY) &&
                       ReadHive(HiveKind::Machine)->Arch() != "win32";
    if (wow32 && start.hive == HiveKind::Machine)
        RedirectSoftware(start.path);
    else if (wow32 && start.hive == HiveKind::User && given == 0)
        RedirectWhereANodeIs(*ReadHive(HiveKind::User), start.path);
    return ERROR_SUCCESS;
}

// Volatile keys (REG_OPTION_VOLATILE): Wine keeps them in its server's
// memory and never saves them; the file store keeps them in this process, in
// a tree per prefix and hive that mirrors their paths (their ancestors from
// the file are names only there), and they end with the process.
struct VolatileTree {
    std::unique_ptr<Hive> tree;
    std::set<const RegKey*> keys; // the volatile keys of the tree
};
std::map<std::pair<std::string, int>, VolatileTree> g_volatile;

VolatileTree& VolatileOf(HiveKind kind)
{
    VolatileTree& volatiles = g_volatile[{PrefixDirectory(), int(kind)}];
    if (!volatiles.tree)
        volatiles.tree.reset(new Hive(kind));
    return volatiles;
}

// The volatile key at path, or null.
RegKey* FindVolatile(HiveKind kind, const std::vector<std::u16string>& path)
{
    auto it = g_volatile.find({PrefixDirectory(), int(kind)});
    if (it == g_volatile.end())
        return nullptr;
    RegKey* key = &it->second.tree->Root();
    for (const std::u16string& element : path)
        if (!(key = key->FindSubkey(Fold(element))))
            return nullptr;
    return it->second.keys.count(key) ? key : nullptr;
}

// The key at path: the file's, else a volatile one of this process.
// With wholeTree, the file's key comes with all its subkeys (for
// enumerating them); else only its values are sure to be there.
const RegKey* FindKey(HiveKind kind, const Hive& hive, const std::vector<std::u16string>& path,
                      bool wholeTree = false)
{
    if (const RegKey* found = wholeTree ? WalkTree(hive, path) : WalkConst(hive, path))
        return found;
    return FindVolatile(kind, path);
}

// The volatile keys directly below a key of the file.
std::vector<const RegKey*> VolatileChildren(HiveKind kind, const std::vector<std::u16string>& path)
{
    std::vector<const RegKey*> children;
    auto it = g_volatile.find({PrefixDirectory(), int(kind)});
    if (it == g_volatile.end())
        return children;
    const RegKey* key = &it->second.tree->Root();
    for (const std::u16string& element : path)
        if (!(key = key->FindSubkey(Fold(element))))
            return children;
    for (const std::unique_ptr<RegKey>& child : key->subkeys)
        if (it->second.keys.count(child.get()))
            children.push_back(child.get());
    return children;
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
    if (IsUsersRoot(key))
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

LONG FileOpenOrCreate(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, bool create, PHKEY result,
                      LPDWORD disposition)
{
    const std::u16string text = ToString(subKey);
    const bool relative = text.empty() || text[0] != u'\\';
    const std::vector<std::u16string> elements = SplitKeyPath(text);
    if (IsUsersRoot(key) && relative && elements.empty()) {
        // HKEY_USERS itself, as Wine gives it.
        HKEY handle = new HKEY__{HiveKind::User, {}, access};
        handle->usersRoot = true;
        g_openKeys.insert(handle);
        *result = handle;
        return ERROR_SUCCESS;
    }
    if (create && relative) {
        // A name too long stops the create there, as in Wine: the keys
        // before it are made.
        const auto tooLong = std::find_if(elements.begin(), elements.end(), [](const std::u16string& element) {
            return element.size() > kMaxKeyNameUnits;
        });
        if (tooLong != elements.end()) {
            if (tooLong == elements.begin())
                return ERROR_INVALID_PARAMETER;
            std::u16string before;
            for (auto element = elements.begin(); element != tooLong; ++element)
                before += (before.empty() ? u"" : u"\\") + *element;
            HKEY made = nullptr;
            if (LONG error = FileOpenOrCreate(key, before.c_str(), options, access, true, &made, nullptr))
                return error;
            g_openKeys.erase(made);
            delete made;
            return ERROR_INVALID_PARAMETER;
        }
    }
    Start start;
    if (LONG error = Resolve(key, subKey, access, start))
        return error;
    std::shared_ptr<const Hive> hive = ReadHive(start.hive);
    if (!start.predefined && !FindKey(start.hive, *hive, key->path))
        return ERROR_KEY_DELETED;
    if (const RegKey* found = FindKey(start.hive, *hive, start.path)) {
        *result = NewHandle(start.hive, *found, access);
        if (disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    }
    if (!create)
        return ERROR_FILE_NOT_FOUND;
    // The deepest key of the path that exists, in the file or volatile.
    size_t existing = start.path.size();
    std::vector<std::u16string> ancestor = start.path;
    while (existing > 0) {
        ancestor.resize(existing);
        if (FindKey(start.hive, *hive, ancestor))
            break;
        --existing;
    }
    const bool belowVolatile = existing > 0 && !WalkConst(*hive, ancestor);
    if (options & REG_OPTION_VOLATILE) {
        // Made in this process only; the keys it lacks on the way too.
        VolatileTree& volatiles = VolatileOf(start.hive);
        RegKey* node = &volatiles.tree->Root();
        for (size_t i = 0; i < start.path.size(); ++i) {
            node = node->AddSubkey(start.path[i]);
            if (i >= existing)
                volatiles.keys.insert(node);
        }
        *result = NewHandle(start.hive, *node, access);
        if (disposition)
            *disposition = REG_CREATED_NEW_KEY;
        return ERROR_SUCCESS;
    }
    if (belowVolatile)
        return ERROR_CHILD_MUST_BE_VOLATILE;
    HKEY made = nullptr;
    const LONG error = ModifyHive(start.hive, [&](Hive& fresh, bool& changed) -> LONG {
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

LONG FileQueryValue(HKEY key, LPCWSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    Start start;
    if (LONG error = FindOpenKey(key, KEY_QUERY_VALUE, start))
        return error;
    std::shared_ptr<const Hive> hive = ReadHive(start.hive);
    const RegKey* found = FindKey(start.hive, *hive, start.path);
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

LONG FileSetValue(HKEY key, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD dataSize)
{
    const std::u16string name = ToString(valueName);
    Start start;
    if (LONG error = FindOpenKey(key, KEY_SET_VALUE, start))
        return error;
    std::vector<BYTE> bytes(data, data + dataSize);
    if (!WalkConst(*ReadHive(start.hive), start.path)) {
        if (RegKey* passing = FindVolatile(start.hive, start.path)) {
            passing->SetValue(name, type, std::move(bytes));
            return ERROR_SUCCESS;
        }
    }
    return ModifyHive(start.hive, [&](Hive& hive, bool& changed) -> LONG {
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

LONG FileDeleteValue(HKEY key, LPCWSTR valueName)
{
    Start start;
    if (LONG error = FindOpenKey(key, KEY_SET_VALUE, start))
        return error;
    const std::u16string folded = Fold(ToString(valueName));
    // A missing value is answered without a write.
    std::shared_ptr<const Hive> current = ReadHive(start.hive);
    const RegKey* now = WalkConst(*current, start.path);
    if (!now) {
        RegKey* passing = FindVolatile(start.hive, start.path);
        if (!passing)
            return start.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        return passing->DeleteValue(folded) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    if (!now->FindValue(folded))
        return ERROR_FILE_NOT_FOUND;
    return ModifyHive(start.hive, [&](Hive& hive, bool& changed) -> LONG {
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

LONG FileEnumKey(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPWSTR keyClass,
                 LPDWORD classLength, PFILETIME lastWriteTime)
{
    Start start;
    if (LONG error = FindOpenKey(key, KEY_ENUMERATE_SUB_KEYS, start))
        return error;
    std::shared_ptr<const Hive> hive = ReadHive(start.hive);
    const RegKey* found = FindKey(start.hive, *hive, start.path, true);
    if (!found)
        return start.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    std::vector<const RegKey*> children;
    for (const std::unique_ptr<RegKey>& child : found->subkeys)
        children.push_back(child.get());
    if (WalkConst(*hive, start.path))
        for (const RegKey* passing : VolatileChildren(start.hive, start.path))
            if (!found->FindSubkey(passing->folded))
                children.push_back(passing);
    if (index >= children.size())
        return ERROR_NO_MORE_ITEMS;
    const RegKey& child = *children[index];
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

// The open handles of a deleted key (a key without subkeys: only its own)
// now stand on a deleted key.
void MarkHandlesDeleted(HiveKind hive, const std::vector<std::u16string>& deletedPath)
{
    for (HKEY open : g_openKeys)
        if (!open->live && open->hive == hive && open->path.size() == deletedPath.size() &&
            std::equal(open->path.begin(), open->path.end(), deletedPath.begin(),
                       [](const std::u16string& a, const std::u16string& b) { return Fold(a) == Fold(b); }))
            open->deleted = true;
}

LONG FileDeleteKey(HKEY key, LPCWSTR subKey)
{
    Start start;
    // The default view: for this 32-bit program, the 32-bit one.
    if (LONG error = Resolve(key, subKey, 0, start))
        return error;
    if (start.path.empty())
        return ERROR_ACCESS_DENIED; // a hive's root is never deleted
    std::shared_ptr<const Hive> current = ReadHive(start.hive);
    if (!start.predefined && !FindKey(start.hive, *current, key->path))
        return ERROR_KEY_DELETED;
    const RegKey* now = WalkTree(*current, start.path);
    RegKey* passing = now ? nullptr : FindVolatile(start.hive, start.path);
    if (!now && !passing)
        return ERROR_FILE_NOT_FOUND;
    if (!(now ? now : passing)->subkeys.empty() || (now && !VolatileChildren(start.hive, start.path).empty()))
        return ERROR_ACCESS_DENIED;
    // Let go of the parse, so that the edit changes it in place instead of
    // reading the file again: each key of a tree deletion is its own write.
    now = nullptr;
    current.reset();
    std::vector<std::u16string> deletedPath;
    const LONG result = passing ? ERROR_SUCCESS : ModifyHive(start.hive, [&](Hive& hive, bool& changed) -> LONG {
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
    if (passing) {
        deletedPath = passing->Path();
        VolatileOf(start.hive).keys.erase(passing);
        passing->parent->RemoveSubkey(passing);
    }
    if (result != ERROR_SUCCESS)
        return result;
    MarkHandlesDeleted(start.hive, deletedPath);
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// The live bridge.

std::unique_ptr<RegistryBridge> g_bridge;
uint64_t g_bridgeNumber = 0; // which bridge g_bridge is; a new one each start
bool g_bridgeWin32 = false;  // it serves a win32 prefix (the 32-bit bridge)

struct SlowFailure {
    std::string prefix;
    std::chrono::steady_clock::time_point when;
};
SlowFailure g_slowFailure;
const auto kSlowFailureMemory = std::chrono::seconds(5);

bool IsPredefined(HKEY key)
{
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT || key == HKEY_USERS;
}

uint64_t PredefinedNumber(HKEY key)
{
    return uint32_t(reinterpret_cast<uintptr_t>(key));
}

// The bridge that serves the calls now. Null with 0 when no server holds the
// prefix (the file store serves); null with ERROR_SERVICE_NOT_ACTIVE when one
// holds it and no bridge could be started.
RegistryBridge* CurrentBridge(LONG& error)
{
    error = ERROR_SUCCESS;
    const std::string prefix = PrefixDirectory();
    // A bridge of another prefix, a dead one, or one a forked parent started
    // (its pipes are the parent's) is let go; its handles die with it.
    if (g_bridge && (!g_bridge->OwnedByThisProcess() || g_bridge->Prefix() != prefix || !g_bridge->Alive()))
        g_bridge.reset();
    if (g_bridge)
        return g_bridge.get();
    if (!WineServerRunning(prefix))
        return nullptr;
    // A start that failed slowly (a wine that could not reach the server
    // retries for about 10 s) is not tried again at once: the next calls of
    // the same moment (one Load makes several) answer without the wait.
    const auto now = std::chrono::steady_clock::now();
    if (g_slowFailure.prefix == prefix && now - g_slowFailure.when < kSlowFailureMemory) {
        error = ERROR_SERVICE_NOT_ACTIVE;
        return nullptr;
    }
    std::shared_ptr<const Hive> machine = ReadHive(HiveKind::Machine);
    g_bridgeWin32 = machine->IsValid() && machine->Arch() == "win32";
    g_bridge = RegistryBridge::Start(prefix, g_bridgeWin32);
    ++g_bridgeNumber;
    if (!g_bridge) {
        const auto failed = std::chrono::steady_clock::now();
        if (failed - now > std::chrono::seconds(1))
            g_slowFailure = {prefix, failed};
        error = ERROR_SERVICE_NOT_ACTIVE;
        return nullptr;
    }
    return g_bridge.get();
}

// The bridge of a live handle, while it lives.
RegistryBridge* BridgeOf(HKEY key)
{
    if (!g_bridge || key->bridge != g_bridgeNumber || !g_bridge->OwnedByThisProcess() || !g_bridge->Alive())
        return nullptr;
    return g_bridge.get();
}

// The view this 32-bit program gets by default, given to the 64-bit bridge
// explicitly; on a win32 prefix there is one view and no flag.
REGSAM RemoteAccess(REGSAM access)
{
    if (!g_bridgeWin32 && !(access & (KEY_WOW64_32KEY | KEY_WOW64_64KEY)))
        access |= KEY_WOW64_32KEY;
    return access;
}

REGSAM DefaultView()
{
    return g_bridgeWin32 ? 0 : KEY_WOW64_32KEY;
}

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
        if (opened && bridge->Alive())
            bridge->Close(key);
    }
};

// Opens the key of a file handle in the bridge. Its path is real (the view
// was applied when it was opened), so no view applies again.
LONG OpenByPath(RegistryBridge& bridge, HKEY key, RemoteKey& remote)
{
    if (key->deleted)
        return ERROR_KEY_DELETED;
    HKEY root = HKEY_LOCAL_MACHINE;
    std::u16string path;
    if (key->usersRoot) {
        root = HKEY_USERS;
    } else if (key->hive == HiveKind::User) {
        root = HKEY_CURRENT_USER;
    } else if (key->hive == HiveKind::UserDefault) {
        root = HKEY_USERS;
        path = u".Default";
    }
    for (const std::u16string& element : key->path)
        path += (path.empty() ? u"" : u"\\") + element;
    REGSAM access = key->access & ~REGSAM(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (!g_bridgeWin32)
        access |= KEY_WOW64_64KEY;
    DWORD disposition = 0;
    const LONG result = bridge.Open(PredefinedNumber(root), path.c_str(), 0, access, false, remote.key, disposition);
    if (result == ERROR_FILE_NOT_FOUND)
        return ERROR_KEY_DELETED; // the handle's key is gone
    if (result == ERROR_SUCCESS) {
        remote.bridge = &bridge;
        remote.opened = true;
    }
    return result;
}

// Where a call on key goes: files set when the file store serves it, else
// remote is the key in the bridge.
LONG Target(HKEY key, RemoteKey& remote, bool& files)
{
    files = false;
    if (!key || (!IsPredefined(key) && !g_openKeys.count(key)))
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

bool IsLive(HKEY key)
{
    return key && !IsPredefined(key) && g_openKeys.count(key) && key->live;
}

// Runs a call on whichever backend serves key, again when the ground moved
// under it: a server that took the prefix during a file write (nothing was
// written; the bridge takes over), or a bridge that died during a call on a
// root or a file handle (the next attempt starts another or finds the files
// free). A live handle's bridge that died answers ERROR_INVALID_HANDLE.
template <class FileCall, class LiveCall>
LONG Dispatch(HKEY key, FileCall fileCall, LiveCall liveCall)
{
    const bool live = IsLive(key);
    for (int attempt = 0; attempt < 3; ++attempt) {
        RemoteKey remote;
        bool files = false;
        if (LONG error = Target(key, remote, files))
            return error;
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

HKEY NewLiveHandle(uint64_t remote, REGSAM access)
{
    HKEY handle = new HKEY__{HiveKind::Machine, {}, access};
    handle->live = true;
    handle->remote = remote;
    handle->bridge = g_bridgeNumber;
    g_openKeys.insert(handle);
    return handle;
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

bool RouteClasses(HKEY key, LPCWSTR subKey, REGSAM access, ClassesRoute& route)
{
    if (key != HKEY_CLASSES_ROOT || g_bridgeWin32 || (access & KEY_WOW64_64KEY))
        return false;
    const std::u16string text = ToString(subKey);
    if (!text.empty() && text[0] == u'\\')
        return false; // answered by Wine as it is (161)
    std::vector<std::u16string> path = {u"Software", u"Classes"};
    for (std::u16string& element : SplitKeyPath(text))
        path.push_back(std::move(element));
    RedirectSoftware(path);
    route.root = PredefinedNumber(HKEY_LOCAL_MACHINE);
    route.path.clear();
    for (const std::u16string& element : path)
        route.path += (route.path.empty() ? u"" : u"\\") + element;
    route.access = (access & ~REGSAM(KEY_WOW64_32KEY)) | KEY_WOW64_64KEY;
    return true;
}

LONG OpenOrCreate(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, bool create, PHKEY result,
                  LPDWORD disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    return Dispatch(
        key, [&] { return FileOpenOrCreate(key, subKey, options, access, create, result, disposition); },
        [&](RegistryBridge& bridge, uint64_t parent) {
            uint64_t made = 0;
            DWORD how = 0;
            ClassesRoute classes;
            const LONG error =
                RouteClasses(key, subKey, access, classes)
                    ? bridge.Open(classes.root, classes.path.c_str(), options, classes.access, create, made, how)
                    : bridge.Open(parent, subKey, options, RemoteAccess(access), create, made, how);
            if (error == ERROR_SUCCESS) {
                *result = NewLiveHandle(made, access);
                if (disposition && create)
                    *disposition = how;
            }
            return error;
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
    return Dispatch(
        key, [&] { return FileQueryValue(key, valueName, type, data, dataSize); },
        [&](RegistryBridge& bridge, uint64_t remote) {
            DWORD valueType = 0, size = 0;
            std::vector<BYTE> bytes;
            const LONG error = bridge.Query(remote, valueName, data != nullptr, data ? *dataSize : 0, valueType, size,
                                            bytes);
            if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
                if (type)
                    *type = valueType;
                if (error == ERROR_SUCCESS && data)
                    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), *dataSize), data);
                if (dataSize)
                    *dataSize = size;
            }
            return error;
        });
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD dataSize)
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    if (ToString(valueName).size() > kMaxValueNameUnits)
        return ERROR_INVALID_PARAMETER;
    if (!data && dataSize)
        return 998; // ERROR_NOACCESS
    dataSize = CountedTextSize(type, data, dataSize);
    return Dispatch(
        key, [&] { return FileSetValue(key, valueName, type, data, dataSize); },
        [&](RegistryBridge& bridge, uint64_t remote) { return bridge.Set(remote, valueName, type, data, dataSize); });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    return Dispatch(
        key, [&] { return FileDeleteValue(key, valueName); },
        [&](RegistryBridge& bridge, uint64_t remote) { return bridge.DeleteValue(remote, valueName); });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD /*reserved*/,
                   LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime)
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    if (!name || !nameLength)
        return ERROR_INVALID_PARAMETER;
    const bool wantClass = keyClass && classLength;
    return Dispatch(
        key, [&] { return FileEnumKey(key, index, name, nameLength, keyClass, classLength, lastWriteTime); },
        [&](RegistryBridge& bridge, uint64_t remote) {
            RegistryBridge::EnumResult found;
            LONG error = bridge.EnumKey(remote, index, *nameLength, wantClass ? *classLength : ~DWORD(0), found);
            if (error == ERROR_SUCCESS && (found.name.size() >= *nameLength ||
                                           (wantClass && found.keyClass.size() >= *classLength)))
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
        });
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return Dispatch(
        key, [&] { return FileDeleteKey(key, subKey); },
        [&](RegistryBridge& bridge, uint64_t remote) {
            ClassesRoute classes;
            // The root itself is never routed: deleting it is refused there.
            if (!SplitKeyPath(ToString(subKey)).empty() && RouteClasses(key, subKey, 0, classes))
                return bridge.DeleteKey(classes.root, classes.path.c_str(), KEY_WOW64_64KEY);
            return bridge.DeleteKey(remote, subKey, DefaultView());
        });
}

LONG RegCloseKey(HKEY key)
{
    if (IsPredefined(key))
        return ERROR_SUCCESS;
    std::lock_guard<std::recursive_mutex> lock(g_registryMutex);
    if (!key || !g_openKeys.erase(key))
        return ERROR_INVALID_HANDLE;
    LONG result = ERROR_SUCCESS;
    if (key->live) {
        RegistryBridge* bridge = BridgeOf(key);
        result = bridge ? bridge->Close(key->remote) : ERROR_INVALID_HANDLE;
        if (result == RegistryBridge::kBridgeLost)
            result = ERROR_INVALID_HANDLE;
    }
    delete key;
    return result;
}
