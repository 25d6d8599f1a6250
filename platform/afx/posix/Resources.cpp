// The .res format: a sequence of entries, each a header (data size, header
// size, type, name, a DWORD-aligned tail with the language) and its data,
// each DWORD-aligned. The first entry is an empty one that marks the format.
#include "platform/afx/posix/Resources.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace afx_posix {

namespace {

std::vector<ResourceEntry>& Entries()
{
    static std::vector<ResourceEntry> entries;
    return entries;
}

DWORD ReadDword(const BYTE* p)
{
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

WORD ReadWord(const BYTE* p)
{
    return WORD(p[0] | p[1] << 8);
}

// A type or name field at p, within end: 0xFFFF and a number, or a text with
// its zero. Moves p past it; false when it runs past end.
bool ReadId(const BYTE*& p, const BYTE* end, ResourceId& id)
{
    if (end - p < 2)
        return false;
    if (ReadWord(p) == 0xFFFF) {
        if (end - p < 4)
            return false;
        id.isNumber = true;
        id.number = ReadWord(p + 2);
        p += 4;
        return true;
    }
    id.isNumber = false;
    id.text.clear();
    while (end - p >= 2) {
        const WORD unit = ReadWord(p);
        p += 2;
        if (!unit)
            return true;
        id.text += char16_t(unit);
    }
    return false;
}

char16_t Upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

} // namespace

ResourceId ResourceId::From(LPCWSTR nameOrNumber)
{
    ResourceId id;
    if (IS_INTRESOURCE(nameOrNumber)) {
        id.number = WORD(reinterpret_cast<ULONG_PTR>(nameOrNumber));
        return id;
    }
    id.isNumber = false;
    for (LPCWSTR p = nameOrNumber; *p; ++p)
        id.text += Upper(*p);
    // "#123" names the number 123.
    if (id.text.size() > 1 && id.text[0] == u'#') {
        unsigned long value = 0;
        bool digits = true;
        for (size_t i = 1; i < id.text.size() && digits; ++i) {
            digits = id.text[i] >= u'0' && id.text[i] <= u'9';
            value = value * 10 + unsigned(id.text[i] - u'0');
        }
        if (digits && value <= 0xFFFF) {
            id.isNumber = true;
            id.number = WORD(value);
            id.text.clear();
        }
    }
    return id;
}

bool ResourceId::operator==(const ResourceId& other) const
{
    return isNumber == other.isNumber && (isNumber ? number == other.number : text == other.text);
}

bool ParseResources(const BYTE* image, size_t size, std::vector<ResourceEntry>& entries)
{
    entries.clear();
    std::vector<ResourceEntry> found;
    size_t offset = 0;
    while (offset < size) {
        if (size - offset < 8)
            return false;
        const BYTE* header = image + offset;
        const DWORD dataSize = ReadDword(header);
        const DWORD headerSize = ReadDword(header + 4);
        // The fixed fields after type and name take 16 bytes.
        if (headerSize < 8 + 4 + 4 + 16 || headerSize > size - offset || dataSize > size - offset - headerSize)
            return false;
        const BYTE* end = header + headerSize;
        const BYTE* p = header + 8;
        ResourceEntry entry;
        if (!ReadId(p, end, entry.type) || !ReadId(p, end, entry.name))
            return false;
        p = header + ((size_t(p - header) + 3) & ~size_t(3));
        if (end - p < 16)
            return false;
        // DataVersion (4), MemoryFlags (2), LanguageId (2), Version, Characteristics.
        entry.language = ReadWord(p + 6);
        entry.data = header + headerSize;
        entry.size = dataSize;
        // The empty entry that opens every .res file carries nothing.
        if (!(entry.type.isNumber && entry.type.number == 0 && dataSize == 0))
            found.push_back(entry);
        offset += headerSize + dataSize;
        offset = (offset + 3) & ~size_t(3);
    }
    entries = std::move(found);
    return true;
}

void RegisterModuleResources(const void* image, size_t size)
{
    ParseResources(static_cast<const BYTE*>(image), size, Entries());
}

const std::vector<ResourceEntry>& ModuleResources()
{
    return Entries();
}

WORD UserInterfaceLanguage()
{
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        // LANGUAGE is a list; its first entry counts.
        return std::strncmp(value, "ja", 2) == 0 ? WORD(1041) : WORD(1033);
    }
    return 1033;
}

const ResourceEntry* FindModuleResource(const ResourceId& type, const ResourceId& name, WORD language)
{
    const ResourceEntry* best = nullptr;
    int bestRank = 99;
    for (const ResourceEntry& entry : Entries()) {
        if (!(entry.type == type) || !(entry.name == name))
            continue;
        int rank;
        if (entry.language == language)
            rank = 0;
        else if ((entry.language & 0x3FF) == (language & 0x3FF))
            rank = 1;
        else if (entry.language == 0)
            rank = 2;
        else if (entry.language == 1033)
            rank = 3;
        else
            rank = 4;
        if (rank < bestRank) {
            best = &entry;
            bestRank = rank;
        }
    }
    return best;
}

} // namespace afx_posix

// ---- the Win32 resource calls ---------------------------------------------------------

struct HINSTANCE__ {
    int unused;
};
struct HRSRC__ {
    afx_posix::ResourceEntry entry;
};

namespace {
HINSTANCE__ g_module = {0};
} // namespace

HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    return moduleName ? nullptr : &g_module;
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language)
{
    if (module != &g_module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const afx_posix::ResourceEntry* entry = afx_posix::FindModuleResource(
        afx_posix::ResourceId::From(type), afx_posix::ResourceId::From(name),
        language ? language : afx_posix::UserInterfaceLanguage());
    if (!entry) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // Handles stay valid for the life of the process, as on Windows.
    static std::vector<std::unique_ptr<HRSRC__>> handles;
    for (const auto& handle : handles)
        if (handle->entry.data == entry->data)
            return handle.get();
    handles.push_back(std::unique_ptr<HRSRC__>(new HRSRC__{*entry}));
    return handles.back().get();
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    return FindResourceExW(module, type, name, 0);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    return resource ? const_cast<BYTE*>(resource->entry.data) : nullptr;
}

void* LockResource(HGLOBAL data)
{
    return data;
}

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    return resource ? resource->entry.size : 0;
}
