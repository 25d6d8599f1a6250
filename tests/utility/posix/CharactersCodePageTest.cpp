// CCharacters and the system code page: the narrow copy, the conversion of
// narrow text, and the exception of a failed conversion. The code page is
// selected per test, never taken from the machine.
#include "utility/Characters.h"
#include "platform/posix/CodePage.h"

#include <gtest/gtest.h>
#include <string>

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CHResultException;

namespace {

// Selects a code page, builds strings from wide or narrow text and compares what GetAnsi and
// GetString give back. The selected page is state of the whole process, so TearDown drops the
// selection after each test. Narrow text is converted when the string is constructed, wide text
// only at the first GetAnsi, so a test must select its page before whichever of the two it
// examines.
class CharactersCodePage : public ::testing::Test {
protected:
    void TearDown() override { PosixSelectAnsiCodePage(nullptr); }
};

const WCHAR kJapanese[] = {0x65E5, 0x672C, 0x8A9E, 0}; // 日本語

} // namespace

TEST_F(CharactersCodePage, MissingCharacterBecomesQuestionMark)
{
    PosixSelectAnsiCodePage("ISO-8859-1");
    // U+00E9 exists in ISO-8859-1 as the byte E9, while U+4E2D has no place there and becomes the
    // question mark.
    const WCHAR text[] = {'c', 'a', 'f', 0xE9, ' ', 0x4E2D, 0};
    EXPECT_STREQ(CCharacters(text).GetAnsi(), "caf\xe9 ?");
}

TEST_F(CharactersCodePage, JapaneseRoundTripsThroughCp932AndUtf8)
{
    struct Row {
        const char* codePage;
        const char* narrow;
    };
    // The same three characters take six bytes in CP932 and nine in UTF-8, so a conversion that
    // ignored the selected page would fail at least one row.
    const Row rows[] = {
        {"CP932", "\x93\xfa\x96\x7b\x8c\xea"},
        {"UTF-8", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.codePage);
        PosixSelectAnsiCodePage(row.codePage);
        const CCharacters fromWide(kJapanese);
        EXPECT_STREQ(fromWide.GetAnsi(), row.narrow);

        const CCharacters fromNarrow(row.narrow);
        EXPECT_EQ(std::u16string(fromNarrow.GetString()), std::u16string(kJapanese));
        EXPECT_TRUE(fromNarrow.IsEqual(fromWide));
        EXPECT_STREQ(fromNarrow.GetAnsi(), row.narrow) << "the narrow text is not kept, but "
                                                         "converted back to the same bytes";
    }
}

TEST_F(CharactersCodePage, NarrowCopyIsMadeOnceAndShared)
{
    PosixSelectAnsiCodePage("UTF-8");
    CCharacters s(TEXT("abc"));
    const char* narrow = s.GetAnsi();
    ASSERT_NE(narrow, nullptr);
    // Compares addresses, not text: an equal pointer shows that no second conversion took place.
    EXPECT_EQ(s.GetAnsi(), narrow);
    const CCharacters copy(s);
    EXPECT_EQ(copy.GetAnsi(), narrow) << "copies share the record's narrow copy";

    // Once made, the narrow copy stays, whatever the code page is later.
    PosixSelectAnsiCodePage("CP932");
    EXPECT_EQ(s.GetAnsi(), narrow);

    // The assignment gives s a new text and a new narrow copy. The copy made earlier still holds
    // the old record, so its "abc" must survive.
    s = TEXT("xyz");
    EXPECT_STREQ(s.GetAnsi(), "xyz");
    EXPECT_STREQ(copy.GetAnsi(), "abc");
}

TEST_F(CharactersCodePage, LongNarrowTextConvertsThroughAHeapBlock)
{
    PosixSelectAnsiCodePage("UTF-8");
    // The lengths lie on both sides of 4096 with the terminator counted: 4095 characters need
    // exactly 4096 units, 4096 need one more.
    for (size_t length : {4094u, 4095u, 4096u, 100000u}) {
        SCOPED_TRACE(length);
        const std::string narrow(length, 'q');
        const CCharacters s(narrow.c_str());
        EXPECT_EQ(size_t(s.GetLength()), length);
        EXPECT_EQ(s.GetString()[length - 1], WCHAR('q'));
        EXPECT_EQ(s.GetAnsi(), narrow);
    }
}

TEST_F(CharactersCodePage, FailedConversionRaisesTheHResultOfTheLastError)
{
    CCharacters made(TEXT("made before"));
    PosixSelectAnsiCodePage("NO-SUCH-ENCODING");

    try {
        CCharacters fromNarrow("abc");
        FAIL() << "no exception";
    } catch (const CHResultException& e) {
        // A Win32 error becomes an HRESULT by adding its number to 0x80070000;
        // ERROR_INVALID_PARAMETER is 87, or 0x57.
        EXPECT_EQ(e.GetHResult(), HRESULT(0x80070057)) << "from ERROR_INVALID_PARAMETER";
    }

    try {
        // This string was built from wide text, so the unknown page shows only here, at its first
        // narrow conversion.
        made.GetAnsi();
        FAIL() << "no exception";
    } catch (const CHResultException& e) {
        EXPECT_EQ(e.GetHResult(), HRESULT(0x80070057));
    }

    // Nothing was stored: the next call converts again and now succeeds.
    PosixSelectAnsiCodePage("UTF-8");
    EXPECT_STREQ(made.GetAnsi(), "made before");
}

TEST_F(CharactersCodePage, WindowsCodePagesKeepTheirNarrowTextAndFitTheRest)
{
    struct Row {
        const char* codePage;
        const char* narrow;
        LONG units;
    };
    // The units are UTF-16 units, not bytes. In the CP932 row 80, A0 and FD each give one, and the
    // pair 82 A0 gives one together: five bytes, four units.
    const Row rows[] = {
        {"CP1252", "\x81\x8d\x8f\x90\x9d caf\xe9", 10}, // bytes iconv leaves undefined
        {"CP932", "\x80\xa0\xfd\x82\xa0", 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.codePage);
        PosixSelectAnsiCodePage(row.codePage);
        const CCharacters s(row.narrow);
        EXPECT_EQ(s.GetLength(), row.units);
        EXPECT_STREQ(s.GetAnsi(), row.narrow) << "the narrow text round-trips";
    }
    PosixSelectAnsiCodePage("CP1252");
    const WCHAR macron[] = {0x0100, 0x4E2D, 0};
    EXPECT_STREQ(CCharacters(macron).GetAnsi(), "A?") << "Windows' best fit, then the default character";
}
