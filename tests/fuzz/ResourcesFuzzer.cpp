// Any bytes as the program's embedded .res: the entries, every dialog
// template and every icon image are read without crashing or reading past
// the data.
#include "platform/afx/posix/DialogTemplate.h"
#include "platform/afx/posix/Icons.h"
#include "platform/afx/posix/Resources.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so that reading past it is caught.
    std::vector<BYTE> image(data, data + size);
    std::vector<afx_posix::ResourceEntry> entries;
    if (!afx_posix::ParseResources(image.data(), image.size(), entries))
        return 0;
    for (const afx_posix::ResourceEntry& entry : entries) {
        if (entry.data < image.data() || entry.data + entry.size > image.data() + image.size())
            __builtin_trap();
        if (!entry.type.isNumber)
            continue;
        if (entry.type.number == 5) {
            afx_posix::DialogTemplate dialog;
            dialog.Parse(entry.data, entry.size);
        } else if (entry.type.number == 3) {
            HICON__::Image picture;
            if (afx_posix::DecodeIconImage(entry.data, entry.size, picture) &&
                picture.rgba.size() != size_t(picture.width) * size_t(picture.height) * 4)
                __builtin_trap();
        }
    }
    // The same bytes as the module's resources, through the Win32 calls.
    afx_posix::RegisterModuleResources(image.data(), image.size());
    LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128));
    afx_posix::RegisterModuleResources(nullptr, 0);
    return 0;
}
