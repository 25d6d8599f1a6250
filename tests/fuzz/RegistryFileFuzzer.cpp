// Any bytes as a hive file: the reader never crashes, hangs or reads out of
// bounds; a file it accepts writes back byte-identical when nothing changed,
// and, written anew as Wine writes every key, reads back to the same keys
// and values.
#include "platform/posix/RegistryFile.h"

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
