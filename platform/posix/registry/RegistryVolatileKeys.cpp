// Volatile keys of the file store (RegistryVolatileKeys.h).
#include "RegistryVolatileKeys.h"
#include "PrefixLocation.h"
#include "RegistryFile.h"
#include "RegistryFileWriter.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace posix_registry {

namespace {

// Keeps volatile keys in process memory, one tree for each prefix and hive kind. A tree also holds
// plain ancestors that only give the path, so membership in the set, not presence in the tree,
// makes a key volatile. Making a key fills both; lookups walk the tree by folded name, then ask
// the set.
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

} // namespace

RegKey& MakeVolatileKey(HiveKind kind, const KeyPath& path, size_t existing)
{
    VolatileTree& volatiles = VolatileOf(kind);
    RegKey* node = &volatiles.tree->Root();
    for (size_t i = 0; i < path.size(); ++i) {
        node = node->AddSubkey(path[i]);
        // With path A\B\C and existing 1, A stays a mere name while B and C become volatile. A key
        // already in the set keeps its time.
        if (i >= existing && volatiles.keys.insert(node).second) {
            // Made now, as Wine's server times a key it makes.
            node->filetime = FiletimeNow();
            node->hasTime = true;
        }
    }
    return *node;
}

RegKey* FindVolatile(HiveKind kind, const KeyPath& path)
{
    auto it = g_volatile.find({PrefixDirectory(), int(kind)});
    if (it == g_volatile.end())
        return nullptr;
    RegKey* key = &it->second.tree->Root();
    for (const std::u16string& element : path)
        if (!(key = key->FindSubkey(Fold(element))))
            return nullptr;
    // A plain ancestor, or the root for an empty path, gives null here.
    return it->second.keys.count(key) ? key : nullptr;
}

std::vector<const RegKey*> VolatileChildren(HiveKind kind, const KeyPath& path)
{
    std::vector<const RegKey*> children;
    auto it = g_volatile.find({PrefixDirectory(), int(kind)});
    if (it == g_volatile.end())
        return children;
    const RegKey* key = &it->second.tree->Root();
    for (const std::u16string& element : path)
        if (!(key = key->FindSubkey(Fold(element))))
            return children;
    // The parent itself need not be volatile.
    for (const std::unique_ptr<RegKey>& child : key->subkeys)
        if (it->second.keys.count(child.get()))
            children.push_back(child.get());
    return children;
}

void DeleteVolatile(HiveKind kind, RegKey& key)
{
    // Erased first, while the address is still valid: a stale pointer could match a later key
    // allocated there.
    VolatileOf(kind).keys.erase(&key);
    key.parent->RemoveSubkey(&key);
}

} // namespace posix_registry
