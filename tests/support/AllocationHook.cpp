// Replaces the global array forms of new and delete with malloc-based ones
// that a test can make fail (see AllocationHook.h).
#include "tests/support/AllocationHook.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_armed{false};
std::atomic<std::size_t> g_minimumBytes{1};
std::atomic<int> g_refused{0};

void* Allocate(std::size_t size)
{
    // The size test is inclusive: with a minimum of 1024, a request for 1023 bytes reaches malloc
    // and one for 1024 is refused. Under the default minimum of 1, a zero-length array still
    // succeeds.
    if (g_armed.load() && size >= g_minimumBytes.load()) {
        ++g_refused;
        return nullptr;
    }
    // malloc(0) may return null, which the throwing form would report as out of memory, so an
    // empty array asks for one byte.
    return std::malloc(size ? size : 1);
}
} // namespace

namespace TestSupport {

FailingArrayAllocations::FailingArrayAllocations(std::size_t minimumBytes)
{
    // The state is global and shared by all threads, so the threshold and count are set before the
    // hook is armed.
    g_minimumBytes = minimumBytes;
    g_refused = 0;
    g_armed = true;
}

FailingArrayAllocations::~FailingArrayAllocations()
{
    g_armed = false;
}

int FailingArrayAllocations::Refused() const
{
    return g_refused.load();
}

} // namespace TestSupport

void* operator new[](std::size_t size)
{
    if (void* p = Allocate(size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
