// Any bytes as a hive file: the reader never crashes, hangs or reads out of
// bounds; a file it accepts writes back byte-identical when nothing changed,
// and, written anew as Wine writes every key, reads back to the same keys
// and values. Look-ups without the tree (Hive::Find, by a scan of the key
// lines or from the block index) answer as the whole tree does, for every
// key it holds and for paths just beside them.
// Changes made in the file's bytes (the blocks they touch, for a file in
// Wine's order) write the very file the whole tree writes for them: values
// set and deleted, keys made (new siblings among old ones, parentless
// paths) and deleted (the last child of a key without a block), through
// #link keys.
#include "platform/posix/registry/RegistryFile.h"
#include "platform/posix/registry/RegistryFileWriter.h"
#include "platform/posix/registry/RegistryPaths.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using posix_registry::Hive;
using posix_registry::HiveKind;
using posix_registry::RegKey;

namespace {

using Values = std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>>;
using Keys = std::map<std::u16string, Values>;

void Flatten(const RegKey& key, const std::u16string& path, Keys& out)
{
    Values& values = out[path];
    for (const auto& value : key.Values())
        values[value.folded] = {value.type, value.data};
    for (const auto& child : key.subkeys)
        Flatten(*child, path + u"\\" + child->folded, out);
}

bool SameKey(const RegKey* fast, const RegKey* full)
{
    if (!fast || !full)
        return fast == full;
    if (fast->Path() != full->Path() || fast->isLink != full->isLink)
        return false;
    const auto& a = fast->Values();
    const auto& b = full->Values();
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].data != b[i].data)
            return false;
    return true;
}

const RegKey* WalkFull(const RegKey& root, const std::vector<std::u16string>& path)
{
    const RegKey* key = &root;
    for (const auto& element : path)
        if (!(key = key->FindSubkey(posix_registry::Fold(element))))
            return nullptr;
    return key;
}

// The fast path's oracle: each key of the tree (and a missing one below it)
// looked up in a hive that has not built its tree, one fresh hive for the
// first keys, one shared by all (whose look-ups add to one another).
void CompareLookups(const std::string& content, const Hive& full)
{
    // Each new path scans the file: a budget of scanned bytes keeps big
    // inputs quick.
    const size_t limit = std::max<size_t>(4, std::min<size_t>(48, (1u << 20) / (content.size() + 1)));
    std::vector<std::vector<std::u16string>> paths;
    std::vector<std::pair<const RegKey*, std::vector<std::u16string>>> pending{{&full.Root(), {}}};
    while (!pending.empty() && paths.size() < limit) {
        auto [key, path] = pending.back();
        pending.pop_back();
        paths.push_back(path);
        std::vector<std::u16string> beside = path;
        beside.push_back(u"Missing");
        paths.push_back(beside);
        for (const auto& child : key->subkeys) {
            std::vector<std::u16string> below = path;
            below.push_back(child->name);
            pending.push_back({child.get(), below});
        }
    }
    Hive shared(HiveKind::Machine);
    if (!shared.Parse(content))
        std::abort();
    // The same look-ups answered from the block index, as after an open
    // that may create (for a file in Wine's order; others scan).
    Hive indexed(HiveKind::Machine);
    if (!indexed.Parse(content))
        std::abort();
    indexed.IndexForEdits();
    // A name the tree has is never ruled out by the bytes alone.
    std::vector<const RegKey*> keys{&full.Root()};
    for (size_t seen = 0; !keys.empty() && seen < 4096; ++seen) {
        const RegKey* key = keys.back();
        keys.pop_back();
        if (key != &full.Root() && !shared.MayNameKey(key->folded))
            std::abort();
        for (const auto& child : key->subkeys)
            keys.push_back(child.get());
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        const RegKey* expected = WalkFull(full.Root(), paths[i]);
        if (!SameKey(shared.Find(paths[i]), expected) || !SameKey(indexed.Find(paths[i]), expected))
            std::abort();
        if (i < limit / 6) {
            Hive fresh(HiveKind::Machine);
            if (!fresh.Parse(content) || !SameKey(fresh.Find(paths[i]), expected))
                std::abort();
        }
    }
}

// One change, made the same way in a hive that works in its whole tree and
// one that works in its file's blocks; false when the two saw the hive
// differently.
bool Change(Hive& hive, unsigned op, const std::vector<std::u16string>& path, unsigned n, bool& changed)
{
    using posix_registry::Walk;
    static const char16_t* const kNewNames[] = {u"New", u"a", u"ZZZ", u"m", u"Wow6432Node", u"_"};
    const char16_t* name = kNewNames[n % 6];
    RegKey* key = Walk(hive, path, false);
    switch (op % 5) {
    case 0: // a value set (as a call does it: never on a link)
        if (!key || key->isLink)
            return true;
        key->SetValue(n % 2 ? u"Fuzz" : u"@", REG_DWORD, {BYTE(n), 0, 0, 0});
        Hive::Touch(*key);
        changed = true;
        return true;
    case 1: // a value deleted
        if (!key || key->Values().empty())
            return true;
        if (!key->DeleteValue(key->Values()[n % key->Values().size()].folded))
            return false;
        Hive::Touch(*key);
        changed = true;
        return true;
    case 2:
    case 3: { // a key made: a new sibling, or a path of new keys
        std::vector<std::u16string> longer = path;
        longer.push_back(name);
        if (op % 5 == 3)
            longer.push_back(u"Below");
        changed = Walk(hive, longer, true) != nullptr || changed;
        return true;
    }
    default: // a key without subkeys deleted
        if (!key || !key->parent || hive.HasSubkeys(*key))
            return true;
        RegKey* parent = key->parent;
        hive.RemoveKey(*key);
        Hive::Touch(*parent);
        changed = true;
        return true;
    }
}

void CompareEdits(const std::string& content, const Hive& full)
{
    std::vector<std::vector<std::u16string>> paths{{}};
    ForEachKey(full.Root(), [&](const RegKey& key) {
        if (&key != &full.Root())
            paths.push_back(key.Path());
        return paths.size() < 64;
    });
    posix_registry::FixFiletimeForTests(0x1dd91d5124b6998ull);
    Hive tree(HiveKind::Machine), blocks(HiveKind::Machine);
    if (!tree.Parse(content) || !blocks.Parse(content))
        std::abort();
    tree.Root(); // built: it changes in its tree
    uint32_t random = uint32_t(content.size() * 2654435761u) ^ 0x9e3779b9u;
    for (int round = 0; round < 6; ++round) {
        random = random * 1103515245u + 12345u;
        const unsigned op = random >> 8, n = random >> 20;
        const std::vector<std::u16string>& path = paths[(random >> 12) % paths.size()];
        bool treeChanged = false, blocksChanged = false;
        if (!Change(tree, op, path, n, treeChanged) || !Change(blocks, op, path, n, blocksChanged) ||
            treeChanged != blocksChanged)
            std::abort();
        const std::string written = tree.Serialize();
        if (blocks.Serialize() != written)
            std::abort();
        // Written: both hives are the file written, as the next change of
        // block edits reads it after a commit. (A tree kept from the first
        // parse places blank lines between a header without keys and the
        // first key, or after a key line the reader passed over, otherwise
        // than a parse of the file it wrote: the reader gives them to the
        // next key. Both files read the same.) A hive that changed in its
        // whole tree, as one not in Wine's order does, is read again too: it
        // may be in that order now, and its next change edits blocks.
        blocks.Rebase(written);
        tree.Rebase(written);
        tree.Root(); // built again: it changes in its tree
    }
    posix_registry::FixFiletimeForTests(0);
}

void TouchAll(RegKey& key)
{
    key.dirty = true;
    key.changed = true;
    for (auto& child : key.subkeys)
        TouchAll(*child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    Hive hive(HiveKind::Machine);
    if (!hive.Parse(content))
        return 0;
    if (hive.Serialize() != content)
        std::abort(); // an unchanged hive must keep its bytes

    // Half the inputs through each loop of the scan: AVX2 where the
    // processor has it, and the SSE2 loop of other processors.
    posix_registry::AllowAvx2Scan(size % 2 == 0);
    CompareLookups(content, hive);
    CompareEdits(content, hive);
    Keys before;
    Flatten(hive.Root(), u"", before);
    TouchAll(hive.Root());
    const std::string rewritten = hive.Serialize();
    Hive again(HiveKind::Machine);
    if (!again.Parse(rewritten))
        std::abort();
    Keys after;
    Flatten(again.Root(), u"", after);
    // Keys that Wine's writer leaves out (no values, subkeys, class or link)
    // exist only through their subkeys; compare the ones with content.
    for (const auto& [path, values] : before) {
        if (values.empty())
            continue;
        auto found = after.find(path);
        if (found == after.end() || found->second != values)
            std::abort();
    }
    for (const auto& [path, values] : after)
        if (!values.empty() && before.find(path) == before.end())
            std::abort();
    return 0;
}
