// Pins the widths and values that the library relies on, on every platform.
#include "platform/Win32.h"

#include <gtest/gtest.h>
#include <type_traits>

// Checks at compile time the widths, signedness and constants that Win32.h gives, then at run time
// how TEXT() encodes characters and what the interlocked calls return. A wrong width or constant
// stops the build at its static_assert, before a test can run.
static_assert(sizeof(DWORD) == 4 && std::is_unsigned<DWORD>::value, "DWORD");
static_assert(sizeof(LONG) == 4 && std::is_signed<LONG>::value, "LONG is 32 bits (LLP64)");
static_assert(sizeof(WORD) == 2 && sizeof(BYTE) == 1, "WORD, BYTE");
static_assert(sizeof(WCHAR) == 2, "WCHAR is one UTF-16 unit");
static_assert(sizeof(HRESULT) == 4 && std::is_signed<HRESULT>::value, "HRESULT");
static_assert(sizeof(BOOL) == 4, "BOOL");
static_assert(!std::is_same<HKEY, HANDLE>::value, "HKEY and HANDLE are distinct");
static_assert(std::is_pointer<HKEY>::value && std::is_pointer<HANDLE>::value, "handles");
// Indexing a literal gives an lvalue, so decltype yields a reference to const; a comparison with
// plain WCHAR would fail even for a wide literal.
static_assert(std::is_same<decltype(TEXT("x")[0]), const WCHAR&>::value, "TEXT() is wide");

static_assert(ERROR_SUCCESS == 0 && ERROR_FILE_NOT_FOUND == 2 && ERROR_ACCESS_DENIED == 5 &&
                  ERROR_INVALID_HANDLE == 6 && ERROR_INVALID_PARAMETER == 87 &&
                  ERROR_INSUFFICIENT_BUFFER == 122 && ERROR_MORE_DATA == 234 &&
                  ERROR_NO_MORE_ITEMS == 259 && ERROR_BADKEY == 1010 &&
                  ERROR_KEY_DELETED == 1018 && ERROR_NO_UNICODE_TRANSLATION == 1113,
              "error numbers");
// 0x8007000E does not fit a signed 32-bit integer, so the cast turns it into the negative HRESULT
// -2147024882.
static_assert(E_OUTOFMEMORY == HRESULT(0x8007000E), "E_OUTOFMEMORY");
static_assert(CP_ACP == 0 && CP_UTF8 == 65001, "code pages");
static_assert(MB_ERR_INVALID_CHARS == 8 && WC_ERR_INVALID_CHARS == 0x80, "conversion flags");

TEST(Win32Types, TextLiteralIsUtf16)
{
    const WCHAR text[] = TEXT("a\u00e9\u4e2d");
    // Three characters and the terminator make 4 units, 8 bytes: code points below 0x10000 take
    // one unit each.
    ASSERT_EQ(sizeof text, 4 * sizeof(WCHAR));
    EXPECT_EQ(text[0], WCHAR(0x61));
    EXPECT_EQ(text[1], WCHAR(0xE9));
    EXPECT_EQ(text[2], WCHAR(0x4E2D));
}

TEST(Win32Types, InterlockedReturnsTheNewValue)
{
    volatile LONG counter = 0;
    EXPECT_EQ(InterlockedIncrement(&counter), 1);
    EXPECT_EQ(InterlockedIncrement(&counter), 2);
    EXPECT_EQ(InterlockedDecrement(&counter), 1);
    EXPECT_EQ(InterlockedDecrement(&counter), 0);
    EXPECT_EQ(InterlockedDecrement(&counter), -1);
    EXPECT_EQ(counter, -1);
}
