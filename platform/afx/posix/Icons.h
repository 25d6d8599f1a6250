// Icons from the program's resources: an icon group and its images, decoded
// from the device-independent bitmaps that icons store into RGBA pixels.
#pragma once

#include "platform/Win32.h"

#include <cstdint>
#include <vector>

struct HICON__ {
    struct Image {
        int width = 0;
        int height = 0;
        int bitsPerPixel = 0;
        std::vector<uint8_t> rgba; // top row first
    };
    std::vector<Image> images; // in the group's order

    // The image nearest to a size, the deepest colours first among equals.
    const Image* Nearest(int width, int height) const;
};

namespace afx_posix {

// Decodes one icon image (BITMAPINFOHEADER, palette, colour rows, AND mask);
// false for a format it does not read.
bool DecodeIconImage(const BYTE* data, size_t size, HICON__::Image& image);

} // namespace afx_posix
