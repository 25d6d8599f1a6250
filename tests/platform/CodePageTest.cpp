// Code-page conversions with explicit code pages, and the thread's last error.
// Characters are chosen so that Windows' best-fit mapping plays no part.
#include "platform/Win32.h"
#include "tests/support/WideString.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

const char kJapaneseUtf8[] = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad";
const WCHAR kJapanese[] = {0x65E5, 0x672C, 0x8A9E, 0x30C6, 0x30AD, 0};
// "日本語テキ" in code page 932 (Shift_JIS with Microsoft's extensions).
const char kJapaneseCp932[] = "\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c";

WString ToWide(UINT codePage, const char* narrow, DWORD flags = 0)
{
    const int units = MultiByteToWideChar(codePage, flags, narrow, -1, nullptr, 0);
    if (units == 0)
        return TEXT("<failed>");
    WString wide(size_t(units), TEXT('\0'));
    EXPECT_EQ(MultiByteToWideChar(codePage, flags, narrow, -1, &wide[0], units), units);
    wide.pop_back(); // the converted terminator
    return wide;
}

std::string ToNarrow(UINT codePage, const WCHAR* wide, BOOL* usedDefault = nullptr,
                     const char* defaultChar = nullptr)
{
    const int bytes =
        WideCharToMultiByte(codePage, 0, wide, -1, nullptr, 0, defaultChar, usedDefault);
    if (bytes == 0)
        return "<failed>";
    std::string narrow(size_t(bytes), '\0');
    EXPECT_EQ(WideCharToMultiByte(codePage, 0, wide, -1, &narrow[0], bytes, defaultChar,
                                  usedDefault),
              bytes);
    narrow.pop_back();
    return narrow;
}

} // namespace

TEST(CodePage, JapaneseRoundTripsThroughUtf8AndCp932)
{
    EXPECT_EQ(ToWide(CP_UTF8, kJapaneseUtf8), WString(kJapanese));
    EXPECT_EQ(ToNarrow(CP_UTF8, kJapanese), kJapaneseUtf8);
    EXPECT_EQ(ToWide(932, kJapaneseCp932), WString(kJapanese));
    EXPECT_EQ(ToNarrow(932, kJapanese), kJapaneseCp932);
}

TEST(CodePage, SupplementaryCharactersBecomeSurrogatePairs)
{
    const WCHAR emoji[] = {'a', 0xD83D, 0xDE00, 0};
    EXPECT_EQ(ToWide(CP_UTF8, "a\xf0\x9f\x98\x80"), WString(emoji));
    EXPECT_EQ(ToNarrow(CP_UTF8, emoji), "a\xf0\x9f\x98\x80");
}

TEST(CodePage, MissingCharacterGivesTheDefaultCharacter)
{
    const WCHAR text[] = {'c', 'a', 'f', 0xE9, 0x4E2D, '!', 0};
    BOOL usedDefault = FALSE;
    EXPECT_EQ(ToNarrow(28591, text, &usedDefault), "caf\xe9?!");
    EXPECT_TRUE(usedDefault);

    usedDefault = TRUE;
    EXPECT_EQ(ToNarrow(28591, TEXT("plain"), &usedDefault), "plain");
    EXPECT_FALSE(usedDefault);

    EXPECT_EQ(ToNarrow(28591, text, nullptr, "*"), "caf\xe9*!");
}

TEST(CodePage, SizeQueryCountsTheTerminatorOnlyWhenAskedFor)
{
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 0), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kJapanese, -1, nullptr, 0, nullptr, nullptr), 16);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kJapanese, 2, nullptr, 0, nullptr, nullptr), 6);
}

TEST(CodePage, FailuresSetWindowsErrorNumbers)
{
    static WCHAR w[8];
    static char n[8];
    static const WCHAR loneSurrogate[] = {'a', 0xD800, 'b', 0};
    struct Call {
        const char* what;
        int (*run)();
        DWORD error;
    };
    const Call calls[] = {
        {"wide target too small",
         [] { return MultiByteToWideChar(CP_UTF8, 0, "abcdef", -1, w, 3); }, 122},
        {"narrow target too small",
         [] { return WideCharToMultiByte(CP_UTF8, 0, kJapanese, -1, n, 4, nullptr, nullptr); },
         122},
        {"null source", [] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, w, 8); }, 87},
        {"zero source length", [] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 0, w, 8); },
         87},
        {"null wide source",
         [] { return WideCharToMultiByte(CP_UTF8, 0, nullptr, -1, n, 8, nullptr, nullptr); },
         87},
        {"negative target size",
         [] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -1, w, -2); }, 87},
#ifndef _WIN32
        // Windows' documented answer; Wine 8 accepts the call.
        {"default character with UTF-8",
         [] { return WideCharToMultiByte(CP_UTF8, 0, TEXT("a"), -1, n, 8, "?", nullptr); }, 87},
#endif
        {"malformed UTF-8, strict",
         [] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", -1, w, 8); },
         1113},
        {"overlong UTF-8, strict",
         [] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xc0\xaf", -1, w, 8); },
         1113},
        {"unpaired surrogate, strict",
         [] {
             return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, loneSurrogate, -1, n, 8,
                                        nullptr, nullptr);
         },
         1113},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.what);
        SetLastError(0);
        EXPECT_EQ(call.run(), 0);
        EXPECT_EQ(GetLastError(), call.error);
    }
}

TEST(CodePage, MalformedInputIsReplacedWhenNotStrict)
{
    EXPECT_EQ(ToWide(CP_UTF8, "a\xff" "b"), TEXT("a\uFFFDb"));
    const WCHAR lone[] = {'a', 0xDC00, 0};
    EXPECT_EQ(ToNarrow(CP_UTF8, lone), "a\xef\xbf\xbd");
}

TEST(CodePage, LastErrorBelongsToTheThread)
{
    // Checked while both threads live: making and joining a thread may set
    // the caller's last error on Windows.
    std::atomic<int> step{0};
    DWORD seenByOther = 1234;
    std::thread other([&] {
        while (step != 1)
            std::this_thread::yield();
        seenByOther = GetLastError();
        SetLastError(87);
        step = 2;
        while (step != 3)
            std::this_thread::yield();
    });
    SetLastError(5);
    step = 1;
    while (step != 2)
        std::this_thread::yield();
    const DWORD own = GetLastError();
    step = 3;
    other.join();
    EXPECT_NE(seenByOther, 5u);
    EXPECT_EQ(own, 5u);
}

TEST(CodePage, LstrlenA)
{
    EXPECT_EQ(lstrlenA(nullptr), 0);
    EXPECT_EQ(lstrlenA(""), 0);
    EXPECT_EQ(lstrlenA(kJapaneseCp932), 10);
}
