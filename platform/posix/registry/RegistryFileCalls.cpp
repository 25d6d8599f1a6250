// The file store's bodies of the registry calls (RegistryFileCalls.h).
#include "RegistryFileCalls.h"
#include "RegistryHandles.h"
#include "HiveEdit.h"
#include "HiveRead.h"
#include "PrefixLocation.h"
#include "RegistryFile.h"
#include "RegistryFileWriter.h"
#include "RegistryVolatileKeys.h"

#include <algorithm>
#include <memory>

namespace posix_registry {

namespace {

// Where a key path starts: a hive and a path below its root.
struct Start {
    HiveKind hive;
    KeyPath path;
    REGSAM access;
    bool predefined;
};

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
        if (!IsOpenHandle(key))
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

// The key at path: the file's, else a volatile one of this process.
// With wholeTree, the file's key comes with all its subkeys (for
// enumerating them); else only its values are sure to be there.
const RegKey* FindKey(HiveKind kind, const Hive& hive, const KeyPath& path, bool wholeTree = false)
{
    if (const RegKey* found = wholeTree ? WalkTree(hive, path) : WalkConst(hive, path))
        return found;
    return FindVolatile(kind, path);
}

// A path with a name longer than a key's may be: Wine's server walks it
// to that name and refuses it there (87), but a key missing before it ends
// the walk first (2). 0 when every name fits.
LONG TooLongName(HiveKind kind, const Hive& hive, const KeyPath& path)
{
    const auto tooLong = std::find_if(path.begin(), path.end(), [](const std::u16string& element) {
        return element.size() > kMaxKeyNameUnits;
    });
    if (tooLong == path.end())
        return ERROR_SUCCESS;
    const KeyPath before(path.begin(), tooLong);
    return FindKey(kind, hive, before) ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
}

// The 32-bit view of a path below an open handle of the machine hive, as
// Wine walks it for this 32-bit program: it goes into the Wow6432Node of a
// key on the way (Software); a handle deeper in the 64-bit view is left for
// the same place in the 32-bit view only when the caller asks for that view
// by name, and only when the key is there (else the path stays below the
// handle). A handle in the 32-bit view already stays there. given: the
// handle's part of path.
void RedirectBelowHandle(const Hive& machine, KeyPath& path, size_t given, REGSAM access)
{
    for (size_t i = 0; i < given; ++i)
        if (Is(path[i], u"wow6432node"))
            return;
    KeyPath redirected = path;
    RedirectSoftware(redirected);
    if (redirected.size() == path.size())
        return;
    size_t at = 0;
    while (at < path.size() && Fold(path[at]) == Fold(redirected[at]))
        ++at;
    if (at > given) {
        path = std::move(redirected);
        return;
    }
    if (!(access & KEY_WOW64_32KEY))
        return;
    const size_t inserted = redirected.size() - path.size();
    const KeyPath twin(redirected.begin(), redirected.begin() + long(given + inserted));
    if (FindKey(HiveKind::Machine, machine, twin))
        path = std::move(redirected);
}

// The full path of subKey below key, in the hive and view it lands in.
LONG Resolve(HKEY key, const SubKeyPath& subKey, REGSAM access, Start& start)
{
    if (LONG error = StartOf(key, start))
        return error;
    if (subKey.fromRoot)
        return ERROR_BAD_PATHNAME;
    auto elements = subKey.elements.begin();
    if (IsUsersRoot(key)) {
        if (elements == subKey.elements.end())
            return ERROR_ACCESS_DENIED; // the users' root holds no values of its own
        if (Is(*elements, u".default"))
            start.hive = HiveKind::UserDefault;
        else if (Is(*elements, u"s-1-5-21-0-0-0-1000"))
            start.hive = HiveKind::User;
        else
            return ERROR_FILE_NOT_FOUND;
        ++elements;
    }
    if (const DWORD unread = ReadHive(start.hive)->ReadError())
        return LONG(unread);
    const size_t given = start.path.size();
    start.path.insert(start.path.end(), elements, subKey.elements.end());
    const bool wow32 = !(access & KEY_WOW64_64KEY) && HasTwoViews(*ReadHive(HiveKind::Machine));
    if (wow32 && start.predefined && start.hive == HiveKind::Machine)
        RedirectSoftware(start.path);
    else if (wow32 && start.predefined && start.hive == HiveKind::User && given == 0)
        RedirectWhereANodeIs(*ReadHive(HiveKind::User), start.path);
    else if (wow32 && start.hive == HiveKind::Machine)
        RedirectBelowHandle(*ReadHive(HiveKind::Machine), start.path, given, access);
    return ERROR_SUCCESS;
}

// A key's last write. One the file names only on the way to others has no
// time of its own; Wine's server gives it the time it loaded the file, here
// the time of the first such look in this process, the same on each look.
uint64_t TimeOf(const RegKey& key)
{
    if (key.hasTime || key.filetime)
        return key.filetime;
    static const uint64_t firstLook = FiletimeNow();
    return firstLook;
}

HKEY NewHandle(HiveKind hive, const RegKey& key, REGSAM access)
{
    return NewFileHandle(hive, key.Path(), access);
}

// The key of an open handle as the hive holds it now.
LONG FindOpenKey(HKEY key, REGSAM needed, Start& start)
{
    // Wine looks at the handle's rights before its key: a handle of a
    // deleted key without the right the call needs gives 5, not 1018.
    const LONG error = StartOf(key, start);
    if (error == ERROR_KEY_DELETED && (key->access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    if (error)
        return error;
    if (IsUsersRoot(key))
        return ERROR_ACCESS_DENIED;
    if ((start.access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    if (const DWORD unread = ReadHive(start.hive)->ReadError())
        return LONG(unread);
    if (start.predefined && start.hive == HiveKind::Machine && !start.path.empty()) {
        // HKEY_CLASSES_ROOT in the default (32-bit) view.
        if (HasTwoViews(*ReadHive(HiveKind::Machine)))
            RedirectSoftware(start.path);
    }
    return ERROR_SUCCESS;
}

} // namespace

LONG FileOpenOrCreate(HKEY key, const SubKeyPath& subKey, DWORD options, REGSAM access, bool create, PHKEY result,
                      LPDWORD disposition)
{
    const KeyPath& elements = subKey.elements;
    if (IsUsersRoot(key) && !subKey.fromRoot && elements.empty()) {
        // HKEY_USERS itself, as Wine gives it.
        *result = NewUsersRootHandle(access);
        return ERROR_SUCCESS;
    }
    if (create && !subKey.fromRoot) {
        // A name too long stops the create there, as in Wine: the keys
        // before it are made, and a fault before it (a deleted parent)
        // comes first.
        const auto tooLong = std::find_if(elements.begin(), elements.end(), [](const std::u16string& element) {
            return element.size() > kMaxKeyNameUnits;
        });
        if (tooLong != elements.end()) {
            HKEY made = nullptr;
            const SubKeyPath before = subKey.Head(size_t(tooLong - elements.begin()));
            if (LONG error = FileOpenOrCreate(key, before, options, access, true, &made, nullptr))
                return error;
            ReleaseHandle(made);
            return ERROR_INVALID_PARAMETER;
        }
    }
    Start start;
    if (LONG error = Resolve(key, subKey, access, start))
        return error;
    std::shared_ptr<const Hive> hive = ReadHive(start.hive);
    if (create)
        hive->IndexForEdits();
    if (!start.predefined && !FindKey(start.hive, *hive, key->path))
        return ERROR_KEY_DELETED;
    if (LONG error = TooLongName(start.hive, *hive, start.path))
        return error;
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
    KeyPath ancestor = start.path;
    while (existing > 0) {
        ancestor.resize(existing);
        if (FindKey(start.hive, *hive, ancestor))
            break;
        --existing;
    }
    const bool belowVolatile = existing > 0 && !WalkConst(*hive, ancestor);
    if (options & REG_OPTION_VOLATILE) {
        // Made in this process only; the keys it lacks on the way too.
        *result = NewHandle(start.hive, MakeVolatileKey(start.hive, start.path, existing), access);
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
        ReleaseHandle(made);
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
    // A key the file's block index shows without subkeys (the last key of
    // a tree being deleted, say) needs no whole tree.
    const RegKey* found = WalkConst(*hive, start.path);
    bool hasSubkeys = true;
    if (!found || !hive->SubkeysKnown(*found, hasSubkeys) || hasSubkeys)
        found = FindKey(start.hive, *hive, start.path, true);
    if (!found)
        return start.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    std::vector<const RegKey*> children;
    if (hasSubkeys)
        for (const std::unique_ptr<RegKey>& child : found->subkeys)
            children.push_back(child.get());
    if (WalkConst(*hive, start.path)) {
        // Wine keeps a key's volatile subkeys in one list with the others,
        // sorted by name alike.
        bool added = false;
        for (const RegKey* passing : VolatileChildren(start.hive, start.path))
            if (!found->FindSubkey(passing->folded)) {
                children.push_back(passing);
                added = true;
            }
        if (added)
            std::stable_sort(children.begin(), children.end(),
                             [](const RegKey* a, const RegKey* b) { return a->folded < b->folded; });
    }
    if (index >= children.size())
        return ERROR_NO_MORE_ITEMS;
    const RegKey& child = *children[index];
    // Wine gives the time also when the name does not fit.
    if (lastWriteTime) {
        const uint64_t time = TimeOf(child);
        lastWriteTime->dwLowDateTime = DWORD(time);
        lastWriteTime->dwHighDateTime = DWORD(time >> 32);
    }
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
    return ERROR_SUCCESS;
}

LONG FileDeleteKey(HKEY key, const SubKeyPath& subKey)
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
    if (LONG error = TooLongName(start.hive, *current, start.path))
        return error;
    // Whether the key has subkeys, from the file's block index where it
    // can tell, else from the whole tree.
    const RegKey* now = WalkConst(*current, start.path);
    bool nowHasSubkeys = false;
    if (now && !current->SubkeysKnown(*now, nowHasSubkeys)) {
        now = WalkTree(*current, start.path);
        nowHasSubkeys = now && !now->subkeys.empty();
    }
    RegKey* passing = now ? nullptr : FindVolatile(start.hive, start.path);
    if (!now && !passing)
        return ERROR_FILE_NOT_FOUND;
    if ((now ? nowHasSubkeys : !passing->subkeys.empty()) ||
        (now && !VolatileChildren(start.hive, start.path).empty()))
        return ERROR_ACCESS_DENIED;
    if (passing) {
        const KeyPath deletedPath = passing->Path();
        DeleteVolatile(start.hive, *passing);
        MarkHandlesDeleted(start.hive, deletedPath);
        return ERROR_SUCCESS;
    }
    // Let go of the parse, so that the edit changes it in place instead of
    // reading the file again: each key of a tree deletion is its own write.
    now = nullptr;
    current.reset();
    KeyPath deletedPath;
    const LONG result = ModifyHive(start.hive, [&](Hive& hive, bool& changed) -> LONG {
        RegKey* found = Walk(hive, start.path, false);
        if (!found)
            return ERROR_FILE_NOT_FOUND;
        if (!found->parent || hive.HasSubkeys(*found))
            return ERROR_ACCESS_DENIED;
        deletedPath = found->Path();
        RegKey* parent = found->parent;
        hive.RemoveKey(*found);
        Hive::Touch(*parent);
        changed = true;
        return ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS)
        return result;
    MarkHandlesDeleted(start.hive, deletedPath);
    return ERROR_SUCCESS;
}

} // namespace posix_registry
