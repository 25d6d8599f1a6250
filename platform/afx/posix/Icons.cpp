// Icon groups (GRPICONDIR: a header and 14-byte entries naming RT_ICON ids)
// and their images: 1, 4, 8, 24 or 32 bits per pixel with an AND mask,
// rows bottom-up and padded to 4 bytes.
#include "platform/afx/posix/Icons.h"

#include "platform/afx/posix/Resources.h"

#include <cstdlib>
#include <memory>

namespace {

// Loads icons from the module's resources as RGBA pixels and picks among their sizes. LoadIconW
// finds the group, walks its entries and has DecodeIconImage unpack each image they name; an image
// that cannot be decoded is left out, and a group that yields none is a failure. Finished icons go
// into a static list that is searched first, so asking again for a name returns the same handle.
// Nearest chooses among the decoded images of one icon.
DWORD ReadDword(const BYTE* p)
{
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

WORD ReadWord(const BYTE* p)
{
    return WORD(p[0] | p[1] << 8);
}

} // namespace

// The score is the width difference plus the height difference: for 20x20, a 16x16 image scores 8
// and a 32x32 one 24, so the smaller wins. Equal scores go to the deeper image, then to the
// earlier. Null when there are no images; otherwise the pointer leads into the vector and lasts
// only while that is unchanged.
const HICON__::Image* HICON__::Nearest(int width, int height) const
{
    const Image* best = nullptr;
    long bestScore = 0;
    for (const Image& image : images) {
        const long score = std::labs(long(image.width - width)) + std::labs(long(image.height - height));
        if (!best || score < bestScore || (score == bestScore && image.bitsPerPixel > best->bitsPerPixel)) {
            best = &image;
            bestScore = score;
        }
    }
    return best;
}

namespace afx_posix {

// Every check comes before the first write to image, so a false result leaves it as it was.
bool DecodeIconImage(const BYTE* data, size_t size, HICON__::Image& image)
{
    if (size < 40 || ReadDword(data) < 40)
        return false;
    const DWORD headerSize = ReadDword(data);
    const long width = long(int32_t(ReadDword(data + 4)));
    const long doubleHeight = long(int32_t(ReadDword(data + 8)));
    const WORD bits = ReadWord(data + 14);
    const DWORD compression = ReadDword(data + 16);
    DWORD colours = ReadDword(data + 32);
    if (width <= 0 || width > 256 || doubleHeight <= 0 || doubleHeight > 512 || compression != 0)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return false;
    // The stored height counts the colour rows and the mask rows together: a 32x32 icon says 64,
    // and the limit of 512 above allows 256 rows.
    const long height = doubleHeight / 2;
    // A count of zero means a full palette: 16 entries for 4 bits, 256 for 8.
    if (bits <= 8 && colours == 0)
        colours = 1u << bits;
    // Deeper images take no colours from a palette, so their rows are expected right after the
    // header whatever the count says.
    if (bits > 8)
        colours = 0;
    const size_t paletteOffset = headerSize;
    // Rows fill whole 32-bit units: at width 17 and 4 bits, 68 bits take 12 bytes, and the mask's
    // 17 bits take 4.
    const size_t colourRow = ((size_t(width) * bits + 31) / 32) * 4;
    const size_t maskRow = ((size_t(width) + 31) / 32) * 4;
    const size_t colourOffset = paletteOffset + size_t(colours) * 4;
    const size_t maskOffset = colourOffset + colourRow * size_t(height);
    // The mask lies last, so once its end is within the data, the palette and row reads below are
    // too.
    if (headerSize > size || colours > 256 || maskOffset + maskRow * size_t(height) > size)
        return false;

    image.width = int(width);
    image.height = int(height);
    image.bitsPerPixel = bits;
    image.rgba.assign(size_t(width) * size_t(height) * 4, 0);
    for (long row = 0; row < height; ++row) {
        // Rows are stored bottom-up, so output row 0 comes from the last stored one.
        const BYTE* colour = data + colourOffset + colourRow * size_t(height - 1 - row);
        const BYTE* mask = data + maskOffset + maskRow * size_t(height - 1 - row);
        for (long column = 0; column < width; ++column) {
            BYTE r = 0, g = 0, b = 0, a = 255;
            if (bits <= 8) {
                const size_t bit = size_t(column) * bits;
                // The leftmost pixel sits in the highest bits: at 4 bits, column 0 shifts by 4 and
                // column 1 by 0, both in byte 0; at 1 bit, column 10 is byte 1 shifted by 5.
                const unsigned index = (colour[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // An index past a short palette stays black instead of taking colour-row bytes for
                // an entry.
                if (index < colours) {
                    const BYTE* entry = data + paletteOffset + index * 4;
                    b = entry[0];
                    g = entry[1];
                    r = entry[2];
                }
            } else {
                const BYTE* pixel = colour + size_t(column) * (bits / 8);
                b = pixel[0];
                g = pixel[1];
                r = pixel[2];
                if (bits == 32)
                    a = pixel[3];
            }
            if ((mask[column / 8] >> (7 - column % 8)) & 1)
                a = 0; // the AND mask's transparent pixels
            uint8_t* out = &image.rgba[(size_t(row) * size_t(width) + size_t(column)) * 4];
            out[0] = r;
            out[1] = g;
            out[2] = b;
            out[3] = a;
        }
    }
    return true;
}

} // namespace afx_posix

HICON LoadIconW(HINSTANCE instance, LPCWSTR name)
{
    if (instance != GetModuleHandleW(nullptr)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // From folds ASCII case and reads "#123" as a number, so such spellings of one name share one
    // loaded icon.
    const afx_posix::ResourceId id = afx_posix::ResourceId::From(name);
    // An icon stays loaded for the life of the process, as LoadIcon's shared
    // icons do.
    static std::vector<std::pair<afx_posix::ResourceId, std::unique_ptr<HICON__>>> loaded;
    for (auto& entry : loaded)
        if (entry.first == id)
            return entry.second.get();

    // Language 0 prefers a neutral group, then 1033, then another; the images are afterwards
    // sought in the language of the group found.
    const afx_posix::ResourceEntry* group =
        afx_posix::FindModuleResource(afx_posix::ResourceId::From(RT_GROUP_ICON), id, 0);
    if (!group || group->size < 6 || ReadWord(group->data + 2) != 1) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    auto icon = std::make_unique<HICON__>();
    const WORD count = ReadWord(group->data + 4);
    // The stored count is not enough: an entry must also lie whole within the group. With 34
    // bytes, 6 + 2 * 14 fits two entries even if the header says three.
    for (WORD i = 0; i < count && 6 + size_t(i + 1) * 14 <= group->size; ++i) {
        const BYTE* entry = group->data + 6 + size_t(i) * 14;
        afx_posix::ResourceId imageId;
        imageId.number = ReadWord(entry + 12);
        const afx_posix::ResourceEntry* data = afx_posix::FindModuleResource(
            afx_posix::ResourceId::From(RT_ICON), imageId, group->language);
        HICON__::Image image;
        if (data && afx_posix::DecodeIconImage(data->data, data->size, image))
            icon->images.push_back(std::move(image));
    }
    if (icon->images.empty()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    // The list holds pointers, so handles already given out stay valid when the vector grows and
    // moves its elements.
    loaded.emplace_back(id, std::move(icon));
    return loaded.back().second.get();
}
