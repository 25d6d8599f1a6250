// The bracket search: one loop over 64-byte blocks, instantiated with the
// block function of each instruction set.
#include "BracketScan.h"

#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUORVEX_SCAN_AVX2 1
#endif

namespace posix_registry {

namespace {

#if defined(QUORVEX_SCAN_AVX2)
// Asked in a static initializer, which may run before the runtime's own
// look at the processor: hence the explicit init.
bool ProcessorHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool g_hasAvx2 = ProcessorHasAvx2();
std::atomic<bool> g_useAvx2{g_hasAvx2};

// One bit per '[' among the 64 bytes at at, 32 bytes to an instruction.
__attribute__((target("avx2"))) inline uint64_t BracketsAvx2(const char* at)
{
    const __m256i bracket = _mm256_set1_epi8('[');
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
    return uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, bracket)))) |
           uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, bracket)))) << 32;
}
#endif

#if defined(__SSE2__)
// The same, 16 bytes to an instruction.
inline uint64_t BracketsSse2(const char* at)
{
    const __m128i bracket = _mm_set1_epi8('[');
    const auto Mask = [&](int offset) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + offset));
        return uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, bracket))));
    };
    return Mask(0) | Mask(16) << 16 | Mask(32) << 32 | Mask(48) << 48;
}
#else
// The same, a byte at a time, for processors without SSE2.
inline uint64_t BracketsPlain(const char* at)
{
    uint64_t mask = 0;
    for (unsigned i = 0; i < 64; ++i)
        mask |= uint64_t(at[i] == '[') << i;
    return mask;
}
#endif

// Lists the brackets of one block (mask) at offset.
inline void AddBrackets(uint64_t mask, uint16_t offset, uint16_t* at, size_t& count)
{
    // The first without a branch: written always, counted when there. A
    // branch on whether a block holds a bracket, which no processor
    // predicts, was most of the cost of a line passed over.
    at[count] = uint16_t(offset + __builtin_ctzll(mask | uint64_t(1) << 63));
    count += mask != 0;
    for (mask &= mask - 1; mask; mask &= mask - 1)
        at[count++] = uint16_t(offset + __builtin_ctzll(mask));
}

// The one loop, with the block function inlined into each caller: the
// AVX2 caller's target lets its block function be inlined there.
template <uint64_t (*Brackets)(const char*)>
__attribute__((always_inline)) inline size_t ListWith(const char* data, size_t length, uint16_t* at)
{
    size_t count = 0;
    size_t block = 0;
    for (; block + 128 <= length; block += 128) {
        const uint64_t first = Brackets(data + block);
        const uint64_t second = Brackets(data + block + 64);
        // Key lines lie more than 64 bytes apart nearly always: a bracket
        // per block at most is listed with no branch at all (the one on
        // whether a block holds a second bracket cost as much again), and
        // a pair with more is listed afresh bit by bit.
        at[count] = uint16_t(block + __builtin_ctzll(first | uint64_t(1) << 63));
        count += first != 0;
        at[count] = uint16_t(block + 64 + __builtin_ctzll(second | uint64_t(1) << 63));
        count += second != 0;
        if (__builtin_expect(((first & (first - 1)) | (second & (second - 1))) != 0, 0)) {
            count -= size_t(first != 0) + size_t(second != 0);
            AddBrackets(first, uint16_t(block), at, count);
            AddBrackets(second, uint16_t(block + 64), at, count);
        }
    }
    if (block < length)
        AddBrackets(Brackets(data + block), uint16_t(block), at, count);
    return count;
}

#if defined(QUORVEX_SCAN_AVX2)
__attribute__((target("avx2"))) size_t ListAvx2(const char* data, size_t length, uint16_t* at)
{
    return ListWith<BracketsAvx2>(data, length, at);
}
#endif

size_t ListNarrow(const char* data, size_t length, uint16_t* at)
{
#if defined(__SSE2__)
    return ListWith<BracketsSse2>(data, length, at);
#else
    return ListWith<BracketsPlain>(data, length, at);
#endif
}

} // namespace

size_t ListBrackets(const char* data, size_t length, uint16_t* at)
{
#if defined(QUORVEX_SCAN_AVX2)
    if (g_useAvx2.load(std::memory_order_relaxed))
        return ListAvx2(data, length, at);
#endif
    return ListNarrow(data, length, at);
}

void AllowAvx2Scan(bool allow)
{
#if defined(QUORVEX_SCAN_AVX2)
    g_useAvx2 = allow && g_hasAvx2;
#else
    (void)allow;
#endif
}

} // namespace posix_registry
