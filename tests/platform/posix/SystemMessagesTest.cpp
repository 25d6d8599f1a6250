// FormatMessageW of the POSIX layer: the system's texts of error numbers in
// English and Japanese, and how it fails as Windows does.
#include "platform/Win32.h"
#include "tests/support/Utf8.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Checks FormatMessageW against a table of errors and languages, then with a short buffer and with
// flags it refuses. Buffers are filled with '#' beforehand, so a write where none belongs shows
// up. IGNORE_INSERTS is part of the common flags because a call without it is refused.
const DWORD kFromSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

} // namespace

TEST(SystemMessages, TextsInEnglishAndJapaneseAndTheFailuresOfOthers)
{
    // Language 0 gets the English text. A known error with no text in the language asked for and a
    // number with no message at all fail with different errors.
    struct Row {
        DWORD error;
        WORD language;
        DWORD lastError; // 0: the text comes
        const char* text;
    } const rows[] = {
        {ERROR_ACCESS_DENIED, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 0, "Access is denied.\r\n"},
        {ERROR_INVALID_PARAMETER, 0, 0, "The parameter is incorrect.\r\n"},
        {ERROR_INVALID_PARAMETER, MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), 0,
         "パラメーターが間違っています。\r\n"},
        {ERROR_CHILD_MUST_BE_VOLATILE, MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), ERROR_RESOURCE_LANG_NOT_FOUND, ""},
        {ERROR_ACCESS_DENIED, MAKELANGID(0x07, SUBLANG_DEFAULT), ERROR_RESOURCE_LANG_NOT_FOUND, ""},
        {4294967295u, 0, ERROR_MR_MID_NOT_FOUND, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        WCHAR buffer[256];
        for (WCHAR& unit : buffer)
            unit = u'#';
        // 12345 is none of the expected errors, so a failing call must have set its own.
        SetLastError(12345);
        const DWORD length = FormatMessageW(kFromSystem, nullptr, row.error, row.language, buffer, 256, nullptr);
        if (row.lastError) {
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(GetLastError(), row.lastError);
            EXPECT_EQ(buffer[0], u'#') << "nothing written";
            continue;
        }
        EXPECT_EQ(TestSupport::Utf8(buffer, length), row.text);
        // The returned length leaves out the terminator, which sits at buffer[length].
        EXPECT_EQ(buffer[length], u'\0');
        EXPECT_EQ(buffer[length + 1], u'#') << "written past the text";
    }
}

TEST(SystemMessages, ShortBufferAndOtherFlagsFail)
{
    WCHAR buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    // The text is 19 units and its terminator makes 20, so 8 are too few, and not even a part is
    // written.
    EXPECT_EQ(FormatMessageW(kFromSystem, nullptr, ERROR_ACCESS_DENIED, 0, buffer, 8, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buffer, 8, nullptr), 0u)
        << "inserts are not expanded";
    // The buffer is still too short in this call, so the flags must be refused before the size
    // counts.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}
