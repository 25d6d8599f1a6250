// The compiled resource script as the framework reads it: dialog 102 in both
// languages control by control, icon group 128 and its images, the version
// copies and the manifest, the string table and the message of a failed save
// built from it.
#include "app/LoadFailureMessage.h"
#include "app/SaveFailureMessage.h"
#include "app/res/resource.h"
#include "platform/afx/Afx.h"
#include "platform/afx/posix/DialogTemplate.h"
#include "platform/afx/posix/Icons.h"
#include "platform/afx/posix/Resources.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/Manifest.h"
#include "tests/support/Utf8.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using afx_posix::DialogTemplate;
using afx_posix::ResourceId;

namespace {

// The lookup that most resource tests start from. It scans the module's list for an exact match of
// type, number and language. There is no fallback to another language, so a test can prove that a
// copy is absent. The result points into the list itself, or is null when nothing matches.
const afx_posix::ResourceEntry* Find(LPCWSTR type, int name, WORD language)
{
    ResourceId id;
    id.number = WORD(name);
    for (const auto& entry : afx_posix::ModuleResources())
        if (entry.type == ResourceId::From(type) && entry.name == id && entry.language == language)
            return &entry;
    return nullptr;
}

// Missing or unreadable templates are reported here by EXPECT, and the caller still gets a dialog,
// at worst without items. Callers therefore have to check the number of items before they index
// them.
DialogTemplate Dialog(WORD language)
{
    DialogTemplate dialog;
    const afx_posix::ResourceEntry* entry = Find(RT_DIALOG, 102, language);
    EXPECT_NE(entry, nullptr) << language;
    if (entry) {
        EXPECT_TRUE(dialog.Parse(entry->data, entry->size));
    }
    return dialog;
}

// The size is passed along so that zero bytes inside the resource are kept. A missing entry gives
// an empty string, which the callers turn into a failure with their own check for emptiness.
std::string Bytes(const afx_posix::ResourceEntry* entry)
{
    return entry ? std::string(reinterpret_cast<const char*>(entry->data), entry->size) : std::string();
}

// A UTF-16LE rendering of ASCII text, to find it inside a version block.
std::string Utf16(const std::string& ascii)
{
    std::string out;
    // The low byte comes first and the high byte is zero, which holds for ASCII alone: "1.0"
    // becomes 31 00 2E 00 30 00.
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace

TEST(Resources, DialogTemplateInBothLanguages)
{
    // One row for each control, in template order. Identifiers, classes, styles, positions and
    // heights are shared by both languages; the width and the text are what may differ.
    struct Control {
        // Signed, so that the separator line can be written as -1. The template's identifier is
        // cast to the same type before it is compared.
        int32_t id;
        WORD classOrdinal;
        DWORD style;
        short x, y, cx, cy;
        short japaneseCx;
        const char16_t* english;
        const char16_t* japanese;
    };
    // The Japanese widths leave room for the longer texts: 169 instead of 145 for the first box,
    // 80 instead of 63 for the note. The separator and the two buttons keep theirs.
    const Control controls[] = {
        {1000, 0x80, 0x50010003, 4, 4, 145, 10, 169, u"Disable animation of whole Microsoft Office",
         u"Microsoft Office 全体のアニメーション設定を無効にする"},
        {1001, 0x80, 0x50010003, 4, 19, 93, 10, 109, u"Enable Quorvex", u"Quorvex を有効にする"},
        {1002, 0x82, 0x50020000, 12, 32, 63, 8, 80, u"* Need Adnimistrator", u"※ 管理者権限が必要です．"},
        {-1, 0x82, 0x50000012, 4, 44, 171, 1, 171, u"", u""},
        {1, 0x80, 0x50010001, 72, 48, 48, 16, 48, u"OK", u"OK"},
        {2, 0x80, 0x50010000, 128, 48, 48, 16, 48, u"Cancel", u"キャンセル"},
    };
    // 1033 is English (United States) and 1041 is Japanese, the two languages in which the dialog
    // is expected.
    for (WORD language : {WORD(1033), WORD(1041)}) {
        SCOPED_TRACE(language);
        const bool japanese = language == 1041;
        const DialogTemplate dialog = Dialog(language);
        EXPECT_EQ(dialog.style, 0x90C800C0u);
        EXPECT_EQ(dialog.exStyle, 0x00040000u);
        EXPECT_EQ(dialog.x, 0);
        EXPECT_EQ(dialog.y, 0);
        EXPECT_EQ(dialog.cx, 179);
        EXPECT_EQ(dialog.cy, 67);
        EXPECT_EQ(dialog.caption,
                  japanese ? u"Quorvex Microsoft Office 設定" : u"Quorvex Microsoft Office Setting");
        EXPECT_EQ(dialog.typeface, u"MS UI Gothic");
        EXPECT_EQ(dialog.pointSize, 9);
        EXPECT_EQ(dialog.weight, 0);
        EXPECT_EQ(dialog.italic, 0);
        EXPECT_EQ(dialog.charset, 1);
        // An ASSERT, because the loop below indexes six items and would run past the end of a
        // template that failed to parse.
        ASSERT_EQ(dialog.items.size(), 6u);
        for (size_t i = 0; i < 6; ++i) {
            const Control& want = controls[i];
            const afx_posix::DialogItem& item = dialog.items[i];
            SCOPED_TRACE(want.id);
            EXPECT_EQ(int32_t(item.id), want.id);
            EXPECT_EQ(item.classOrdinal, want.classOrdinal);
            EXPECT_EQ(item.style, want.style);
            EXPECT_EQ(item.exStyle, 0u);
            EXPECT_EQ(item.helpId, 0u);
            EXPECT_EQ(item.x, want.x);
            EXPECT_EQ(item.y, want.y);
            EXPECT_EQ(item.cx, japanese ? want.japaneseCx : want.cx);
            EXPECT_EQ(item.cy, want.cy);
            EXPECT_EQ(item.text, japanese ? want.japanese : want.english);
        }
    }
    // A neutral copy could be picked for either language and hide a missing translation.
    EXPECT_EQ(Find(RT_DIALOG, 102, 0), nullptr) << "no neutral copy: the language decides";
}

// The group is checked twice: first as raw bytes of the directory, then as the icon that LoadIconW
// builds from it. The same table serves both, so the order of the images has to agree as well.
TEST(Resources, IconGroupHoldsThreeImages)
{
    const afx_posix::ResourceEntry* group = Find(RT_GROUP_ICON, 128, 0);
    ASSERT_NE(group, nullptr) << "language neutral";
    // A header of 6 bytes and three entries of 14 make 48. The exact size is checked first because
    // the loop reads the entries at fixed offsets.
    ASSERT_EQ(group->size, 6u + 3 * 14);
    struct Image {
        int size, bits, id;
    } const images[] = {{32, 4, 1}, {16, 4, 2}, {32, 8, 3}};
    for (int i = 0; i < 3; ++i) {
        // Entry i begins at 6 + 14 * i, so the third one is at byte 34. Width and height are its
        // first two bytes; the colour depth and the image's number are 16-bit fields with the low
        // byte first.
        const BYTE* entry = group->data + 6 + i * 14;
        EXPECT_EQ(entry[0], images[i].size);
        EXPECT_EQ(entry[1], images[i].size);
        // The shift binds more tightly than the bitwise or, so the high byte is moved up before
        // the two are joined.
        EXPECT_EQ(entry[6] | entry[7] << 8, images[i].bits);
        EXPECT_EQ(entry[12] | entry[13] << 8, images[i].id);
    }
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128));
    ASSERT_NE(icon, nullptr);
    ASSERT_EQ(icon->images.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Size and depth are compared again on the decoded images, which shows that the directory
        // entries lead to images of the kind they announce.
        EXPECT_EQ(icon->images[size_t(i)].width, images[i].size);
        EXPECT_EQ(icon->images[size_t(i)].bitsPerPixel, images[i].bits);
    }
    // The mark is drawn: opaque in the middle, clear in the corners.
    const auto& big = icon->images[2];
    // Four bytes a pixel with the opacity last: row 16, column 16 of a picture 32 wide is pixel
    // 528, whose opacity is byte 2115. The corner tested next is pixel 0, with its opacity at byte
    // 3.
    EXPECT_EQ(big.rgba[(16 * 32 + 16) * 4 + 3], 255);
    EXPECT_EQ(big.rgba[3], 0);
    // A number that no icon has must give null and not some default picture.
    EXPECT_EQ(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(129)), nullptr);
}

TEST(Resources, VersionInBothLanguages)
{
    struct Copy {
        WORD language;
        // The name of the text table is the language and the code page in hexadecimal. 040904e4 is
        // 0x0409, or 1033, with code page 0x04E4, or 1252; 041103a4 is 1041 with 0x03A4, or 932.
        const char* table;
        // The same pair as in the table name, but as two 16-bit numbers with the low byte first,
        // so 0x0409 is stored as 09 04.
        unsigned char translation[4];
    } const copies[] = {{1033, "040904e4", {0x09, 0x04, 0xE4, 0x04}}, {1041, "041103a4", {0x11, 0x04, 0xA4, 0x03}}};
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.language);
        const std::string version = Bytes(Find(RT_VERSION, 1, copy.language));
        ASSERT_FALSE(version.empty());
        // VS_FIXEDFILEINFO follows the "VS_VERSION_INFO" key.
        const size_t fixed = version.find("\xBD\x04\xEF\xFE");
        ASSERT_NE(fixed, std::string::npos);
        // Reads a little-endian 32-bit number at an offset counted from the signature. The bytes
        // are taken as unsigned, because a negative char would spread its sign over the higher
        // bytes.
        auto dword = [&](size_t at) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(version.data()) + fixed + at;
            return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
        };
        // The high half of a version part is the first number: 0x00010000 is 1.0 and 0x00000001 is
        // 0.1, together 1.0.0.1. The product version at offsets 16 and 20 must be the same.
        EXPECT_EQ(dword(8), 0x00010000u) << "file version 1.0";
        EXPECT_EQ(dword(12), 0x00000001u) << "file version .0.1";
        EXPECT_EQ(dword(16), 0x00010000u);
        EXPECT_EQ(dword(20), 0x00000001u);
        EXPECT_EQ(dword(24), 0x3Fu);
        EXPECT_EQ(dword(28), 0u);
        EXPECT_EQ(dword(32), 4u);
        EXPECT_EQ(dword(36), 1u);
        EXPECT_EQ(dword(40), 0u);
        // The texts in the block are UTF-16, so a search for the plain ASCII form would not find
        // them.
        EXPECT_NE(version.find(Utf16(copy.table)), std::string::npos);
        EXPECT_NE(version.find(Utf16("FileVersion")), std::string::npos);
        EXPECT_NE(version.find(Utf16("1.0.0.1")), std::string::npos);
        for (const char* key : {"CompanyName", "LegalCopyright", "ProductName", "ProductVersion"})
            EXPECT_NE(version.find(Utf16(key)), std::string::npos) << key;
        // The length is given because the array has no terminating zero.
        EXPECT_NE(version.find(std::string(reinterpret_cast<const char*>(copy.translation), 4)), std::string::npos);
    }
}

// The manifest asks for nothing a clean Windows lacks (a missing dependent
// assembly stops the start with a side-by-side error) and for the user's own
// rights: without a requested level, Windows would virtualise the 32-bit
// program's machine-wide write into the user's VirtualStore and report it saved.
TEST(Resources, ManifestAsksForCommonControlsSixAndTheUsersOwnRights)
{
    // The manifest is looked up under language 1033, unlike the icon group, which is language
    // neutral.
    const std::string manifest = Bytes(Find(RT_MANIFEST, 1, 1033));
    ASSERT_FALSE(manifest.empty());
    // The whole list is compared, so a second dependency fails the test just as a missing one
    // does.
    EXPECT_EQ(TestSupport::DependentAssemblies(manifest),
              std::vector<std::string>{"Microsoft.Windows.Common-Controls"});
    // The attributes are read from the first assemblyIdentity in the text. An identity placed
    // ahead of the dependency, such as one for the program itself, would be read in its place.
    const size_t controls = manifest.find("<assemblyIdentity");
    ASSERT_NE(controls, std::string::npos);
    EXPECT_EQ(TestSupport::ManifestAttribute(manifest, controls, "version"), "6.0.0.0");
    EXPECT_EQ(TestSupport::ManifestAttribute(manifest, controls, "processorArchitecture"), "x86");
    EXPECT_EQ(TestSupport::ManifestAttribute(manifest, controls, "publicKeyToken"), "6595b64144ccf1df");
    const TestSupport::ExecutionLevel requested = TestSupport::RequestedExecutionLevel(manifest);
    EXPECT_EQ(requested.level, "asInvoker");
    EXPECT_EQ(requested.uiAccess, "false");
}

// Two things are checked for each setting of the environment: the language the framework names,
// and the template a lookup without a language then hands out. The variables are tried in the
// order LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
TEST(Resources, LanguageChoiceFollowsTheUserInterface)
{
    // Null means that the variable is unset for the row. LC_ALL set to C.UTF-8 beats a Japanese
    // LANG and gives 1033, LANGUAGE set to ja:en beats a LANG of C and gives 1041, and with
    // nothing set English is the answer.
    struct Row {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        WORD expected;
    } const rows[] = {
        {nullptr, nullptr, nullptr, "ja_JP.UTF-8", 1041}, {nullptr, nullptr, nullptr, "en_US.UTF-8", 1033},
        {"ja:en", nullptr, nullptr, "C", 1041},           {nullptr, "C.UTF-8", nullptr, "ja_JP.UTF-8", 1033},
        {nullptr, nullptr, "ja_JP", "C", 1041},           {nullptr, nullptr, nullptr, nullptr, 1033},
    };
    // The order must match that of the values array in the loop below, which is paired with these
    // names by index.
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved[4];
    // Kept apart from the saved text, because a variable that was unset must be unset again and
    // not left behind as an empty one.
    bool had[4];
    for (int i = 0; i < 4; ++i) {
        const char* value = std::getenv(names[i]);
        had[i] = value != nullptr;
        // The text is copied, since the pointer from getenv does not survive the changes made by
        // the loop.
        saved[i] = value ? value : "";
    }
    for (const Row& row : rows) {
        const char* values[] = {row.language, row.lcAll, row.lcMessages, row.lang};
        for (int i = 0; i < 4; ++i)
            values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        EXPECT_EQ(afx_posix::UserInterfaceLanguage(), row.expected) << (row.lang ? row.lang : "-");
        HRSRC found = FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(102), RT_DIALOG);
        ASSERT_NE(found, nullptr);
        DialogTemplate dialog;
        ASSERT_TRUE(dialog.Parse(static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found))),
                                 SizeofResource(nullptr, found)));
        // The width of the first box tells the two templates apart, 169 in Japanese and 145 in
        // English, without comparing any text.
        EXPECT_EQ(dialog.items[0].cx, row.expected == 1041 ? 169 : 145);
    }
    // Later tests in the same process read these variables too, so they get back what was there
    // before.
    for (int i = 0; i < 4; ++i)
        had[i] ? setenv(names[i], saved[i].c_str(), 1) : unsetenv(names[i]);
}

TEST(Resources, MalformedImagesAreRefused)
{
    const afx_posix::ResourceEntry* dialog = Find(RT_DIALOG, 102, 1033);
    ASSERT_NE(dialog, nullptr);
    // Every cut of a real template is refused or read without running past it.
    for (DWORD cut = 0; cut < dialog->size; ++cut) {
        DialogTemplate partial;
        EXPECT_FALSE(partial.Parse(dialog->data, cut)) << cut;
    }
    std::vector<afx_posix::ResourceEntry> entries;
    // A resource image broken off early. Besides the refusal, the list handed in must stay empty,
    // so that no half-read entry can reach a lookup.
    const BYTE truncated[] = {0x10, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 5, 0};
    EXPECT_FALSE(afx_posix::ParseResources(truncated, sizeof truncated, entries));
    EXPECT_TRUE(entries.empty());
}

namespace {

// The user interface language is set for a scope through LANGUAGE, which
// the lookup reads first.
using TestSupport::ScopedVariable;

using TestSupport::Utf8;

// An overload for text that ends in a zero unit. It counts the units and passes them to the helper
// that takes a length; a null pointer counts as length 0.
std::string Utf8(LPCWSTR text)
{
    size_t length = 0;
    while (text && text[length])
        ++length;
    return Utf8(text, length);
}

// Gives the text in the language that is current at the time of the call, so tests set LANGUAGE
// first. A missing string has length 0 and comes back empty; a text of 512 units or more would be
// cut to 511.
std::string String(UINT id)
{
    WCHAR buffer[512];
    const int length = LoadStringW(GetModuleHandleW(nullptr), id, buffer, 512);
    return Utf8(buffer, size_t(length));
}

// The caption has to stay first, since EveryTextInBothLanguages compares entry 0 with the dialog's
// caption. A string that is not listed here is not covered by that test.
const UINT kStringIds[] = {
    IDS_SAVE_FAILED_CAPTION,        IDS_SAVE_FAILED_INTRO,          IDS_STEP_ANIMATION,
    IDS_STEP_MACHINE_WIDE,          IDS_STEP_PER_USER_REMOVAL,      IDS_REASON_DENIED_MACHINE_WINE,
    IDS_REASON_DENIED_USER_WINE,    IDS_REASON_DENIED_MACHINE_WINDOWS, IDS_REASON_DENIED_USER_WINDOWS,
    IDS_REASON_CORRUPT_WINE,        IDS_REASON_CORRUPT_WINDOWS,     IDS_REASON_WINE_NOT_STARTED,
    IDS_REASON_NO_PREFIX,           IDS_REASON_OTHER,               IDS_REASON_WINE_OTHER_VERSION,
    IDS_REASON_WINE_SANDBOXED,      IDS_DETAIL_WINE_TRIED,          IDS_LOAD_FAILED_INTRO,
    IDS_READ_ANIMATION,             IDS_READ_PER_USER,              IDS_READ_MACHINE_WIDE,
    IDS_REASON_READ_DENIED_MACHINE_WINE, IDS_REASON_READ_DENIED_USER_WINE, IDS_REASON_READ_DENIED_WINDOWS,
    IDS_REASON_READ_WINE_NOT_STARTED, IDS_REASON_READ_OTHER,        IDS_REASON_WINE_NO_ANSWER,
    IDS_REASON_DISK_FULL_WINE,      IDS_REASON_FOLDER_READ_ONLY_WINE,
};

} // namespace

TEST(StringTable, EveryTextInBothLanguages)
{
    // Both lists are filled in the order of kStringIds, so one index stands for the same string in
    // both.
    std::vector<std::string> english, japanese;
    {
        // The inner block ends the variable's life before the other language is set, so the two
        // settings do not overlap.
        ScopedVariable language("LANGUAGE", "en");
        for (UINT id : kStringIds)
            english.push_back(String(id));
    }
    {
        ScopedVariable language("LANGUAGE", "ja");
        for (UINT id : kStringIds)
            japanese.push_back(String(id));
    }
    for (size_t i = 0; i < english.size(); ++i) {
        SCOPED_TRACE(kStringIds[i]);
        EXPECT_FALSE(english[i].empty());
        EXPECT_FALSE(japanese[i].empty());
        // Identical texts count as untranslated. A string that should read the same in both
        // languages could not be added to the list without failing here.
        EXPECT_NE(english[i], japanese[i]) << "translated";
        // A set top bit in a UTF-8 byte marks a character outside ASCII, so this also catches
        // Japanese text that has slipped into the English table.
        EXPECT_TRUE(std::all_of(english[i].begin(), english[i].end(), [](char c) { return (c & 0x80) == 0; }))
            << english[i];
    }
    // The box carries the dialog's own caption in each language.
    EXPECT_EQ(english[0], Utf8(Dialog(1033).caption.c_str()));
    EXPECT_EQ(japanese[0], Utf8(Dialog(1041).caption.c_str()));
}

// The strings are read raw, with their placeholders still in them. The rows show their use: %1 is
// the error number, %2 a bottle or what Wine tried, %3 the path of a file. A placeholder under
// "lacks" is one that the text does not use.
TEST(StringTable, BuildSpecificReasonsNameTheirPlace)
{
    struct Row {
        const char* language;
        UINT id;
        // A fragment that must occur, next to one that must not. The second keeps the wordings
        // apart: Wine's reasons for a denied write name a file and no administrator, those for
        // Windows name no .reg file.
        const char* holds;
        const char* lacks;
    };
    const Row rows[] = {
        {"en", IDS_REASON_DENIED_MACHINE_WINE, "write the file %3", "administrator"},
        {"ja", IDS_REASON_DENIED_MACHINE_WINE, "ファイル %3", "管理者"},
        {"en", IDS_REASON_DENIED_USER_WINE, "write the file %3", "administrator"},
        {"ja", IDS_REASON_DENIED_USER_WINE, "ファイル %3", "管理者"},
        {"en", IDS_REASON_DENIED_MACHINE_WINDOWS, "administrator rights", ".reg"},
        {"ja", IDS_REASON_DENIED_MACHINE_WINDOWS, "管理者権限", ".reg"},
        {"en", IDS_REASON_DENIED_USER_WINDOWS, "denied", ".reg"},
        {"en", IDS_REASON_CORRUPT_WINE, "Wine would not read", "%1"},
        {"en", IDS_REASON_CORRUPT_WINDOWS, "damaged", "Wine"},
        {"en", IDS_REASON_WINE_NOT_STARTED, "could not be started", "%1"},
        {"ja", IDS_REASON_WINE_NOT_STARTED, "起動できませんでした", "%1"},
        {"en", IDS_REASON_NO_PREFIX, "WINEPREFIX", "%1"},
        {"ja", IDS_REASON_NO_PREFIX, "WINEPREFIX", "%1"},
        {"en", IDS_REASON_OTHER, "(error %1)", "Wine"},
        {"ja", IDS_REASON_OTHER, "（エラー %1）", "Wine"},
        {"en", IDS_REASON_WINE_OTHER_VERSION, "version mismatch", "%2"},
        {"ja", IDS_REASON_WINE_OTHER_VERSION, "version mismatch", "%2"},
        {"en", IDS_REASON_WINE_SANDBOXED, "bottle %2", "%1"},
        {"ja", IDS_REASON_WINE_SANDBOXED, "ボトル %2", "%1"},
        {"en", IDS_DETAIL_WINE_TRIED, "Wine tried: %2", "%1"},
        {"ja", IDS_DETAIL_WINE_TRIED, "Wine: %2", "%1"},
        {"en", IDS_REASON_READ_DENIED_MACHINE_WINE, "read the file %3", "administrator"},
        {"ja", IDS_REASON_READ_DENIED_USER_WINE, "ファイル %3", "書き込む"},
        {"en", IDS_REASON_READ_DENIED_WINDOWS, "denied", ".reg"},
        {"en", IDS_REASON_READ_WINE_NOT_STARTED, "to read through it", "save"},
        {"en", IDS_REASON_READ_OTHER, "could not be read (error %1)", "Wine"},
        {"ja", IDS_REASON_READ_OTHER, "（エラー %1）", "Wine"},
        {"en", IDS_REASON_WINE_NO_ANSWER, "within 10 seconds", "%1"},
        {"ja", IDS_REASON_WINE_NO_ANSWER, "10 秒", "%1"},
        {"en", IDS_REASON_DISK_FULL_WINE, "free space", "%1"},
        {"en", IDS_REASON_FOLDER_READ_ONLY_WINE, "cannot be written", "%1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.language) + " " + std::to_string(row.id));
        ScopedVariable language("LANGUAGE", row.language);
        const std::string text = String(row.id);
        EXPECT_NE(text.find(row.holds), std::string::npos) << text;
        EXPECT_EQ(text.find(row.lacks), std::string::npos) << text;
    }
}

// Covers the three ways of calling LoadStringW: with enough room, with too little, and with a size
// of 0, which asks for the text in place.
TEST(StringTable, LoadStringCopiesCutsAndHandsOutInPlace)
{
    ScopedVariable language("LANGUAGE", "en");
    const HINSTANCE module = GetModuleHandleW(nullptr);
    const std::string caption = "Quorvex Microsoft Office Setting";

    WCHAR buffer[64];
    // A filler that the caption does not contain. Whatever still holds it after the call was not
    // written to.
    std::fill(std::begin(buffer), std::end(buffer), WCHAR(0x2A2A));
    EXPECT_EQ(LoadStringW(module, IDS_SAVE_FAILED_CAPTION, buffer, 64), int(caption.size()));
    EXPECT_EQ(Utf8(buffer), caption);
    // The caption has 32 units and its zero is at index 32, so index 33 is the first that must be
    // unchanged.
    EXPECT_EQ(buffer[caption.size() + 1], WCHAR(0x2A2A)) << "nothing past the zero unit";

    std::fill(std::begin(buffer), std::end(buffer), WCHAR(0x2A2A));
    // Room for 8 units gives 7 of text and the zero, and "Quorvex" happens to be exactly 7 long.
    // Index 8 lies just past the room and must keep the filler.
    EXPECT_EQ(LoadStringW(module, IDS_SAVE_FAILED_CAPTION, buffer, 8), 7) << "cut to the room less the zero unit";
    EXPECT_EQ(Utf8(buffer), "Quorvex");
    EXPECT_EQ(buffer[8], WCHAR(0x2A2A));

    LPCWSTR inPlace = nullptr;
    // With a size of 0 the function stores a pointer to the resource in the place where the
    // buffer's address was given, hence the cast.
    EXPECT_EQ(LoadStringW(module, IDS_SAVE_FAILED_CAPTION, reinterpret_cast<LPWSTR>(&inPlace), 0),
              int(caption.size()));
    ASSERT_NE(inPlace, nullptr);
    // Strings in a resource carry their length and no terminating zero, so the returned length is
    // needed to read the text.
    EXPECT_EQ(Utf8(inPlace, caption.size()), caption);

    // A gap inside a block of 16 is an empty string; a block that is not
    // there is a missing resource.
    for (UINT gap : {UINT(IDS_REASON_READ_OTHER_TEXT + 1), UINT(205)}) {
        SCOPED_TRACE(gap);
        // Filled beforehand, so that a zero found afterwards must have been written by the call.
        // Number 205 falls in the block from 192 to 207, which exists because of its other
        // strings.
        buffer[0] = WCHAR(0x2A2A);
        EXPECT_EQ(LoadStringW(module, gap, buffer, 64), 0);
        EXPECT_EQ(buffer[0], 0);
    }
    // 100 falls in the block from 96 to 111 and 5000 in the one from 4992 to 5007. Neither block
    // is in the resource, and that is an error where a gap is not.
    for (UINT missing : {UINT(100), UINT(5000)}) {
        SCOPED_TRACE(missing);
        // Cleared first, because a zero length alone does not tell a gap from a missing block, and
        // an error left over from an earlier call would be taken for this one's.
        SetLastError(0);
        EXPECT_EQ(LoadStringW(module, missing, buffer, 64), 0);
        // 1814 is ERROR_RESOURCE_NAME_NOT_FOUND, reported for the block as a whole.
        EXPECT_EQ(GetLastError(), 1814u);
    }
    // A null buffer with a size other than 0 has nowhere to put text or pointer and gives 0.
    EXPECT_EQ(LoadStringW(module, IDS_SAVE_FAILED_CAPTION, nullptr, 64), 0);
    // The script's doubled quote is one quote in the text.
    ASSERT_GT(LoadStringW(module, IDS_STEP_ANIMATION, buffer, 64), 45);
    EXPECT_EQ(Utf8(buffer).substr(0, 46), "\"Disable animation of whole Microsoft Office\" ");
}

namespace {

// A message's text holds the fragments of inOrder in that order, and none of
// absent.
void ExpectFragments(const std::string& text, const std::vector<const char*>& inOrder,
                     const std::vector<const char*>& absent)
{
    // The search for a fragment starts behind the beginning of the one before, which is what
    // enforces the order. The same fragment listed twice would have to occur twice.
    size_t at = 0;
    for (const char* fragment : inOrder) {
        const size_t found = text.find(fragment, at);
        EXPECT_NE(found, std::string::npos) << "\"" << fragment << "\" after " << at << " in\n" << text;
        // A missing fragment leaves the position where it was, so the ones after it are still
        // checked and a single failure does not bring on a row of others.
        if (found != std::string::npos)
            at = found + 1;
    }
    for (const char* fragment : absent)
        EXPECT_EQ(text.find(fragment), std::string::npos) << fragment << " in\n" << text;
}

// Builds an outcome as Apply might leave it, without touching a registry. Steps in neither list
// were not attempted; the flag records that the user's registration was kept.
CApplyOutcome Failing(std::initializer_list<std::pair<SettingsStep, DWORD>> steps,
                      std::initializer_list<SettingsStep> saved = {}, bool registrationKept = false)
{
    CApplyOutcome outcome;
    for (const auto& step : steps)
        outcome.Fail(step.first, step.second);
    // The saved steps change the opening sentence: with one of them the message says that not all
    // settings could be saved, without any that the settings could not be saved.
    for (SettingsStep step : saved)
        outcome.Save(step);
    if (registrationKept)
        outcome.KeepPerUserRegistration();
    return outcome;
}


// How often fragment occurs in text.
size_t Occurrences(const std::string& text, const std::string& fragment)
{
    // The search goes on one character after each hit, so overlapping occurrences would be counted
    // too.
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(SaveFailureMessage, NamesEachFailedStepAndWhyInTheUsersLanguage)
{
    struct Row {
        const char* what;
        const char* language;
        CApplyOutcome outcome;
        // Chooses between the wordings. The same error 5 names a hive file when this is true and
        // speaks of administrator rights when it is false.
        bool winePrefix;
        std::vector<const char*> inOrder; // fragments the text holds, in this order
        std::vector<const char*> absent;
    };
    // Fixes the folder from which the message makes its paths, so that the rows can spell out
    // whole file names. The folder does not have to exist.
    const ScopedVariable prefix("WINEPREFIX", "/home/someone/.wine");
    // Reasons go by cause, not by step. Animation and removal both denied lead to user.reg and
    // share one reason, while animation and machine-wide denied lead to two files and give two.
    // Known causes hide their number; any other error shows its number and the system's text, if
    // there is one. 4294967295 has none, and the sentence then ends after the number.
    const Row rows[] = {
        {"machine hive not writable, registration kept, Linux", "en",
         Failing({{kMachineWideStep, 5}}, {kAnimationStep}, true), true,
         {"Not all of your settings could be saved.", "Quorvex was not enabled for all users.",
          "Your own registration of the add-in is kept.",
          "You do not have permission to write the file /home/someone/.wine/system.reg,", "press OK to try again"},
         {"animation", "administrator", "user.reg", "You may not"}},
        {"machine hive not writable, no registration to keep", "en",
         Failing({{kMachineWideStep, 5}}, {kAnimationStep}), true,
         {"Not all of your settings could be saved.", "Quorvex was not enabled for all users.", "system.reg"},
         {"registration of the add-in is kept"}},
        {"machine hive not writable, Windows", "en", Failing({{kMachineWideStep, 5}}, {kAnimationStep}, true), false,
         {"Quorvex was not enabled for all users.", "Your own registration of the add-in is kept.",
          "administrator rights"},
         {"system.reg", "Wine"}},
        {"nothing saved: both hives not writable", "en", Failing({{kAnimationStep, 5}, {kMachineWideStep, 5}}), true,
         {"Your settings could not be saved.", "\"Disable animation of whole Microsoft Office\" was not saved.",
          "/home/someone/.wine/user.reg", "Quorvex was not enabled", "/home/someone/.wine/system.reg"},
         {"Not all", "is kept"}},
        {"user hive not writable: animation and removal, one reason", "en",
         Failing({{kAnimationStep, 5}, {kPerUserRemovalStep, 5}}, {kMachineWideStep}), true,
         {"Not all of your settings could be saved.", "\"Disable animation of whole Microsoft Office\" was not saved.",
          "Your own registration of Quorvex was not removed", "write the file /home/someone/.wine/user.reg"},
         {"system.reg", "Quorvex was not enabled"}},
        {"hive Wine would not read", "en", Failing({{kAnimationStep, 1015}}), true,
         {"Your settings could not be saved.", "was not saved", "/home/someone/.wine/user.reg",
          "Wine would not read"},
         {"error 1015"}},
        {"registry damaged, Windows", "en", Failing({{kMachineWideStep, 1015}}), false,
         {"Quorvex was not enabled", "The registry is damaged."}, {"Wine"}},
        {"Wine not started for a running server: one cause", "en",
         Failing({{kAnimationStep, 1062}, {kMachineWideStep, 1062}}), true,
         {"Your settings could not be saved.", "was not saved", "Quorvex was not enabled", "could not be started"},
         {"error 1062"}},
        {"no usable prefix", "en", Failing({{kAnimationStep, 161}}), true, {"WINEPREFIX"}, {"error 161"}},
        {"a Linux-only reason on Windows gives the system's text", "en", Failing({{kAnimationStep, 1062}}), false,
         {"(error 1062): The service has not been started."}, {"Wine"}},
        {"anything else gives its number and the system's text", "en", Failing({{kMachineWideStep, 87}}), false,
         {"Quorvex was not enabled", "The registry refused the change (error 87): The parameter is incorrect."},
         {"%1", "%4", "\r"}},
        {"a number the system has no text for", "en", Failing({{kMachineWideStep, 4294967295u}}), false,
         {"The registry refused the change (error 4294967295)."}, {"%4", "):"}},
        {"no room on the prefix's disk: the registration is kept", "en", Failing({{kPerUserRemovalStep, 112}}),
         true, {"Your own registration of Quorvex was not removed", "too little free space"}, {"error 112"}},
        {"Wine given up", "en", Failing({{kAnimationStep, 1460}}), true, {"was not saved", "within 10 seconds"},
         {"error 1460"}},
        {"machine hive not writable, Japanese", "ja", Failing({{kMachineWideStep, 5}}, {kAnimationStep}, true), true,
         {"一部の設定を保存できませんでした。", "Quorvex を全ユーザーに対して有効にできませんでした。",
          "ユーザー個別のアドインの登録はそのまま残っています。", "/home/someone/.wine/system.reg",
          "もう一度保存するには"},
         {"Quorvex was not", "管理者権限"}},
        {"nothing saved, no registration, Japanese", "ja", Failing({{kAnimationStep, 5}, {kMachineWideStep, 5}}), true,
         {"設定を保存できませんでした。", "/home/someone/.wine/user.reg", "/home/someone/.wine/system.reg"},
         {"一部", "そのまま残っています"}},
        {"the system's text in Japanese", "ja", Failing({{kAnimationStep, 87}}), false,
         {"アニメーション", "（エラー 87）: パラメーターが間違っています。"}, {"%1", "parameter"}},
        {"English where the system has no Japanese text", "ja", Failing({{kAnimationStep, 1021}}), false,
         {"（エラー 1021）: Cannot create a stable subkey under a volatile parent key."}, {"%4"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Set before the message is built and kept until the row ends, because the caption at the
        // bottom is looked up in the current language as well.
        ScopedVariable language("LANGUAGE", row.language);
        const CSaveFailureMessage message(row.outcome, row.winePrefix);
        const std::string text = Utf8(message.GetText().GetString());
        ExpectFragments(text, row.inOrder, row.absent);
        // One reason per cause.
        for (const char* reason : {"could not be started", "write the file /home/someone/.wine/user.reg"})
            EXPECT_LE(Occurrences(text, reason), 1u) << reason << " twice in\n" << text;
        EXPECT_EQ(Utf8(message.GetCaption().GetString()), String(IDS_SAVE_FAILED_CAPTION));
    }
}

namespace {

// The counterpart of Failing for reads. There is no list of saved steps, as a Load changes
// nothing.
CLoadOutcome FailingReads(std::initializer_list<std::pair<SettingsRead, DWORD>> reads)
{
    CLoadOutcome outcome;
    for (const auto& read : reads)
        outcome.Fail(read.first, read.second);
    return outcome;
}

} // namespace

// Follows the pattern of the save message: rows of made-up outcomes, one language each, and
// fragments that must occur in order or not at all. The wording must be that of reading, so words
// such as "saved" and "refused the change" are among the forbidden ones.
TEST(LoadFailureMessage, NamesEachFailedReadAndWhyInTheUsersLanguage)
{
    struct Row {
        const char* what;
        const char* language;
        CLoadOutcome outcome;
        bool winePrefix;
        std::vector<const char*> inOrder; // fragments the text holds, in this order
        std::vector<const char*> absent;
    };
    const ScopedVariable prefix("WINEPREFIX", "/home/someone/.wine");
    // The order of the fragments shows the layout. With reads failing for two causes, both reads
    // from user.reg come first, then their shared reason, then the machine-wide read with its own.
    // A denied read on Windows gives no advice about administrators.
    const Row rows[] = {
        {"Wine not started for a running server", "en",
         FailingReads({{kAnimationRead, 1062}, {kPerUserRead, 1062}, {kMachineWideRead, 1062}}), true,
         {"Your settings could not be read.", "nothing was changed", "\"Disable animation of whole Microsoft Office\"",
          "your own registration", "enabled for all users", "to read through it"},
         {"saved", "error 1062"}},
        {"user hive unreadable", "en", FailingReads({{kAnimationRead, 5}, {kPerUserRead, 5}}), true,
         {"could not be read", "\"Disable animation", "your own registration", "read the file /home/someone/.wine/user.reg"},
         {"system.reg", "for all users could not"}},
        {"two causes, each told once after its reads", "en",
         FailingReads({{kAnimationRead, 5}, {kPerUserRead, 5}, {kMachineWideRead, 1460}}), true,
         {"\"Disable animation", "your own registration", "read the file /home/someone/.wine/user.reg", "enabled for all users",
          "within 10 seconds"},
         {"system.reg"}},
        {"machine hive unreadable", "en", FailingReads({{kMachineWideRead, 5}}), true,
         {"enabled for all users could not be read", "read the file /home/someone/.wine/system.reg"}, {"user.reg", "Disable"}},
        {"Wine given up", "en", FailingReads({{kAnimationRead, 1460}}), true, {"within 10 seconds"}, {"1460"}},
        {"denied on Windows", "en", FailingReads({{kMachineWideRead, 5}}), false, {"Windows denied access"},
         {".reg", "administrator"}},
        {"anything else gives its number", "en", FailingReads({{kPerUserRead, 29}}), true,
         {"The registry could not be read (error 29): The system cannot write to the specified device."},
         {"refused the change"}},
        {"Japanese", "ja", FailingReads({{kAnimationRead, 1062}}), true,
         {"設定を読み取れませんでした。", "アニメーション", "読み取りのために Wine を起動できませんでした"},
         {"Your settings", "保存"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedVariable language("LANGUAGE", row.language);
        const CLoadFailureMessage message(row.outcome, row.winePrefix);
        const std::string text = Utf8(message.GetText().GetString());
        ExpectFragments(text, row.inOrder, row.absent);
        // One reason per cause.
        for (const char* reason : {"to read through it", "read the file /home/someone/.wine/user.reg", "within 10 seconds"}) {
            const size_t first = text.find(reason);
            // Passes when the reason is absent or has no second occurrence after the first, so one
            // list of reasons can serve all rows.
            EXPECT_TRUE(first == std::string::npos || text.find(reason, first + 1) == std::string::npos)
                << reason << " twice in\n" << text;
        }
        // Both messages carry the same caption, although the identifier speaks of saving. A change
        // to that string shows in the two boxes alike.
        EXPECT_EQ(Utf8(message.GetCaption().GetString()), String(IDS_SAVE_FAILED_CAPTION));
    }
}
