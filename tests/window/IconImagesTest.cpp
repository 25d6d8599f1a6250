// The images of icon group 128 as Windows paints them: AND mask first, then
// the XOR colour on top. A pixel the mask makes transparent shows the XOR
// colour over the background, so it must be black (for a paletted image, its
// palette entry) or the caption behind the icon comes out tinted. Read
// through the resource calls, so the same test covers the resources
// embedded in the Linux program and the ones windres put in the .exe.
#include "platform/Win32.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

uint32_t Dword(const BYTE* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

unsigned Word(const BYTE* p)
{
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

struct Resource {
    const BYTE* data = nullptr;
    DWORD size = 0;
};

Resource Load(LPCWSTR name, LPCWSTR type)
{
    Resource resource;
    HMODULE module = GetModuleHandleW(nullptr);
    if (HRSRC found = FindResourceW(module, name, type)) {
        resource.data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
        resource.size = SizeofResource(module, found);
    }
    return resource;
}

// The pixels of one image (BITMAPINFOHEADER, palette, XOR rows, AND rows,
// bottom row first) that the mask makes transparent yet whose XOR colour
// is not black, as "x,y=r,g,b" (the first few).
std::vector<std::string> TintedTransparentPixels(const Resource& image)
{
    std::vector<std::string> tinted;
    const BYTE* p = image.data;
    EXPECT_GE(image.size, 40u);
    if (image.size < 40)
        return tinted;
    const uint32_t header = Dword(p);
    const int width = int(int32_t(Dword(p + 4)));
    const int height = int(int32_t(Dword(p + 8))) / 2;
    const unsigned bits = Word(p + 14);
    uint32_t colours = Dword(p + 32);
    if (bits <= 8 && colours == 0)
        colours = 1u << bits;
    if (bits > 8)
        colours = 0;
    const size_t colourRow = (size_t(width) * bits + 31) / 32 * 4;
    const size_t maskRow = (size_t(width) + 31) / 32 * 4;
    const size_t colourAt = header + colours * 4;
    const size_t maskAt = colourAt + colourRow * size_t(height);
    EXPECT_LE(maskAt + maskRow * size_t(height), image.size) << "the image runs short";
    if (maskAt + maskRow * size_t(height) > image.size)
        return tinted;
    for (int row = 0; row < height; ++row) {
        const BYTE* colour = p + colourAt + colourRow * size_t(row);
        const BYTE* mask = p + maskAt + maskRow * size_t(row);
        for (int x = 0; x < width; ++x) {
            if (!((mask[x / 8] >> (7 - x % 8)) & 1))
                continue;
            const BYTE* bgr = nullptr;
            if (bits <= 8) {
                const size_t bit = size_t(x) * bits;
                const unsigned index = (colour[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                bgr = p + header + index * 4;
            } else {
                bgr = colour + size_t(x) * (bits / 8);
            }
            if ((bgr[0] | bgr[1] | bgr[2]) && tinted.size() < 4)
                tinted.push_back(std::to_string(x) + "," + std::to_string(height - 1 - row) + "=" +
                                 std::to_string(bgr[2]) + "," + std::to_string(bgr[1]) + "," +
                                 std::to_string(bgr[0]));
        }
    }
    return tinted;
}

} // namespace

TEST(IconImages, TransparentPixelsAreBlackInEveryImage)
{
    const Resource group = Load(MAKEINTRESOURCEW(128), RT_GROUP_ICON);
    ASSERT_NE(group.data, nullptr);
    ASSERT_GE(group.size, 6u);
    const unsigned count = Word(group.data + 4);
    ASSERT_EQ(count, 3u);
    ASSERT_GE(group.size, 6 + count * 14);
    for (unsigned i = 0; i < count; ++i) {
        const BYTE* entry = group.data + 6 + i * 14;
        const unsigned id = Word(entry + 12);
        SCOPED_TRACE("image " + std::to_string(id) + ": " + std::to_string(entry[0]) + "x" +
                     std::to_string(entry[1]) + ", " + std::to_string(Word(entry + 6)) + " bits");
        const Resource image = Load(MAKEINTRESOURCEW(id), RT_ICON);
        ASSERT_NE(image.data, nullptr);
        const std::vector<std::string> tinted = TintedTransparentPixels(image);
        std::string shown;
        for (const std::string& pixel : tinted)
            shown += " " + pixel;
        EXPECT_TRUE(tinted.empty()) << "transparent pixels with a colour:" << shown;
    }
}
