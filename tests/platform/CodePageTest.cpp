// Code-page conversions with explicit code pages, and the thread's last error.
// Characters are chosen so that Windows' best-fit mapping plays no part.
#include "platform/Win32.h"
#include "tests/support/WideString.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

// The three arrays hold the same five characters in different sizes: 15 bytes here, five units in
// kJapanese and ten bytes in kJapaneseCp932, each with a zero behind it. A count in a later test
// therefore tells which form was measured.
const char kJapaneseUtf8[] = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x86\xe3\x82\xad";
const WCHAR kJapanese[] = {0x65E5, 0x672C, 0x8A9E, 0x30C6, 0x30AD, 0};
// "日本語テキ" in code page 932 (Shift_JIS with Microsoft's extensions).
const char kJapaneseCp932[] = "\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c";

// Makes two calls with the same arguments, one for the size and one for the text. A source length
// of -1 counts the terminator, so even empty text needs one unit and a count of 0 can only mean
// failure. The marker text then shows up in the comparison of the calling test.
WString ToWide(UINT codePage, const char* narrow, DWORD flags = 0)
{
    const int units = MultiByteToWideChar(codePage, flags, narrow, -1, nullptr, 0);
    if (units == 0)
        return TEXT("<failed>");
    WString wide(size_t(units), TEXT('\0'));
    // The second call has to write exactly the count that the first one promised.
    EXPECT_EQ(MultiByteToWideChar(codePage, flags, narrow, -1, &wide[0], units), units);
    wide.pop_back(); // the converted terminator
    return wide;
}

// The way back, with the same two calls as ToWide. Both get usedDefault, so the caller sees what
// the converting call left there. For UTF-8 leave the last two arguments null: Windows refuses
// them with that code page.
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
    // The terminator was counted in the size, and a std::string that still held it would be one
    // byte longer than the expected literal and compare unequal.
    narrow.pop_back();
    return narrow;
}

} // namespace

TEST(CodePage, JapaneseRoundTripsThroughUtf8AndCp932)
{
    // Each direction is compared with a constant, not with the result of the other, so two errors
    // that cancel out cannot pass.
    EXPECT_EQ(ToWide(CP_UTF8, kJapaneseUtf8), WString(kJapanese));
    EXPECT_EQ(ToNarrow(CP_UTF8, kJapanese), kJapaneseUtf8);
    EXPECT_EQ(ToWide(932, kJapaneseCp932), WString(kJapanese));
    EXPECT_EQ(ToNarrow(932, kJapanese), kJapaneseCp932);
}

TEST(CodePage, SupplementaryCharactersBecomeSurrogatePairs)
{
    // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00. In UTF-8 the pair is one sequence of four bytes, not two of three.
    const WCHAR emoji[] = {'a', 0xD83D, 0xDE00, 0};
    EXPECT_EQ(ToWide(CP_UTF8, "a\xf0\x9f\x98\x80"), WString(emoji));
    EXPECT_EQ(ToNarrow(CP_UTF8, emoji), "a\xf0\x9f\x98\x80");
}

TEST(CodePage, MissingCharacterGivesTheDefaultCharacter)
{
    // Code page 28591 is ISO 8859-1. It has 0xE9 as a single byte but lacks 0x4E2D, so exactly one
    // character of this text needs the default.
    const WCHAR text[] = {'c', 'a', 'f', 0xE9, 0x4E2D, '!', 0};
    BOOL usedDefault = FALSE;
    EXPECT_EQ(ToNarrow(28591, text, &usedDefault), "caf\xe9?!");
    EXPECT_TRUE(usedDefault);

    // Set to TRUE first, so that the FALSE below must come from the call.
    usedDefault = TRUE;
    EXPECT_EQ(ToNarrow(28591, TEXT("plain"), &usedDefault), "plain");
    EXPECT_FALSE(usedDefault);

    EXPECT_EQ(ToNarrow(28591, text, nullptr, "*"), "caf\xe9*!");
}

TEST(CodePage, SizeQueryCountsTheTerminatorOnlyWhenAskedFor)
{
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 0), 3);
    // Five characters of three bytes and the terminator make 16. With an explicit length of 2 only
    // the first two characters count, which makes 6 and no terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kJapanese, -1, nullptr, 0, nullptr, nullptr), 16);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kJapanese, 2, nullptr, 0, nullptr, nullptr), 6);
}

TEST(CodePage, FailuresSetWindowsErrorNumbers)
{
    // Static, because a lambda converts to the plain function pointer in Call only if it captures
    // nothing, and without a capture it can write only to buffers of static storage.
    static WCHAR w[8];
    static char n[8];
    static const WCHAR loneSurrogate[] = {'a', 0xD800, 'b', 0};
    struct Call {
        const char* what;
        int (*run)();
        DWORD error;
    };
    // 122 is ERROR_INSUFFICIENT_BUFFER, 87 is ERROR_INVALID_PARAMETER and 1113 is
    // ERROR_NO_UNICODE_TRANSLATION. In the first row "abcdef" needs seven units with its
    // terminator and the target offers three.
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
        // Neighbouring rows expect the same number, so without this reset a call that set no error
        // could pass on the one left by the row before.
        SetLastError(0);
        EXPECT_EQ(call.run(), 0);
        EXPECT_EQ(GetLastError(), call.error);
    }
}

TEST(CodePage, MalformedInputIsReplacedWhenNotStrict)
{
    // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
    // the escape. The bad byte becomes one U+FFFD and the text after it survives.
    EXPECT_EQ(ToWide(CP_UTF8, "a\xff" "b"), TEXT("a\uFFFDb"));
    const WCHAR lone[] = {'a', 0xDC00, 0};
    // EF BF BD is U+FFFD in UTF-8. The strict flag turns an unpaired surrogate into error 1113
    // instead.
    EXPECT_EQ(ToNarrow(CP_UTF8, lone), "a\xef\xbf\xbd");
}

TEST(CodePage, LastErrorBelongsToTheThread)
{
    // Checked while both threads live: making and joining a thread may set
    // the caller's last error on Windows.
    std::atomic<int> step{0};
    // A plain variable is enough here: the other thread writes it before it stores step 2, and
    // this thread reads it after the join.
    DWORD seenByOther = 1234;
    std::thread other([&] {
        // The steps fix the order: at 1 the main thread has set its 5, at 2 this thread has read
        // its own value and set 87, at 3 the main thread has read its value back and this thread
        // may end.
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
    // Only the main thread's 5 is ruled out, since the value a new thread starts with is not what
    // is tested. The second check shows that the 87 did not reach the main thread.
    EXPECT_NE(seenByOther, 5u);
    EXPECT_EQ(own, 5u);
}

TEST(CodePage, LstrlenA)
{
    EXPECT_EQ(lstrlenA(nullptr), 0);
    EXPECT_EQ(lstrlenA(""), 0);
    // Bytes are counted, not characters: five characters of two bytes each.
    EXPECT_EQ(lstrlenA(kJapaneseCp932), 10);
}

// Code pages 1252 and 932 as Windows answers them (taken from the real calls
// under Wine; the Windows build runs the same rows against them): the bytes
// 1252 leaves undefined, 932's single bytes, invalid pairs and lone lead
// bytes, the best fit on the way back, and the default character.
TEST(CodePage, WindowsCodePagesDecodeAsWindows)
{
    // The bytes are a std::string so that a row can hold a zero and still know its length.
    struct Row {
        UINT codePage;
        std::string bytes;
        DWORD flags;
        WString units; // "<failed>" when refused
    };
    // 0x30FB is both the proper reading of 81 45 and the replacement for invalid input in 932, so
    // the lenient rows cannot tell the two apart. The strict rows do: 81 45 still decodes, while
    // 81 20 is refused. The bytes that 1252 leaves undefined pass even the strict flag.
    const Row rows[] = {
        {1252, "\x80\x81\x8d\x8f\x90\x9d\x9f\xff", 0, WString{0x20AC, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x178, 0xFF}},
        {1252, "\x81\x8d", MB_ERR_INVALID_CHARS, WString{0x81, 0x8D}},
        {932, "\x80\xa0\xa1\xfd\xfe\xff", 0, WString{0x80, 0xF8F0, 0xFF61, 0xF8F1, 0xF8F2, 0xF8F3}},
        {932, "\x82\xa0\x81\x45\xea\xa4\xf0\x40", 0, WString{0x3042, 0x30FB, 0x7199, 0xE000}},
        {932, "\x81\x20" "a", 0, WString{0x30FB, 'a'}},       // an invalid pair is one unit
        {932, "\x81\x7f\xea\xa5", 0, WString{0x30FB, 0x30FB}},
        {932, "a\x81", 0, WString{'a', 0x30FB}},              // a lead byte at the end
        {932, std::string("\x81\0b", 3), 0, WString{0x30FB, 0, 'b'}}, // not paired with a zero
        {932, "\x81\x45", MB_ERR_INVALID_CHARS, WString{0x30FB}},
        {932, "\x80", MB_ERR_INVALID_CHARS, WString{0x80}},
        {932, "\x81\x20", MB_ERR_INVALID_CHARS, TEXT("<failed>")},
        {932, "\xa0", MB_ERR_INVALID_CHARS, TEXT("<failed>")},
        {932, "\x81", MB_ERR_INVALID_CHARS, TEXT("<failed>")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.codePage) + " row of " + std::to_string(row.bytes.size()) + " bytes, flags " +
                     std::to_string(row.flags));
        WCHAR out[16];
        SetLastError(0);
        // The length is given, so no terminator is written and the result must be cut to the
        // returned count.
        const int units = MultiByteToWideChar(row.codePage, row.flags, row.bytes.data(), int(row.bytes.size()), out, 16);
        if (row.units == TEXT("<failed>")) {
            EXPECT_EQ(units, 0);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
        } else {
            // A failed call gives an empty string here and so a plain mismatch.
            EXPECT_EQ(WString(out, size_t(units > 0 ? units : 0)), row.units);
        }
    }
}

TEST(CodePage, WindowsCodePagesEncodeWithBestFitAndDefault)
{
    struct Row {
        UINT codePage;
        WCHAR unit;
        std::string bytes;
        BOOL usedDefault;
    };
    // Best fit depends on the code page and does not count as using the default: 0x0100 becomes A
    // in 1252 with the flag FALSE, but '?' with the flag TRUE in 932. Likewise 0x0080 has no byte
    // in 1252, where 80 stands for 0x20AC, yet it is the byte 80 in 932.
    const Row rows[] = {
        {1252, 0x20AC, "\x80", FALSE}, {1252, 0x0081, "\x81", FALSE}, {1252, 0x0178, "\x9f", FALSE},
        {1252, 0x0100, "A", FALSE},    {1252, 0x0101, "a", FALSE},    {1252, 0xFF21, "A", FALSE},
        {1252, 0x2019, "\x92", FALSE}, {1252, 0x0080, "?", TRUE},     {1252, 0x4E2D, "?", TRUE},
        {1252, 0xD800, "?", TRUE},     {932, 0x3042, "\x82\xa0", FALSE}, {932, 0x30FB, "\x81\x45", FALSE},
        {932, 0x7E8A, "\xfa\x5c", FALSE}, {932, 0x2225, "\x81\x61", FALSE}, {932, 0x00A5, "\\", FALSE},
        {932, 0x0080, "\x80", FALSE},  {932, 0xF8F0, "\xa0", FALSE},  {932, 0xFF61, "\xa1", FALSE},
        {932, 0x0100, "?", TRUE},      {932, 0x203E, "?", TRUE},      {932, 0xD800, "?", TRUE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.codePage) + " unit " + std::to_string(row.unit));
        char out[8];
        // Neither TRUE nor FALSE, so the comparison fails if the call leaves the flag alone.
        BOOL used = 7;
        const int bytes = WideCharToMultiByte(row.codePage, 0, &row.unit, 1, out, 8, nullptr, &used);
        EXPECT_EQ(std::string(out, size_t(bytes > 0 ? bytes : 0)), row.bytes);
        EXPECT_EQ(used, row.usedDefault);
        // A default character of the caller's own takes the place of '?'.
        const int own = WideCharToMultiByte(row.codePage, 0, &row.unit, 1, out, 8, "*", nullptr);
        EXPECT_EQ(std::string(out, size_t(own > 0 ? own : 0)), row.usedDefault ? "*" : row.bytes);
    }
}

TEST(CodePage, WindowsCodePagesRoundTripWhatTheyDecodeValidly)
{
    // Every byte of 1252, every single byte of 932 and every valid pair:
    // what it decodes to encodes to bytes that decode to the same unit
    // (932 has several pairs for some characters, so not always the same
    // bytes).
    for (UINT codePage : {1252u, 932u}) {
        SCOPED_TRACE(codePage);
        int checked = 0;
        for (int first = 1; first < 256; ++first) {
            // A second of -1 stands for the first byte alone. Zero is skipped because a lead byte
            // does not pair with it.
            for (int second = -1; second < 256; ++second) {
                if (second == 0)
                    continue;
                std::string bytes(1, char(first));
                if (second >= 0) {
                    // Ends the inner loop after the single byte unless the first byte can lead a
                    // pair.
                    if (codePage == 1252 || !IsDBCSLeadByteEx(codePage, BYTE(first)))
                        break;
                    bytes += char(second);
                }
                WCHAR unit[4];
                // Strict decoding passes over undefined input, and asking for exactly one unit
                // drops two bytes that decode separately.
                if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), unit, 4) != 1)
                    continue;
                char back[4];
                const int n = WideCharToMultiByte(codePage, 0, unit, 1, back, 4, nullptr, nullptr);
                WCHAR again[4];
                // Also catches a failed encoding: n is then 0, and a source length of zero is
                // refused. It has to stop the test, as the next line would read a unit that was
                // never written.
                ASSERT_EQ(MultiByteToWideChar(codePage, 0, back, n, again, 4), 1) << first << " " << second;
                EXPECT_EQ(again[0], unit[0]) << first << " " << second;
                ++checked;
            }
        }
        // A floor on the count, since the loop would also pass if strict decoding refused
        // everything.
        EXPECT_GT(checked, codePage == 1252 ? 250 : 7000) << "the valid inputs were found";
    }
}
