// Key paths as the calls take them, and their way through a hive: the
// split of a caller's subKey, the 32-bit view of a win64 prefix, and Wine's
// #link keys. Functions over a Hive; they know nothing of handles.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include "RegistryFile.h"

#include <string>
#include <vector>

namespace posix_registry {

// Key names from a hive's root, as real names.
using KeyPath = std::vector<std::u16string>;

// Wine takes key names of 256 units and refuses longer ones with 87 (Windows
// documents 255).
constexpr size_t kMaxKeyNameUnits = 256;

inline std::u16string ToString(LPCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}

// A caller's subKey, split once where the call comes in.
struct SubKeyPath {
    LPCWSTR text = nullptr; // as given: the bridge passes it to Wine as it is
    bool fromRoot = false;  // it starts with a backslash (Wine answers 161)
    KeyPath elements;       // its names, empty ones skipped

    // The first count elements, as their own path.
    SubKeyPath Head(size_t count) const;
};
SubKeyPath SplitSubKey(LPCWSTR text);

// Names joined with backslashes, as Wine takes a path.
std::u16string JoinKeyPath(const KeyPath& path);

// Whether a name folds to folded (lowercase already).
bool Is(const std::u16string& name, const char16_t* folded);

// Whether a machine hive's prefix has the 32-bit view beside the native one.
bool HasTwoViews(const Hive& machine);

// Applies the 32-bit view of a win64 prefix to a path from the root of
// HKEY_LOCAL_MACHINE: Software\X is Software\Wow6432Node\X, and
// Software\Classes\X is Software\Classes\Wow6432Node\X.
void RedirectSoftware(KeyPath& path);

// Wine's own rule for the 32-bit view, which it follows in the user's hive
// too: from the second element on, where the key reached so far has a
// Wow6432Node child, the path goes into it, once; and a path that ends on
// such a key without having been redirected ends in its Wow6432Node. A path
// that names a Wow6432Node itself is not redirected.
void RedirectWhereANodeIs(const Hive& hive, KeyPath& path);

// Walks a path from the hive root, following #link keys (in the machine
// hive), in the tree a change works in (Hive::EditRoot: its keys may lack
// subkeys). With create, missing keys are made and touched, and their
// parents touched too. Returns the key, or null when a key is missing.
RegKey* Walk(Hive& hive, const KeyPath& path, bool create);

// The key at path, following links, in a tree of only the keys on the path
// (Hive::Cover): enough to find a key and its values, without reading the
// whole file. Its subkeys are not all there: see WalkTree.
const RegKey* WalkConst(const Hive& hive, const KeyPath& path);

// The key at path with all its subkeys, in the hive's whole tree.
const RegKey* WalkTree(const Hive& hive, const KeyPath& path);

} // namespace posix_registry
