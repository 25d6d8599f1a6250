// The compiled resource script as the framework reads it: dialog 102 in both
// languages control by control, icon group 128 and its images, the version
// copies and the manifest.
#include "platform/afx/posix/DialogTemplate.h"
#include "platform/afx/posix/Icons.h"
#include "platform/afx/posix/Resources.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using afx_posix::DialogTemplate;
using afx_posix::ResourceId;

namespace {

const afx_posix::ResourceEntry* Find(LPCWSTR type, int name, WORD language)
{
    ResourceId id;
    id.number = WORD(name);
    for (const auto& entry : afx_posix::ModuleResources())
        if (entry.type == ResourceId::From(type) && entry.name == id && entry.language == language)
            return &entry;
    return nullptr;
}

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

std::string Bytes(const afx_posix::ResourceEntry* entry)
{
    return entry ? std::string(reinterpret_cast<const char*>(entry->data), entry->size) : std::string();
}

// A UTF-16LE rendering of ASCII text, to find it inside a version block.
std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace

TEST(Resources, DialogTemplateInBothLanguages)
{
    struct Control {
        int32_t id;
        WORD classOrdinal;
        DWORD style;
        short x, y, cx, cy;
        short japaneseCx;
        const char16_t* english;
        const char16_t* japanese;
    };
    const Control controls[] = {
        {1000, 0x80, 0x50010003, 4, 4, 145, 10, 169, u"Disable animation of whole Microsoft Office",
         u"Microsoft Office 全体のアニメーション設定を無効にする"},
        {1001, 0x80, 0x50010003, 4, 19, 93, 10, 109, u"Enable Quorvex", u"Quorvex を有効にする"},
        {1002, 0x82, 0x50020000, 12, 32, 63, 8, 80, u"* Need Adnimistrator", u"※ 管理者権限が必要です．"},
        {-1, 0x82, 0x50000012, 4, 44, 171, 1, 171, u"", u""},
        {1, 0x80, 0x50010001, 72, 48, 48, 16, 48, u"OK", u"OK"},
        {2, 0x80, 0x50010000, 128, 48, 48, 16, 48, u"Cancel", u"キャンセル"},
    };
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
    EXPECT_EQ(Find(RT_DIALOG, 102, 0), nullptr) << "no neutral copy: the language decides";
}

TEST(Resources, IconGroupHoldsThreeImages)
{
    const afx_posix::ResourceEntry* group = Find(RT_GROUP_ICON, 128, 0);
    ASSERT_NE(group, nullptr) << "language neutral";
    ASSERT_EQ(group->size, 6u + 3 * 14);
    struct Image {
        int size, bits, id;
    } const images[] = {{32, 4, 1}, {16, 4, 2}, {32, 8, 3}};
    for (int i = 0; i < 3; ++i) {
        const BYTE* entry = group->data + 6 + i * 14;
        EXPECT_EQ(entry[0], images[i].size);
        EXPECT_EQ(entry[1], images[i].size);
        EXPECT_EQ(entry[6] | entry[7] << 8, images[i].bits);
        EXPECT_EQ(entry[12] | entry[13] << 8, images[i].id);
    }
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128));
    ASSERT_NE(icon, nullptr);
    ASSERT_EQ(icon->images.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(icon->images[size_t(i)].width, images[i].size);
        EXPECT_EQ(icon->images[size_t(i)].bitsPerPixel, images[i].bits);
    }
    // The mark is drawn: opaque in the middle, clear in the corners.
    const auto& big = icon->images[2];
    EXPECT_EQ(big.rgba[(16 * 32 + 16) * 4 + 3], 255);
    EXPECT_EQ(big.rgba[3], 0);
    EXPECT_EQ(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(129)), nullptr);
}

TEST(Resources, VersionInBothLanguagesAndManifest)
{
    struct Copy {
        WORD language;
        const char* table;
        unsigned char translation[4];
    } const copies[] = {{1033, "040904e4", {0x09, 0x04, 0xE4, 0x04}}, {1041, "041103a4", {0x11, 0x04, 0xA4, 0x03}}};
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.language);
        const std::string version = Bytes(Find(RT_VERSION, 1, copy.language));
        ASSERT_FALSE(version.empty());
        // VS_FIXEDFILEINFO follows the "VS_VERSION_INFO" key.
        const size_t fixed = version.find("\xBD\x04\xEF\xFE");
        ASSERT_NE(fixed, std::string::npos);
        auto dword = [&](size_t at) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(version.data()) + fixed + at;
            return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
        };
        EXPECT_EQ(dword(8), 0x00010000u) << "file version 1.0";
        EXPECT_EQ(dword(12), 0x00000001u) << "file version .0.1";
        EXPECT_EQ(dword(16), 0x00010000u);
        EXPECT_EQ(dword(20), 0x00000001u);
        EXPECT_EQ(dword(24), 0x3Fu);
        EXPECT_EQ(dword(28), 0u);
        EXPECT_EQ(dword(32), 4u);
        EXPECT_EQ(dword(36), 1u);
        EXPECT_EQ(dword(40), 0u);
        EXPECT_NE(version.find(Utf16(copy.table)), std::string::npos);
        EXPECT_NE(version.find(Utf16("FileVersion")), std::string::npos);
        EXPECT_NE(version.find(Utf16("1.0.0.1")), std::string::npos);
        for (const char* key : {"CompanyName", "LegalCopyright", "ProductName", "ProductVersion"})
            EXPECT_NE(version.find(Utf16(key)), std::string::npos) << key;
        EXPECT_NE(version.find(std::string(reinterpret_cast<const char*>(copy.translation), 4)), std::string::npos);
    }
    const std::string manifest = Bytes(Find(RT_MANIFEST, 1, 1033));
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" processorArchitecture=\"x86\""),
              std::string::npos);
    EXPECT_NE(manifest.find("name=\"Microsoft.VC80.MFC\" version=\"8.0.50727.6195\" processorArchitecture=\"x86\""),
              std::string::npos);
    EXPECT_NE(manifest.find("name=\"Microsoft.VC80.CRT\" version=\"8.0.50727.6195\" processorArchitecture=\"x86\""),
              std::string::npos);
}

TEST(Resources, LanguageChoiceFollowsTheUserInterface)
{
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
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved[4];
    bool had[4];
    for (int i = 0; i < 4; ++i) {
        const char* value = std::getenv(names[i]);
        had[i] = value != nullptr;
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
        EXPECT_EQ(dialog.items[0].cx, row.expected == 1041 ? 169 : 145);
    }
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
    const BYTE truncated[] = {0x10, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 5, 0};
    EXPECT_FALSE(afx_posix::ParseResources(truncated, sizeof truncated, entries));
    EXPECT_TRUE(entries.empty());
}
