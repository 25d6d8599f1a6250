// What the install rules put in place: the desktop entry named by the
// dialog's own captions, icons that are the images of icon group 128, and
// every file under PREFIX inside DESTDIR.
#include "platform/afx/posix/DialogTemplate.h"
#include "platform/afx/posix/Icons.h"
#include "platform/afx/posix/Resources.h"
#include "tests/support/Command.h"
#include "tests/support/Files.h"
#include "tests/support/Utf8.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using TestSupport::Quoted;
using TestSupport::ReadWholeFile;
using TestSupport::RunCommand;
using TestSupport::Utf8;

namespace {

// The [Desktop Entry] group as key -> value.
std::map<std::string, std::string> DesktopEntry(const std::string& path)
{
    std::map<std::string, std::string> keys;
    std::istringstream lines(ReadWholeFile(path));
    std::string line;
    bool inGroup = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '[')
            inGroup = line == "[Desktop Entry]";
        else if (inGroup && line.find('=') != std::string::npos)
            keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return keys;
}

// The caption of dialog 102 in exactly this language, from the program's
// compiled resources.
std::string DialogCaption(WORD language)
{
    for (const afx_posix::ResourceEntry& entry : afx_posix::ModuleResources()) {
        if (entry.type == afx_posix::ResourceId::From(RT_DIALOG) && entry.name.isNumber &&
            entry.name.number == 102 && entry.language == language) {
            afx_posix::DialogTemplate dialog;
            EXPECT_TRUE(dialog.Parse(entry.data, entry.size));
            return Utf8(dialog.caption);
        }
    }
    ADD_FAILURE() << "no dialog 102 in language " << language;
    return "";
}

// Every regular file and link below a folder, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& folder)
{
    std::set<std::string> files;
    std::istringstream lines(RunCommand("cd " + Quoted(folder) + " && find . ! -type d | sed 's|^\\./||'").output);
    std::string line;
    while (std::getline(lines, line))
        files.insert(line);
    return files;
}

bool IsExecutable(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111;
}

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/quorvex-install-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        if (!folder_.empty())
            RunCommand("rm -rf " + Quoted(folder_));
    }
    std::string folder_;
};

} // namespace

TEST(DesktopEntry, NamesAreTheDialogCaptionsAndTheKeysAStartMenuNeeds)
{
    const auto keys = DesktopEntry(QUORVEX_DESKTOP_ENTRY);
    struct Row {
        const char* key;
        std::string value;
    } const rows[] = {
        {"Name", DialogCaption(1033)},
        {"Name[ja]", DialogCaption(1041)},
        {"Type", "Application"},
        {"Exec", "quorvex-office-settings"},
        {"Icon", "quorvex-office-settings"},
        {"Terminal", "false"},
        {"Categories", "Settings;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        ASSERT_EQ(keys.count(row.key), 1u);
        EXPECT_EQ(keys.at(row.key), row.value);
    }
    EXPECT_NE(keys.at("Name"), keys.at("Name[ja]")) << "two languages, two names";
    EXPECT_FALSE(keys.count("Comment") == 0 || keys.at("Comment").empty());
}

TEST(DesktopEntry, KeywordsAndCommentInBothLanguages)
{
    const auto keys = DesktopEntry(QUORVEX_DESKTOP_ENTRY);
    for (const char* key : {"Keywords", "Keywords[ja]", "Comment", "Comment[ja]"}) {
        SCOPED_TRACE(key);
        ASSERT_EQ(keys.count(key), 1u);
        EXPECT_FALSE(keys.at(key).empty());
    }
    EXPECT_NE(keys.at("Keywords[ja]").find("エクセル"), std::string::npos);
    // What the program does, not what it is.
    EXPECT_NE(keys.at("Comment").find("animations"), std::string::npos);
    EXPECT_NE(keys.at("Comment").find("Quorvex add-in"), std::string::npos);
}

// The software centre's entry names the program as its dialog and its menu
// entry do, and launches that entry.
TEST(Metainfo, NamesAreTheDialogCaptionsAndItLaunchesTheDesktopEntry)
{
    const std::string metainfo = ReadWholeFile(QUORVEX_METAINFO);
    ASSERT_FALSE(metainfo.empty());
    EXPECT_NE(metainfo.find("<name>" + DialogCaption(1033) + "</name>"), std::string::npos);
    EXPECT_NE(metainfo.find("<name xml:lang=\"ja\">" + DialogCaption(1041) + "</name>"), std::string::npos);
    const std::string desktop = QUORVEX_DESKTOP_ENTRY;
    const std::string desktopId = desktop.substr(desktop.rfind('/') + 1);
    EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">" + desktopId + "</launchable>"), std::string::npos);
    EXPECT_NE(metainfo.find("<binary>quorvex-office-settings</binary>"), std::string::npos);
}

// Registry paths, variables and folders stay whole on one line at any width
// (no hyphenation, no break after a hyphen in a name), so that they are
// copied and pasted right.
TEST(ManPage, NamesAndPathsAreNeverBroken)
{
    const char* const whole[] = {
        "Software\\Microsoft\\Office\\15.0\\Common\\Graphics",
        "Software\\Microsoft\\Office\\Excel\\Addins\\MarbrookOfficePlugIn.DravoAddIn",
        "Software\\Microsoft\\Office\\15.0\\Excel\\InstallRoot",
        "Software\\Wow6432Node",
        "DisableAnimations",
        "LoadBehavior",
        "LANGUAGE",
        "LC_MESSAGES",
        "XDG_RUNTIME_DIR",
        "custom_bottles_path",
        "/usr/libexec/quorvex-office-settings/",
        "~/.local/share/wineprefixes/*",
        "~/.var/app/com.usebottles.bottles/data/bottles/bottles/*",
        "~/.config/lutris/games/",
        "$WINEPREFIX/system.reg",
        "WINEPREFIX=$HOME/.wine-office quorvex-office-settings",
    };
    for (int width : {40, 50, 60, 80, 120}) {
        SCOPED_TRACE(width);
        // As man shows it (its macros turn hyphenation on again at each
        // paragraph unless the page says otherwise).
        const auto page = RunCommand("MANWIDTH=" + std::to_string(width) + " man -l " + Quoted(QUORVEX_MAN_PAGE) +
                                         " 2>/dev/null | col -b",
                                     false);
        ASSERT_EQ(page.status, 0);
        for (const char* name : whole)
            EXPECT_NE(page.output.find(name), std::string::npos) << name << " broken or missing in\n" << page.output;
        EXPECT_EQ(page.output.find("\xE2\x80\x90\n"), std::string::npos) << "a word hyphenated at a line end";
    }
}

// The sizes icon group 128 does not hold, and the scalable icon: the same
// design, so that launchers never upscale a small image.
TEST(Icons, LargerSizesAndTheScalableIconAreOneDesign)
{
    for (int size : {48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const std::string png = std::string(QUORVEX_ICONS_DIR) + "/" + std::to_string(size) + "x" +
                                std::to_string(size) + "/quorvex-office-settings.png";
        const auto info = RunCommand("identify -format '%m %w %h %[channels]' " + Quoted(png));
        ASSERT_EQ(info.status, 0) << info.output;
        EXPECT_EQ(info.output, "PNG " + std::to_string(size) + " " + std::to_string(size) + " srgba");
        // The SVG drawn at this size by another renderer than ours.
        const auto difference = RunCommand("rsvg-convert -w " + std::to_string(size) + " -h " + std::to_string(size) +
                                           " " + Quoted(QUORVEX_SCALABLE_ICON) + " | compare -metric RMSE " +
                                           Quoted(png) + " - null: 2>&1");
        const size_t open = difference.output.find('(');
        ASSERT_NE(open, std::string::npos) << difference.output;
        EXPECT_LT(std::stod(difference.output.substr(open + 1)), 0.03) << "not the same drawing: " << difference.output;
    }
}

// The 16 x 16 image in 16 colours: only the palette's blues, greys and white
// (no cyan between the blue and the white), and the Q's tail is there: the
// ring's lower right reaches out, its lower left does not.
TEST(Icons, SixteenPixelImageHasTheTailAndNoStrayColours)
{
    const HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128));
    ASSERT_NE(icon, nullptr);
    const HICON__::Image* image = icon->Nearest(16, 16);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width, 16);
    const std::set<uint32_t> allowed = {0x000080, 0x0000FF, 0x808080, 0xC0C0C0, 0xFFFFFF};
    auto colour = [&](int x, int y) {
        const uint8_t* p = &image->rgba[size_t(y * 16 + x) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (image->rgba[size_t(y * 16 + x) * 4 + 3] != 0) {
                EXPECT_EQ(allowed.count(colour(x, y)), 1u) << std::hex << colour(x, y) << " at " << std::dec << x
                                                           << "," << y;
            }
    const uint32_t tail = colour(12, 12), noTail = colour(3, 12);
    EXPECT_TRUE(tail == 0xC0C0C0 || tail == 0xFFFFFF) << std::hex << tail;
    EXPECT_EQ(noTail, 0x000080u) << std::hex << noTail;
}

TEST(Icons, EachSizeIsTheImageOfIconGroup128)
{
    const HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128));
    ASSERT_NE(icon, nullptr);
    for (int size : {16, 32}) {
        SCOPED_TRACE(size);
        const HICON__::Image* image = icon->Nearest(size, size);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->width, size);
        const std::string png = std::string(QUORVEX_ICONS_DIR) + "/" + std::to_string(size) + "x" +
                                std::to_string(size) + "/quorvex-office-settings.png";
        // Decoded by another program than the one that wrote it.
        const auto info = RunCommand("identify -format '%m %w %h' " + Quoted(png));
        ASSERT_EQ(info.status, 0) << info.output;
        EXPECT_EQ(info.output, "PNG " + std::to_string(size) + " " + std::to_string(size));
        const auto pixels = RunCommand("convert " + Quoted(png) + " -depth 8 rgba:- 2>/dev/null");
        ASSERT_EQ(pixels.status, 0);
        const std::string expected(image->rgba.begin(), image->rgba.end());
        EXPECT_TRUE(pixels.output == expected) << "the PNG's pixels differ from the icon group's image";
        // Not a blank square: the mark and a transparent outside.
        std::set<uint32_t> colours;
        int transparent = 0;
        for (size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
            colours.insert(uint32_t(image->rgba[i]) << 16 | image->rgba[i + 1] << 8 | image->rgba[i + 2]);
            transparent += image->rgba[i + 3] == 0;
        }
        EXPECT_GT(colours.size(), 1u);
        EXPECT_GT(transparent, 0);
    }
}

using MakeInstall = TempFolder;

TEST_F(MakeInstall, PutsEveryFileUnderThePrefixInsideDestdir)
{
    const auto install = RunCommand("DESTDIR=" + Quoted(folder_) + " " + Quoted(QUORVEX_CMAKE) + " --install " +
                                    Quoted(QUORVEX_BUILD_DIR) + " --prefix /opt/quorvex");
    ASSERT_EQ(install.status, 0) << install.output;
    std::set<std::string> expected = {
        "opt/quorvex/bin/quorvex-office-settings",
        "opt/quorvex/share/applications/quorvex-office-settings.desktop",
        "opt/quorvex/share/metainfo/example.dravo_platform.QuorvexOfficeSettings.metainfo.xml",
        "opt/quorvex/share/icons/hicolor/16x16/apps/quorvex-office-settings.png",
        "opt/quorvex/share/icons/hicolor/32x32/apps/quorvex-office-settings.png",
        "opt/quorvex/share/icons/hicolor/48x48/apps/quorvex-office-settings.png",
        "opt/quorvex/share/icons/hicolor/64x64/apps/quorvex-office-settings.png",
        "opt/quorvex/share/icons/hicolor/128x128/apps/quorvex-office-settings.png",
        "opt/quorvex/share/icons/hicolor/256x256/apps/quorvex-office-settings.png",
        "opt/quorvex/share/icons/hicolor/scalable/apps/quorvex-office-settings.svg",
        "opt/quorvex/share/man/man1/quorvex-office-settings.1.gz",
        "opt/quorvex/share/doc/quorvex-office-settings/copyright",
        "opt/quorvex/share/doc/quorvex-office-settings/changelog.gz",
        // The registry bridges, where the program looks for them.
        "opt/quorvex/libexec/quorvex-office-settings/quorvex-registry-bridge-win64.exe",
        "opt/quorvex/libexec/quorvex-office-settings/quorvex-registry-bridge-win32.exe",
    };
    EXPECT_EQ(FilesBelow(folder_), expected) << "nothing outside PREFIX, nothing missing";
    EXPECT_TRUE(IsExecutable(folder_ + "/opt/quorvex/bin/quorvex-office-settings"));
    for (const std::string& file : expected) {
        if (file.find("/libexec/") != std::string::npos) {
            EXPECT_TRUE(IsExecutable(folder_ + "/" + file)) << file;
        }
    }

    // The manual page reads without complaint and states the exit status.
    const auto man = RunCommand("MANWIDTH=80 man --warnings -l " +
                                Quoted(folder_ + "/opt/quorvex/share/man/man1/quorvex-office-settings.1.gz") +
                                " 2>&1 >/dev/null; echo; MANWIDTH=80 man -l " +
                                Quoted(folder_ + "/opt/quorvex/share/man/man1/quorvex-office-settings.1.gz"));
    EXPECT_EQ(man.output.find("warning"), std::string::npos) << man.output;
    for (const char* section : {"EXIT STATUS", "WINEPREFIX", "user.reg", "system.reg"})
        EXPECT_NE(man.output.find(section), std::string::npos) << section;

    // The installed program stands alone (its resources are inside it):
    // without a display it says so in one line and fails.
    const auto run = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=" + Quoted(folder_ + "/prefix") + " " +
                                Quoted(folder_ + "/opt/quorvex/bin/quorvex-office-settings"));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("DISPLAY"), std::string::npos) << run.output;
}
