// Counted strings: the byte count ahead of the text, the zero unit behind it,
// and null in, null out.
#include "platform/Win32.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// A BSTR points at its text, with the byte count in the four bytes before it, so the argument must
// not be null. Copying the bytes avoids reading through a pointer of another type.
DWORD StoredByteCount(BSTR text)
{
    DWORD count;
    std::memcpy(&count, reinterpret_cast<const BYTE*>(text) - sizeof(DWORD), sizeof count);
    return count;
}

} // namespace

TEST(OleStrings, AllocStringCountsUnitsUpToTheFirstZero)
{
    // The x lies behind the first zero and must not be counted: three units, six bytes.
    const WCHAR source[] = {'a', 'b', 'c', 0, 'x', 0};
    BSTR text = SysAllocString(source);
    ASSERT_NE(text, nullptr);
    // The result is a copy of its own, which the caller has to free.
    EXPECT_NE(text, source);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(SysStringByteLen(text), 6u);
    EXPECT_EQ(StoredByteCount(text), 6u);
    EXPECT_EQ(text[3], 0);
    EXPECT_EQ(std::memcmp(text, source, 6), 0);
    SysFreeString(text);
}

TEST(OleStrings, EmptyTextIsAStringOfLengthZero)
{
    // Empty text still gets an allocation, unlike a null source, which gives null.
    BSTR text = SysAllocString(TEXT(""));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 0u);
    EXPECT_EQ(text[0], 0);
    SysFreeString(text);
}

TEST(OleStrings, ByteLenKeepsZeroUnitsAndOddCounts)
{
    // No zero ends this array, so the one found at text[3] must come from the call.
    const WCHAR source[] = {'a', 0, 'b'};
    BSTR text = SysAllocStringByteLen(reinterpret_cast<const char*>(source), sizeof source);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringByteLen(text), 6u);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(text[1], 0);
    EXPECT_EQ(text[2], WCHAR('b'));
    EXPECT_EQ(text[3], 0) << "a zero unit follows the counted bytes";
    SysFreeString(text);

    // Three bytes hold one whole unit, as the length in units rounds down. The zero unit follows
    // directly, at bytes 3 and 4, and so starts at an odd offset.
    BSTR odd = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    EXPECT_EQ(std::memcmp(odd, "abc", 3), 0);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(odd);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(bytes[4], 0);
    SysFreeString(odd);
}

TEST(OleStrings, ByteLenWithoutSourceGivesAStringOfThatSize)
{
    // Eight bytes are four units. Their content is not checked, only the zero unit behind them.
    BSTR text = SysAllocStringByteLen(nullptr, 8);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 4u);
    EXPECT_EQ(text[4], 0);
    SysFreeString(text);
}

TEST(OleStrings, NullInNullOut)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr); // must not crash
}
