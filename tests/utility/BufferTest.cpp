// CBuffer: every result code, the zero fill, ownership and the count.
#include "utility/Buffer.h"

#include "tests/support/AllocationHook.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using DravoPlatform::Utility::CBuffer;
using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CError;

namespace {

// The range includes from and leaves out to; an empty range counts as zero.
bool AllZero(const BYTE* data, DWORD from, DWORD to)
{
    for (DWORD i = from; i < to; ++i)
        if (data[i] != 0)
            return false;
    return true;
}

// Checks both parts of a result, the code and the name of the method that reports it. Both are
// EXPECT checks, so a mismatch does not end the test.
void ExpectResult(const CError& result, LONG code, LPCWSTR name)
{
    EXPECT_EQ(result.GetCode(), code);
    EXPECT_TRUE(result.GetFunction().IsEqual(CCharacters(name)))
        << "named " << result.GetFunction().GetAnsi();
}

// Writes first, first + 1 and so on, so that a moved or lost byte shows: Fill(buffer, 1) on 8
// bytes gives 1 to 8.
void Fill(CBuffer& buffer, BYTE first)
{
    for (DWORD i = 0; i < buffer.GetSize(); ++i)
        buffer.GetData()[i] = BYTE(first + i);
}

// Records whether the buffer was destroyed, for the count tests.
class WatchedBuffer : public CBuffer {
public:
    // Keeps a reference to the test's flag, which therefore has to outlive the buffer.
    WatchedBuffer(bool& destroyed) : CBuffer(16), destroyed_(destroyed) {}
    ~WatchedBuffer() override { destroyed_ = true; }

private:
    bool& destroyed_;
};

} // namespace

TEST(Buffer, EmptyBuffer)
{
    CBuffer buffer(0);
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetData(), nullptr);
    ExpectResult(buffer.Free(), 2, TEXT("CBuffer::Free"));
    ExpectResult(buffer.Resize(4), -10, TEXT("CBuffer::Resize"));
    // With no block even a size of 0 gives -10; the -3 for a zero size is seen only on a buffer
    // that has a block.
    ExpectResult(buffer.Resize(0), -10, TEXT("CBuffer::Resize"));
    EXPECT_EQ(buffer.Detach(), nullptr);
}

TEST(Buffer, ResizeShrinksInPlaceAndGrowsIntoANewBlock)
{
    CBuffer buffer(8);
    ASSERT_EQ(buffer.GetSize(), 8u);
    ASSERT_NE(buffer.GetData(), nullptr);
    EXPECT_TRUE(AllZero(buffer.GetData(), 0, 8));
    Fill(buffer, 1);
    BYTE* block = buffer.GetData();

    ExpectResult(buffer.Resize(4), 1, TEXT("CBuffer::Resize"));
    EXPECT_EQ(buffer.GetSize(), 4u);
    EXPECT_EQ(buffer.GetData(), block) << "shrinking keeps the block";
    // Reads past the new size of 4, which is possible because the block kept is still the one of 8
    // bytes.
    EXPECT_TRUE(AllZero(block, 4, 8)) << "the bytes given up are cleared";

    // Asking for the size it already has is told apart from a real change, 2 instead of 1.
    ExpectResult(buffer.Resize(4), 2, TEXT("CBuffer::Resize"));

    ExpectResult(buffer.Resize(16), 1, TEXT("CBuffer::Resize"));
    EXPECT_EQ(buffer.GetSize(), 16u);
    ASSERT_NE(buffer.GetData(), nullptr);
    const BYTE head[] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(buffer.GetData(), head, 4), 0);
    // Only the 4 bytes that were left after shrinking are carried over; the new bytes 4 to 15
    // start as zero.
    EXPECT_TRUE(AllZero(buffer.GetData(), 4, 16));

    BYTE* grown = buffer.GetData();
    // Resize refuses 0 and changes nothing, whereas Alloc(0) in the next test empties the buffer
    // and gives 2.
    ExpectResult(buffer.Resize(0), -3, TEXT("CBuffer::Resize"));
    EXPECT_EQ(buffer.GetSize(), 16u);
    EXPECT_EQ(buffer.GetData(), grown);
}

TEST(Buffer, AllocReplacesTheBlock)
{
    CBuffer buffer(8);
    Fill(buffer, 9);
    ExpectResult(buffer.Alloc(4), 1, TEXT("CBuffer::Alloc"));
    EXPECT_EQ(buffer.GetSize(), 4u);
    // The old contents began with 9, 10, 11, 12, so zeros here show that Alloc carries nothing
    // over.
    EXPECT_TRUE(AllZero(buffer.GetData(), 0, 4));

    ExpectResult(buffer.Alloc(0), 2, TEXT("CBuffer::Alloc"));
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetData(), nullptr);
}

TEST(Buffer, AllocationFailureIsMinus2)
{
    CBuffer buffer(8);
    {
        // Lives in a scope of its own, because the Alloc(8) further down has to succeed again.
        TestSupport::FailingArrayAllocations failing;
        ExpectResult(buffer.Alloc(64), -2, TEXT("CBuffer::Alloc"));
        // One refusal shows that the -2 came from the allocation and not from an earlier check of
        // the arguments.
        EXPECT_EQ(failing.Refused(), 1);
    }
    EXPECT_EQ(buffer.GetSize(), 0u) << "the old block went first";
    EXPECT_EQ(buffer.GetData(), nullptr);

    ASSERT_EQ(buffer.Alloc(8).GetCode(), 1);
    Fill(buffer, 1);
    BYTE* block = buffer.GetData();
    {
        TestSupport::FailingArrayAllocations failing;
        // Growing must get the new block before it gives up the old one, unlike Alloc above, which
        // loses the old block when it fails.
        ExpectResult(buffer.Resize(32), -2, TEXT("CBuffer::Resize"));
        EXPECT_EQ(failing.Refused(), 1);
    }
    EXPECT_EQ(buffer.GetSize(), 8u) << "a failed growth keeps block and size";
    EXPECT_EQ(buffer.GetData(), block);
    EXPECT_EQ(buffer.GetData()[7], 8);

    TestSupport::FailingArrayAllocations failing;
    CBuffer unlucky(16);
    // A constructor returns no result, so the size of 0 and the null data are what tells a caller
    // that it failed.
    EXPECT_EQ(unlucky.GetSize(), 0u) << "construction drops the failed Alloc";
    EXPECT_EQ(unlucky.GetData(), nullptr);
}

TEST(Buffer, AttatchTakesOverABlock)
{
    CBuffer buffer(8);
    BYTE* own = buffer.GetData();
    // An array on the stack will do only because both calls are refused. A block that is accepted
    // belongs to the buffer, so the one below comes from new[].
    BYTE block[4] = {1, 2, 3, 4};
    ExpectResult(buffer.Attatch(nullptr, 4), -7, TEXT("CBuffer::Attatch"));
    ExpectResult(buffer.Attatch(block, 0), -7, TEXT("CBuffer::Attatch"));
    EXPECT_EQ(buffer.GetData(), own);
    EXPECT_EQ(buffer.GetSize(), 8u);

    BYTE* heap = new BYTE[4]{5, 6, 7, 8};
    ExpectResult(buffer.Attatch(heap, 4), 1, TEXT("CBuffer::Attatch"));
    EXPECT_EQ(buffer.GetData(), heap);
    EXPECT_EQ(buffer.GetSize(), 4u);
}

TEST(Buffer, DetachHandsTheBlockOver)
{
    CBuffer buffer(4);
    BYTE* block = buffer.GetData();
    EXPECT_EQ(buffer.Detach(), block);
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetData(), nullptr);
    // The 2 shows that the buffer has nothing left to free; the block is now the test's, which
    // deletes it.
    ExpectResult(buffer.Free(), 2, TEXT("CBuffer::Free"));
    delete[] block;
}

TEST(Buffer, ReleaseToZeroDestroysTheBuffer)
{
    bool destroyed = false;
    CBuffer* buffer = new WatchedBuffer(destroyed);
    // The count starts at 0, so two AddRef calls need two Release calls. Had it started at 1, the
    // second Release would leave 1 + 2 - 2 = 1 and the buffer would live on.
    buffer->AddRef();
    buffer->AddRef();
    buffer->Release();
    EXPECT_FALSE(destroyed);
    buffer->Release();
    EXPECT_TRUE(destroyed); // the leak checker of the sanitizer build sees the block
}
