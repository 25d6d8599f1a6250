// Which narrow encoding CP_ACP stands for on Linux: the one selected, else the
// user's locale.
#include "platform/Win32.h"
#include "platform/posix/CodePage.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

// Checks which encoding CP_ACP stands for, by setting locale variables or selecting an encoding,
// then asking PosixAnsiCodePage or converting text. The variables and the selection outlast a
// single test, so the fixture clears the variables beforehand and afterwards restores them and
// drops the selection. A test therefore starts with none of the three variables set and sets what
// it needs.
class AnsiCodePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* var : kVars) {
            const char* value = std::getenv(var);
            // The value is copied because getenv's pointer may not outlive changes to the
            // environment. The marker keeps an unset variable apart from one set to an empty
            // string.
            saved_.push_back(value ? std::string(value) : std::string("\x01unset"));
            unsetenv(var);
        }
    }
    void TearDown() override
    {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i] == "\x01unset")
                unsetenv(kVars[i]);
            else
                setenv(kVars[i], saved_[i].c_str(), 1);
        }
        // Without this an encoding selected by one test would still be in force in the next.
        PosixSelectAnsiCodePage(nullptr);
    }
    static constexpr const char* kVars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::vector<std::string> saved_;
};

std::string AnsiOf(const WCHAR* text)
{
    char narrow[64] = {};
    // A length of -1 converts the terminator too, so even an empty text gives 1 byte and 0 can
    // only mean failure.
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    return bytes ? std::string(narrow) : std::string("<failed>");
}

} // namespace

TEST_F(AnsiCodePage, FollowsTheLocaleVariablesInPriorityOrder)
{
    struct Row {
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        const char* expected;
    };
    // LC_ALL goes before LC_CTYPE, and that before LANG: the last row gives UTF-8 although the
    // other two variables name SJIS. A modifier such as @euro is dropped from the name.
    const Row rows[] = {
        {nullptr, nullptr, nullptr, "UTF-8"},
        {nullptr, nullptr, "C", "UTF-8"},
        {nullptr, nullptr, "POSIX", "UTF-8"},
        {nullptr, nullptr, "ja_JP.SJIS", "CP932"},
        {nullptr, nullptr, "ja_JP.Shift_JIS", "CP932"},
        {nullptr, nullptr, "de_DE.ISO-8859-15@euro", "ISO-8859-15"},
        {nullptr, nullptr, "en_US.utf8", "UTF-8"},
        {nullptr, "ja_JP.SJIS", "en_US.UTF-8", "CP932"},
        {"C.UTF-8", "ja_JP.SJIS", "ja_JP.SJIS", "UTF-8"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.lcAll ? row.lcAll : "-") + " " +
                     (row.lcCtype ? row.lcCtype : "-") + " " + (row.lang ? row.lang : "-"));
        const char* values[] = {row.lcAll, row.lcCtype, row.lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                setenv(kVars[i], values[i], 1);
            else
                unsetenv(kVars[i]);
        }
        EXPECT_STREQ(PosixAnsiCodePage(), row.expected);
    }
}

TEST_F(AnsiCodePage, SelectionWinsOverTheLocale)
{
    setenv("LANG", "en_US.UTF-8", 1);
    const WCHAR nihon[] = {0x65E5, 0x672C, 0};
    EXPECT_EQ(AnsiOf(nihon), "\xe6\x97\xa5\xe6\x9c\xac");
    PosixSelectAnsiCodePage("CP932");
    EXPECT_EQ(AnsiOf(nihon), "\x93\xfa\x96\x7b");
    PosixSelectAnsiCodePage("ISO-8859-1");
    // Latin-1 has neither character, so each becomes one '?' and the call still succeeds.
    EXPECT_EQ(AnsiOf(nihon), "??");
}

TEST_F(AnsiCodePage, UnknownEncodingFailsLikeAnUnknownCodePage)
{
    PosixSelectAnsiCodePage("NO-SUCH-ENCODING");
    char narrow[8];
    WCHAR wide[8];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, TEXT("a"), -1, narrow, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", -1, wide, 8), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}
