// The key tree: the server's case fold, keys with their subkeys and values
// kept sorted as Wine sorts them, path splitting.
#include "RegistryKeyTree.h"
#include "RegistryFile.h"

#include <algorithm>

namespace posix_registry {

namespace {

// FoldUnit finds entries by binary search, so the table must stay in ascending order of unit; a
// unit without an entry folds to itself.
struct FoldPair {
    char16_t unit;
    char16_t lower;
};
const FoldPair kFoldTable[] = {
#include "CaseFoldTable.inc"
};

const std::u16string& Folded(const RegValue& v) { return v.folded; }
const std::u16string& Folded(const std::unique_ptr<RegKey>& k) { return k->folded; }

// The first item whose fold is not below folded, or the end. The item may have another name, so
// callers compare the fold before they use it. Works only while the list is sorted by fold.
template <typename T>
typename std::vector<T>::const_iterator LowerBound(const std::vector<T>& items,
                                                   const std::u16string& folded)
{
    return std::lower_bound(items.begin(), items.end(), folded,
                            [](const T& item, const std::u16string& f) {
                                return Folded(item) < f;
                            });
}

} // namespace

char16_t FoldUnit(char16_t unit)
{
    // ASCII needs no table: 'A' (65) becomes 'a' (97), and the rest stays.
    if (unit < 0x80)
        return unit >= 'A' && unit <= 'Z' ? char16_t(unit + 32) : unit;
    const FoldPair* end = kFoldTable + sizeof kFoldTable / sizeof kFoldTable[0];
    const FoldPair* it = std::lower_bound(kFoldTable, end, unit,
                                          [](const FoldPair& p, char16_t u) { return p.unit < u; });
    // The search stops at the first entry not below unit, which may belong to a higher unit.
    return it != end && it->unit == unit ? it->lower : unit;
}

std::u16string Fold(const std::u16string& name)
{
    std::u16string folded(name);
    for (char16_t& unit : folded)
        unit = FoldUnit(unit);
    return folded;
}

std::vector<std::u16string> SplitKeyPath(const std::u16string& path)
{
    std::vector<std::u16string> elements;
    size_t from = 0;
    // "\a\\b" (5 units) gives empty pieces at 0 and 3, which are skipped, then "a" and "b". The
    // last piece sets sep to 5 and from to 6, which ends the loop; an empty path gives no
    // elements.
    while (from <= path.size()) {
        size_t sep = path.find(u'\\', from);
        if (sep == std::u16string::npos)
            sep = path.size();
        if (sep > from)
            elements.push_back(path.substr(from, sep - from));
        from = sep + 1;
    }
    return elements;
}

RegKey::~RegKey()
{
    // Each key taken off the list gives up its subkeys to it before it dies,
    // so no destructor below this one has anything left to free.
    std::vector<std::unique_ptr<RegKey>> pending = std::move(subkeys);
    while (!pending.empty()) {
        // Taken out before its children are pushed, since they go on the end of the same list.
        std::unique_ptr<RegKey> key = std::move(pending.back());
        pending.pop_back();
        for (auto& child : key->subkeys)
            pending.push_back(std::move(child));
        key->subkeys.clear();
    }
}

// Expects a name already folded; one with capitals finds nothing.
RegKey* RegKey::FindSubkey(const std::u16string& foldedName) const
{
    auto it = LowerBound(subkeys, foldedName);
    return it != subkeys.end() && (*it)->folded == foldedName ? it->get() : nullptr;
}

// The returned pointer stays good when the list grows, as the list holds pointers to the keys.
// Marking the keys as changed is left to the caller (Hive::Touch).
RegKey* RegKey::AddSubkey(const std::u16string& spelling)
{
    const std::u16string folded = Fold(spelling);
    // Files list subkeys in order: a new one usually goes last.
    auto it = !subkeys.empty() && subkeys.back()->folded < folded ? subkeys.end()
                                                                 : LowerBound(subkeys, folded);
    if (it != subkeys.end() && (*it)->folded == folded)
        return it->get();
    auto key = std::make_unique<RegKey>();
    key->name = spelling;
    key->folded = folded;
    key->parent = this;
    RegKey* raw = key.get();
    subkeys.insert(subkeys.begin() + (it - subkeys.begin()), std::move(key));
    return raw;
}

// Frees child with its whole subtree. Another key with the same fold is left alone.
void RegKey::RemoveSubkey(const RegKey* child)
{
    auto it = LowerBound(subkeys, child->folded);
    if (it != subkeys.end() && it->get() == child)
        subkeys.erase(subkeys.begin() + (it - subkeys.begin()));
}

// The result points into m_values: adding or deleting a value can make it stale.
RegValue* RegKey::FindValue(const std::u16string& foldedName)
{
    ReadPendingValues();
    auto it = LowerBound(m_values, foldedName);
    return it != m_values.end() && it->folded == foldedName
               ? &m_values[size_t(it - m_values.begin())]
               : nullptr;
}

const std::vector<RegValue>& RegKey::Values() const
{
    ReadPendingValues();
    return m_values;
}

const RegValue* RegKey::FindValue(const std::u16string& foldedName) const
{
    return const_cast<RegKey*>(this)->FindValue(foldedName);
}

// The first use settles it, also when nothing was pending: setting valuesPending after that has no
// effect. Other threads wait until the first has finished reading.
void RegKey::ReadPendingValues() const
{
    std::call_once(m_valuesRead, [this] {
        if (!valuesPending)
            return;
        RegKey& self = const_cast<RegKey&>(*this);
        ReadBlockValues(raw, [&](const std::u16string& name, DWORD type, std::vector<BYTE> data) {
            // Not SetValue: that would enter this same call_once again and hang.
            self.StoreValue(name, type, std::move(data));
        });
        self.valuesPending = false;
    });
}

// The pending values must come in first: read later, the block's old data would replace what is
// set here.
RegValue& RegKey::SetValue(const std::u16string& spelling, DWORD type, std::vector<BYTE> data)
{
    ReadPendingValues();
    return StoreValue(spelling, type, std::move(data));
}

RegValue& RegKey::StoreValue(const std::u16string& spelling, DWORD type, std::vector<BYTE> data)
{
    std::u16string folded = Fold(spelling);
    auto it = !m_values.empty() && m_values.back().folded < folded ? m_values.end()
                                                                 : LowerBound(m_values, folded);
    // Kept as an index, since the insert invalidates it. With "a" and "c" stored, "b" gets index
    // 1, whether it is new or already there.
    const size_t index = size_t(it - m_values.begin());
    if (it == m_values.end() || it->folded != folded) {
        RegValue value;
        value.name = spelling;
        value.folded = std::move(folded);
        m_values.insert(m_values.begin() + index, std::move(value));
    }
    RegValue& value = m_values[index];
    value.type = type;
    value.data = std::move(data);
    return value;
}

bool RegKey::DeleteValue(const std::u16string& foldedName)
{
    // Without this a value still unread would not be found here, and would turn up at the next
    // use.
    ReadPendingValues();
    auto it = LowerBound(m_values, foldedName);
    if (it == m_values.end() || it->folded != foldedName)
        return false;
    m_values.erase(m_values.begin() + (it - m_values.begin()));
    return true;
}

std::vector<std::u16string> RegKey::Path() const
{
    std::vector<std::u16string> path;
    // Stops at the key without a parent, so the root's name is left out and the root's own path is
    // empty. Names come leaf first, hence the reverse.
    for (const RegKey* key = this; key->parent; key = key->parent)
        path.push_back(key->name);
    std::reverse(path.begin(), path.end());
    return path;
}

} // namespace posix_registry
