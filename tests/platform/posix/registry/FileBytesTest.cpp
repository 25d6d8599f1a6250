// Buffers of file bytes, big ones mapped on their own and kept for reuse
// when given back: every byte of each is its own while it lives, whatever
// was given back and taken again before it.
#include "platform/posix/registry/FileBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <memory>
#include <utility>
#include <vector>

using posix_registry::FileBytes;

namespace {

// Fills every byte of bytes with the byte of seed.
void Fill(FileBytes& bytes, uint32_t seed)
{
    std::memset(bytes.Data(), int(seed & 0xFF), bytes.Size());
}

// Whether bytes still hold seed's byte: looked at every 512 bytes and at the
// end, as buffers could only share whole pages.
bool Holds(const FileBytes& bytes, uint32_t seed)
{
    const std::string_view view = bytes.View();
    for (size_t i = 0; i < view.size(); i += 512)
        if (view[i] != char(seed & 0xFF))
            return false;
    return view.empty() || view.back() == char(seed & 0xFF);
}

// The process's mapped memory (VmSize), in kB.
long MappedKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stol(line.substr(7));
    return -1;
}

TEST(FileBytes, BuffersGivenBackAndTakenAgainNeverShareABuffer)
{
    // Sizes below and above the mapped ones, and some that fit a kept one.
    const size_t sizes[] = {500000, 3000000, 5000000, 2900000, 1500000, 9000000, 4400000, 3100000, 2048, 6000000};
    std::vector<std::pair<uint32_t, std::unique_ptr<FileBytes>>> live;
    uint32_t seed = 1;
    for (int round = 0; round < 4; ++round) {
        for (const size_t size : sizes) {
            // Each buffer filled when taken: one that shared bytes with a
            // live one would spoil that one's pattern.
            auto bytes = std::make_unique<FileBytes>(size);
            ASSERT_EQ(bytes->Size(), size);
            Fill(*bytes, seed);
            live.emplace_back(seed++, std::move(bytes));
            for (const auto& [filled, buffer] : live)
                ASSERT_TRUE(Holds(*buffer, filled)) << "round " << round << ", size " << buffer->Size();
            // Every third one given back, the oldest first, so that kept
            // buffers come and go among live ones.
            if (live.size() % 3 == 0)
                live.erase(live.begin());
        }
        live.clear();
    }
}

TEST(FileBytes, BuffersGivenBackAreUnmappedWholeOrKept)
{
    // Mapped sizes only, so that no heap (or a sanitizer's quarantine of
    // freed blocks) grows beside them: the process's mappings stay as they
    // were after the first round, but for which two buffers are kept then.
    const size_t sizes[] = {3000000, 5000000, 2900000, 1500000, 9000000, 4400000, 3100000, 6000000};
    const long kept = long(9000000 + 6000000) / 1024;
    std::vector<long> mapped;
    for (int round = 0; round < 8; ++round) {
        std::vector<std::unique_ptr<FileBytes>> live;
        live.reserve(std::size(sizes));
        for (const size_t size : sizes) {
            live.push_back(std::make_unique<FileBytes>(size));
            if (live.size() % 3 == 0)
                live[live.size() - 3].reset();
        }
        live.clear();
        mapped.push_back(MappedKilobytes());
    }
    EXPECT_LE(mapped.back(), mapped.front() + kept) << "mappings grew by " << mapped.back() - mapped.front() << " kB";
}

// A read into a buffer that starts 1 to 31 bytes past a page boundary runs
// at a tenth of its speed on some processors, and malloc starts each block
// it maps on its own (from 128 kB, at first) 16 bytes past one: every
// buffer starts on a 64-byte boundary, whatever its size and wherever it
// comes from (the heap, a mapping, a kept one).
TEST(FileBytes, EveryBufferStartsOnASixtyFourByteBoundary)
{
    const size_t sizes[] = {1, 63, 4096, 131072, 200000, 500000, 1048575, 1048576, 3000000, 2900000};
    std::vector<std::unique_ptr<FileBytes>> live;
    for (int round = 0; round < 2; ++round) {
        for (const size_t size : sizes) {
            live.push_back(std::make_unique<FileBytes>(size));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(live.back()->Data()) % 64, 0u) << "size " << size;
        }
        live.clear(); // the second round takes kept buffers and reused heap blocks
    }
}

} // namespace
