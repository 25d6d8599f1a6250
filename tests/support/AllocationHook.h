// Makes array allocations of the free store fail on demand, so that the
// library's out-of-memory paths run without exhausting the machine.
#pragma once

#include <cstddef>

namespace TestSupport {

// While armed, every array new of at least minimumBytes throws std::bad_alloc
// (the nothrow form returns null). Smaller allocations, such as the test
// framework's own, go on. Disarmed when the guard goes out of scope.
class FailingArrayAllocations {
public:
    explicit FailingArrayAllocations(std::size_t minimumBytes = 1);
    ~FailingArrayAllocations();
    // Array allocations refused since the guard was made.
    int Refused() const;

    FailingArrayAllocations(const FailingArrayAllocations&) = delete;
    FailingArrayAllocations& operator=(const FailingArrayAllocations&) = delete;
};

} // namespace TestSupport
