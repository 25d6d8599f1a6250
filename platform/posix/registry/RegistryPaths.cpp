// Key paths, views and links over a hive (RegistryPaths.h).
#include "RegistryPaths.h"

#include <algorithm>

namespace posix_registry {

namespace {

// A path through links deeper than this is a loop.
const int kMaxLinkDepth = 8;

// The target of a #link key, as a path in the machine hive; false when it is
// not one (links elsewhere are not followed).
bool LinkTarget(const RegKey& link, KeyPath& path)
{
    const RegValue* value = link.FindValue(u"symboliclinkvalue");
    if (!value || value->type != REG_LINK)
        return false;
    std::u16string target;
    for (size_t i = 0; i + 1 < value->data.size(); i += 2)
        target += char16_t(value->data[i] | (value->data[i + 1] << 8));
    const KeyPath elements = SplitKeyPath(target);
    if (elements.size() < 2 || !Is(elements[0], u"registry") || !Is(elements[1], u"machine"))
        return false;
    path.assign(elements.begin() + 2, elements.end());
    return true;
}

// The path a link at element i of path leads to, with the rest of path.
bool ThroughLink(const RegKey& key, const KeyPath& path, size_t i, KeyPath& target)
{
    if (!key.isLink || !LinkTarget(key, target))
        return false;
    target.insert(target.end(), path.begin() + long(i) + 1, path.end());
    return true;
}

// wholeTree: in the hive's whole tree (for all of a key's subkeys), else in
// the tree a change works in (Hive::EditRoot).
RegKey* WalkFrom(Hive& hive, const KeyPath& path, bool create, bool wholeTree, int depth)
{
    RegKey* key = wholeTree ? &hive.Root() : &hive.EditRoot(path);
    for (size_t i = 0; i < path.size(); ++i) {
        RegKey* child = key->FindSubkey(Fold(path[i]));
        if (!child) {
            if (!create)
                return nullptr;
            child = key->AddSubkey(path[i]);
            Hive::Touch(*child);
            Hive::Touch(*key);
        }
        KeyPath target;
        if (depth < kMaxLinkDepth && ThroughLink(*child, path, i, target))
            return WalkFrom(hive, target, create, wholeTree, depth + 1);
        key = child;
    }
    return key;
}

const RegKey* WalkConstFrom(const Hive& hive, const KeyPath& path, int depth)
{
    const RegKey* key = &hive.Cover(path);
    for (size_t i = 0; i < path.size(); ++i) {
        const RegKey* child = key->FindSubkey(Fold(path[i]));
        if (!child)
            return nullptr;
        KeyPath target;
        if (depth < kMaxLinkDepth && ThroughLink(*child, path, i, target))
            return WalkConstFrom(hive, target, depth + 1);
        key = child;
    }
    return key;
}

} // namespace

SubKeyPath SubKeyPath::Head(size_t count) const
{
    SubKeyPath head;
    head.elements.assign(elements.begin(), elements.begin() + long(std::min(count, elements.size())));
    return head;
}

SubKeyPath SplitSubKey(LPCWSTR text)
{
    SubKeyPath subKey;
    subKey.text = text;
    const std::u16string whole = ToString(text);
    subKey.fromRoot = !whole.empty() && whole[0] == u'\\';
    subKey.elements = SplitKeyPath(whole);
    return subKey;
}

std::u16string JoinKeyPath(const KeyPath& path)
{
    std::u16string joined;
    for (const std::u16string& element : path)
        joined += (joined.empty() ? u"" : u"\\") + element;
    return joined;
}

bool Is(const std::u16string& name, const char16_t* folded)
{
    return Fold(name) == folded;
}

bool HasTwoViews(const Hive& machine)
{
    return machine.Arch() != "win32";
}

void RedirectSoftware(KeyPath& path)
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

void RedirectWhereANodeIs(const Hive& hive, KeyPath& path)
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

RegKey* Walk(Hive& hive, const KeyPath& path, bool create)
{
    return WalkFrom(hive, path, create, false, 0);
}

const RegKey* WalkConst(const Hive& hive, const KeyPath& path)
{
    return WalkConstFrom(hive, path, 0);
}

const RegKey* WalkTree(const Hive& hive, const KeyPath& path)
{
    // Without create the walk changes nothing; Root builds the whole tree.
    return WalkFrom(const_cast<Hive&>(hive), path, false, true, 0);
}

} // namespace posix_registry
