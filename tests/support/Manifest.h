// What an application manifest asks of Windows, read from its XML text: the
// assemblies it depends on and the execution level it requests. A reader of
// the one form our resource script writes (attributes in double quotes), not
// a general XML parser.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

// The value of attribute name in the element that starts at element ("" when
// the element has none).
inline std::string ManifestAttribute(const std::string& manifest, size_t element, const std::string& name)
{
    const size_t end = manifest.find('>', element);
    const std::string tag = manifest.substr(element, end == std::string::npos ? std::string::npos : end - element);
    const size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos)
        return "";
    const size_t from = at + name.size() + 3;
    return tag.substr(from, tag.find('"', from) - from);
}

// The name of each assembly in a <dependentAssembly> block, in order.
inline std::vector<std::string> DependentAssemblies(const std::string& manifest)
{
    std::vector<std::string> names;
    for (size_t block = manifest.find("<dependentAssembly"); block != std::string::npos;
         block = manifest.find("<dependentAssembly", block + 1)) {
        const size_t identity = manifest.find("<assemblyIdentity", block);
        const size_t blockEnd = manifest.find("</dependentAssembly>", block);
        names.push_back(identity < blockEnd ? ManifestAttribute(manifest, identity, "name") : "");
    }
    return names;
}

// The level and uiAccess of <requestedExecutionLevel>, inside <trustInfo>;
// both "" when there is none.
struct ExecutionLevel {
    std::string level, uiAccess;
};

inline ExecutionLevel RequestedExecutionLevel(const std::string& manifest)
{
    ExecutionLevel requested;
    const size_t trust = manifest.find("<trustInfo");
    const size_t at = trust == std::string::npos ? trust : manifest.find("<requestedExecutionLevel", trust);
    if (at != std::string::npos && at < manifest.find("</trustInfo>", trust)) {
        requested.level = ManifestAttribute(manifest, at, "level");
        requested.uiAccess = ManifestAttribute(manifest, at, "uiAccess");
    }
    return requested;
}

} // namespace TestSupport
