// The program's resources on Linux: the binary .res file that windres makes
// from the resource script, embedded in the program and found by type, name
// and language as Windows finds them in a module.
#pragma once

#include "platform/Win32.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace afx_posix {

// A type or name of a resource: a number, or a text (upper-cased, as the
// resource compiler stores it).
struct ResourceId {
    bool isNumber = true;
    WORD number = 0;
    std::u16string text;

    static ResourceId From(LPCWSTR nameOrNumber);
    bool operator==(const ResourceId& other) const;
};

struct ResourceEntry {
    ResourceId type;
    ResourceId name;
    WORD language = 0;
    const BYTE* data = nullptr;
    DWORD size = 0;
};

// Reads a .res image; entries point into it. False when it is malformed
// (a header or data running past the end, a bad header size): then no entry
// is kept.
bool ParseResources(const BYTE* image, size_t size, std::vector<ResourceEntry>& entries);

// Registers the program's embedded .res; called before main by the object
// that holds it.
void RegisterModuleResources(const void* image, size_t size);
const std::vector<ResourceEntry>& ModuleResources();

// The user interface language, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG:
// 1041 for Japanese, else 1033.
WORD UserInterfaceLanguage();

// The resource as Windows' lookup picks it: the wanted language, then the
// same primary language, then neutral, then English, then any.
const ResourceEntry* FindModuleResource(const ResourceId& type, const ResourceId& name, WORD language);

} // namespace afx_posix
