// The buffers of file bytes: big ones mapped with their pages made at once.
#include "FileBytes.h"

#include <cstdint>
#include <new>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace posix_registry {

namespace {

// From here on a buffer is mapped on its own.
constexpr size_t kMapFrom = size_t(1) << 20;
// Where smaller ones start (see Allocate).
constexpr size_t kHeapAlignment = 64;

// Mapped buffers given back, kept for the next of their size: a file read
// again, or the file a write put together, then lands in pages that are
// there already. A new mapping's pages are made and zeroed anew, which cost
// a re-read more than the read itself. The two given back last are kept.
struct SpareBuffer {
    char* data = nullptr;
    size_t length = 0;
    unsigned long givenBack = 0; // when, counted in buffers given back
};
struct Spares {
    std::mutex mutex;
    SpareBuffer kept[2];
    unsigned long count = 0;
};
// Never destroyed: buffers are given back by static destructors too (the
// hive cache's), in an order across files that nothing sets.
Spares& TheSpares()
{
    static Spares* spares = new Spares;
    return *spares;
}

// A kept buffer of at least length bytes and less than twice as many.
SpareBuffer TakeSpare(size_t length)
{
    Spares& spares = TheSpares();
    std::lock_guard<std::mutex> lock(spares.mutex);
    for (SpareBuffer& spare : spares.kept) {
        if (spare.data && spare.length >= length && spare.length / 2 < length) {
            const SpareBuffer taken = spare;
            spare = SpareBuffer();
            return taken;
        }
    }
    return SpareBuffer();
}

// Keeps a buffer given back in an empty slot, or in place of the one given
// back before the other (which is unmapped): a process that reads the
// files of another prefix keeps the buffers of the one it reads now.
void KeepSpare(char* data, size_t length)
{
    Spares& spares = TheSpares();
    std::lock_guard<std::mutex> lock(spares.mutex);
    SpareBuffer* slot = &spares.kept[0];
    for (SpareBuffer& spare : spares.kept)
        if (!spare.data || (slot->data && spare.givenBack < slot->givenBack))
            slot = &spare;
    if (slot->data)
        munmap(slot->data, slot->length);
    *slot = SpareBuffer{data, length, ++spares.count};
}

} // namespace

FileBytes::Buffer FileBytes::Allocate(size_t size)
{
    if (size >= kMapFrom) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t length = (size + page - 1) / page * page;
        const SpareBuffer spare = TakeSpare(length);
        if (spare.data)
            return Buffer(spare.data, Release{spare.length});
        // Its pages made at once, in one call, rather than one fault at a
        // time as the read reaches them.
        void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (mapped != MAP_FAILED)
            return Buffer(static_cast<char*>(mapped), Release{length});
    }
    // On a 64-byte boundary: a read into a buffer 1 to 31 bytes past a
    // page boundary runs at a tenth of its speed on some processors (AMD's
    // string copy in the kernel), and that is where malloc puts the start
    // of any block it maps on its own (128 kB and more, at first).
    return Buffer(size ? new (std::align_val_t(kHeapAlignment)) char[size] : nullptr, Release{0});
}

void FileBytes::Release::operator()(char* data) const
{
    if (mapped)
        KeepSpare(data, mapped);
    else if (data)
        operator delete[](data, std::align_val_t(kHeapAlignment));
}

} // namespace posix_registry
