// Build tool: writes one image of an icon group of a compiled .res as a PNG,
// decoded by the same reader that gives the program its window icon, so the
// desktop's icon is the program's own and never a second drawing.
//
//   quorvex-icon-png RES GROUP SIZE OUT.png
//
// Fails (status 1) when the group has no image of exactly SIZE x SIZE.
#include "platform/afx/posix/Icons.h"
#include "platform/afx/posix/Resources.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t Crc32(const std::vector<uint8_t>& bytes, size_t from)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < bytes.size(); ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    PutBigEndian(out, uint32_t(data.size()));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBigEndian(out, Crc32(out, typeAt));
}

// A zlib stream of stored (uncompressed) deflate blocks: icons are small, and
// a compressor would be the only part of this tool that is not plain.
std::vector<uint8_t> ZlibStored(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t length = std::min<size_t>(data.size() - at, 65535);
        const bool last = at + length == data.size();
        out.push_back(last ? 1 : 0);
        out.push_back(uint8_t(length));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(~length));
        out.push_back(uint8_t(~length >> 8));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + length));
        at += length;
    } while (at < data.size());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBigEndian(out, (b << 16) | a);
    return out;
}

std::vector<uint8_t> Png(const HICON__::Image& image)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBigEndian(header, uint32_t(image.width));
    PutBigEndian(header, uint32_t(image.height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, no filter choice, no interlace
    PutChunk(out, "IHDR", header);
    std::vector<uint8_t> rows;
    const size_t stride = size_t(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
        rows.push_back(0); // filter: none
        rows.insert(rows.end(), image.rgba.begin() + long(y * stride), image.rgba.begin() + long((y + 1) * stride));
    }
    PutChunk(out, "IDAT", ZlibStored(rows));
    PutChunk(out, "IEND", {});
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s RES GROUP SIZE OUT.png\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> res((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in || res.empty()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    afx_posix::RegisterModuleResources(res.data(), res.size());
    const int group = std::atoi(argv[2]);
    const int size = std::atoi(argv[3]);
    const HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(group));
    const HICON__::Image* image = icon ? icon->Nearest(size, size) : nullptr;
    if (!image || image->width != size || image->height != size ||
        image->rgba.size() != size_t(size) * size_t(size) * 4) {
        std::fprintf(stderr, "%s: icon group %d of %s has no %dx%d image\n", argv[0], group, argv[1], size, size);
        return 1;
    }
    const std::vector<uint8_t> png = Png(*image);
    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), long(png.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
        return 1;
    }
    return 0;
}
