// An extended dialog template (DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items)
// read from a dialog resource.
#pragma once

#include "platform/Win32.h"

#include <string>
#include <vector>

namespace afx_posix {

struct DialogItem {
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    // A predefined class by its ordinal (0x80 Button, 0x81 Edit, 0x82 Static,
    // ...) or by name.
    WORD classOrdinal = 0;
    std::u16string className;
    std::u16string text;
};

struct DialogTemplate {
    DWORD helpId = 0;
    DWORD exStyle = 0;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::u16string caption;
    WORD pointSize = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    std::u16string typeface;
    std::vector<DialogItem> items;

    // False for data that is not an extended template or runs short.
    bool Parse(const BYTE* data, size_t size);
};

} // namespace afx_posix
