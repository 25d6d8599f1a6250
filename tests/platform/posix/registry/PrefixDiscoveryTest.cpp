// Finding the user's Office among Wine's and its front-ends' prefixes, in fake
// homes laid out as each front-end lays out its folders. Office is
// "installed" in a copy of the run's wineboot prefix by writing Excel's
// InstallRoot with the registry calls and an empty EXCEL.EXE where it points.
#include "platform/Win32.h"
#include "platform/posix/registry/PrefixDiscovery.h"
#include "platform/posix/registry/YamlKeys.h"
#include "tests/support/FakeHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using posix_registry::DiscoveryPlaces;
using posix_registry::FoundPrefix;
using posix_registry::OfficeInPrefix;

namespace {

// ---------------------------------------------------------------------------
// The front-ends' YAML files.

TEST(YamlKeys, ReadsTheScalarsOfNestedMaps)
{
    struct Case {
        const char* text;
        // The whole map is compared, so a key that should be passed over fails the case if it
        // turns up. Nested keys are joined with a dot: prefix under game becomes "game.prefix".
        // Empty text is a valid file with no keys, not a refusal.
        std::map<std::string, std::string> keys;
    } cases[] = {
        {"Name: Office\nRunner: caffe-7.20\nArch: win64\n",
         {{"Name", "Office"}, {"Runner", "caffe-7.20"}, {"Arch", "win64"}}},
        // Lutris: nested maps, a comment, a quoted path, a sequence passed over.
        {"name: Excel 2013\ngame:\n  exe: /x/EXCEL.EXE # the program\n  prefix: '~/Games/office'\n"
         "system:\n  env:\n  - A\n  - B: c\nwine:\n  version: lutris-7.2-2\n",
         {{"name", "Excel 2013"}, {"game.exe", "/x/EXCEL.EXE"}, {"game.prefix", "~/Games/office"},
          {"wine.version", "lutris-7.2-2"}}},
        // Sequence items at the key's own indentation, a key after them.
        {"list:\n- one\n- two: 2\nafter: yes\n", {{"after", "yes"}}},
        // PyYAML folds long scalars onto deeper lines.
        {"custom_bottles_path: /media/a long\n  folder name\nother: 1\n",
         {{"custom_bottles_path", "/media/a long folder name"}, {"other", "1"}}},
        {"path: \"/a \\\"b\\\"\"\nq: 'it''s'\nmulti: 'one\n  two'\n",
         {{"path", "/a \"b\""}, {"q", "it's"}, {"multi", "one two"}}},
        // Block scalars and flow collections are not keys we read.
        {"text: |\n  line: one\n  line two\nflow: {a: 1}\nend: x\n", {{"end", "x"}}},
        {"---\r\nWindows: line ends\r\n", {{"Windows", "line ends"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto keys = posix_registry::ReadYamlKeys(c.text);
        // Stops here on a refusal, because the next line dereferences the result.
        ASSERT_TRUE(keys.has_value());
        EXPECT_EQ(*keys, c.keys);
    }
}

TEST(YamlKeys, RefusesWhatIsNotABlockMapFile)
{
    // A refusal is an empty optional, distinct from the empty map that an empty file gives, so a
    // caller can tell a broken file from one without the key.
    for (const char* text : {
             "game:\n\tprefix: /x\n",          // a tab in the indentation
             "just some words\n",              // no key
             "a:\n    b: 1\n  c: 2\n",          // an indentation no open map has
             "a: 'never closed\nb: 1\n",       // an unterminated quote
             "  a: 1\nb: 2\n",                 // a dedent below the first key
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(posix_registry::ReadYamlKeys(text).has_value());
    }
}

// ---------------------------------------------------------------------------
// Fake homes.

using TestSupport::FakeHome;
using TestSupport::WineTemplate;
using TestSupport::WriteText;

class PrefixDiscovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake homes copy their prefixes from this template, so without it there is nothing to
        // search.
        if (WineTemplate().empty())
            GTEST_SKIP() << "no wineboot prefix (QUORVEX_WINE_TEMPLATE)";
    }
};

TEST_F(PrefixDiscovery, EachFrontEndsPrefixesAreFoundInOrderWithTheirWine)
{
    FakeHome h;
    // Listed against the order they are made in, to show the order is discovery's.
    WriteText(h.home_ + "/.config/lutris/games/excel-1234.yml",
              "name: Excel\ngame:\n  prefix: ~/Games/excel\nwine:\n  version: lutris-7.2\n");
    h.OfficePrefix("Games/excel");
    // Supplies the version for games that name none: office.yml below has no wine section and
    // comes out with lutris-GE-8, while excel-1234.yml keeps its own lutris-7.2.
    WriteText(h.home_ + "/.config/lutris/runners/wine.yml", "wine:\n  version: lutris-GE-8\n");
    // Has no name, so the prefix is listed under the file's stem, office. The path is absolute
    // here where the other game file uses ~, and both forms must be read.
    WriteText(h.home_ + "/.local/share/lutris/games/office.yml", "game:\n  prefix: " + h.home_ + "/Games/lutris2\n");
    h.OfficePrefix("Games/lutris2");

    h.OfficePrefix(".PlayOnLinux/wineprefix/Office2013");
    // ARCH and VERSION together give the Wine's folder, wine/linux-amd64/7.0.
    WriteText(h.home_ + "/.PlayOnLinux/wineprefix/Office2013/playonlinux.cfg", "ARCH=amd64\nVERSION=7.0\n");
    h.OfficePrefix(".PlayOnLinux/wineprefix/System");
    // An empty VERSION means the system's Wine, so the expected command is plain "wine" and not a
    // path with an empty folder in it.
    WriteText(h.home_ + "/.PlayOnLinux/wineprefix/System/playonlinux.cfg", "VERSION=\n");

    h.OfficePrefix(".var/app/com.usebottles.bottles/data/bottles/bottles/Flat");
    // Lies under .var/app, so the result is marked sandboxed, and its runner is looked up in the
    // Flatpak's own data folder rather than in .local/share/bottles.
    WriteText(h.home_ + "/.var/app/com.usebottles.bottles/data/bottles/bottles/Flat/bottle.yml",
              "Name: Flat Office\nRunner: soda-7.0\n");
    h.OfficePrefix(".local/share/bottles/bottles/Office");
    WriteText(h.home_ + "/.local/share/bottles/bottles/Office/bottle.yml", "Arch: win64\nName: My Office\nRunner: caffe-7.20\n");
    h.OfficePrefix("media/bottles/Sys");
    // A runner whose name begins with sys- comes out as the system's plain "wine", not as a folder
    // among the runners.
    WriteText(h.home_ + "/media/bottles/Sys/bottle.yml", "Name: Sys\nRunner: sys-wine-9.0\n");
    // The custom folder is searched besides the usual one, not instead of it: Office from the
    // usual place and Sys from this one are both expected.
    WriteText(h.home_ + "/.local/share/bottles/data.yml", "custom_bottles_path: ~/media/bottles\n");

    h.OfficePrefix(".cxoffice/Microsoft_Office_2013");
    // This file is what makes the folder a bottle; the decoys below include the same layout
    // without it.
    WriteText(h.home_ + "/.cxoffice/Microsoft_Office_2013/cxbottle.conf", "[Bottle]\n");
    WriteText(h.home_ + "/opt-cxoffice/bin/wine", "#!/bin/sh\n");
    // WriteText makes an ordinary file, so the execute bit is added for it to count as a program.
    fs::permissions(h.home_ + "/opt-cxoffice/bin/wine", fs::perms::owner_all);

    h.OfficePrefix(".local/share/wineprefixes/office");
    h.OfficePrefix(".wine");

    // Filled side by side with the list of prefixes: entry i is the command for prefix i, the
    // program first and its arguments after it.
    std::vector<std::vector<std::string>> wines;
    // Each entry reads front-end, name and folder below the home, with ":sandboxed" added where it
    // applies. The vectors are compared in order, so this also fixes the order of the front-ends,
    // which decides who names a prefix that several of them know.
    EXPECT_EQ(h.Found(&wines), (std::vector<std::string>{
                                 "Wine:.wine:.wine",
                                 "winetricks:office:.local/share/wineprefixes/office",
                                 "CrossOver:Microsoft_Office_2013:.cxoffice/Microsoft_Office_2013",
                                 "Bottles:My Office:.local/share/bottles/bottles/Office",
                                 "Bottles:Sys:media/bottles/Sys",
                                 "Bottles:Flat Office:.var/app/com.usebottles.bottles/data/bottles/bottles/Flat:sandboxed",
                                 "PlayOnLinux:Office2013:.PlayOnLinux/wineprefix/Office2013",
                                 "PlayOnLinux:System:.PlayOnLinux/wineprefix/System",
                                 "Lutris:Excel:Games/excel",
                                 "Lutris:office:Games/lutris2",
                             }));
    // The home is written as ~ here. CrossOver's entry has three words because its Wine is told
    // the bottle by name; the others are the program alone.
    EXPECT_EQ(wines, (std::vector<std::vector<std::string>>{
                         {"wine"},
                         {"wine"},
                         {"~/opt-cxoffice/bin/wine", "--bottle", "Microsoft_Office_2013"},
                         {"~/.local/share/bottles/runners/caffe-7.20/bin/wine"},
                         {"wine"},
                         {"~/.var/app/com.usebottles.bottles/data/bottles/runners/soda-7.0/bin/wine"},
                         {"~/.PlayOnLinux/wine/linux-amd64/7.0/bin/wine"},
                         {"wine"},
                         {"~/.local/share/lutris/runners/wine/lutris-7.2/bin/wine"},
                         {"~/.local/share/lutris/runners/wine/lutris-GE-8/bin/wine"},
                     }));
}

TEST_F(PrefixDiscovery, DecoysArePassedOverWithoutAWord)
{
    struct Row {
        const char* what;
        // Lays out one decoy in a fresh home. In the four-argument calls of InstallExcel the third
        // argument stands for the registry key and the fourth for EXCEL.EXE, as the first two rows
        // show.
        std::function<void(FakeHome&)> make;
    } rows[] = {
        {"the key without the file",
         [](FakeHome& t) { t.InstallExcel(t.Prefix(".wine"), false, true, false); }},
        {"the file without the key",
         [](FakeHome& t) { t.InstallExcel(t.Prefix(".wine"), false, false, true); }},
        {"an unreadable folder of bottles",
         [](FakeHome& t) {
             // Office really is in this bottle, so the empty result comes from the folder being
             // closed and not from there being nothing to find.
             t.OfficePrefix(".local/share/bottles/bottles/Office");
             WriteText(t.home_ + "/.local/share/bottles/bottles/Office/bottle.yml", "Name: Office\n");
             // Listing the folder now fails with a permission error, which has to count as no
             // bottles rather than end the whole search.
             fs::permissions(t.home_ + "/.local/share/bottles/bottles", fs::perms::none);
             if (geteuid() == 0) // root reads it anyway: take the bottle out of reach
                 fs::remove(t.home_ + "/.local/share/bottles/bottles/Office/bottle.yml");
         }},
        {"a symbolic-link loop among the prefixes",
         [](FakeHome& t) {
             fs::create_directories(t.home_ + "/.local/share/wineprefixes");
             // One link points at itself and two point at each other. Resolving any of them fails
             // with too many levels of links, and the search must pass on without throwing or
             // going round.
             fs::create_directory_symlink("loop", t.home_ + "/.local/share/wineprefixes/loop");
             fs::create_directory_symlink("b", t.home_ + "/.local/share/wineprefixes/a");
             fs::create_directory_symlink("a", t.home_ + "/.local/share/wineprefixes/b");
         }},
        {"a game file that does not parse",
         [](FakeHome& t) {
             // Only the game file names this prefix, so when its tab indentation makes the file
             // unreadable the Office inside must stay unlisted.
             t.OfficePrefix("Games/excel");
             WriteText(t.home_ + "/.config/lutris/games/excel.yml", "game:\n\tprefix: ~/Games/excel\n");
         }},
        {"a bottle whose bottle.yml does not parse",
         [](FakeHome& t) {
             t.OfficePrefix(".local/share/bottles/bottles/Office");
             // The quote is never closed, so the file is refused as a whole; the bottle is then
             // passed over instead of being listed under its folder's name.
             WriteText(t.home_ + "/.local/share/bottles/bottles/Office/bottle.yml", "Name: 'Office\n");
         }},
        {"a CrossOver folder without cxbottle.conf", [](FakeHome& t) { t.OfficePrefix(".cxoffice/NotABottle"); }},
        {"a hundred bottles without Office",
         [](FakeHome& t) {
             for (int i = 0; i < 100; ++i) {
                 // Names and folders differ for every bottle, b0 to b99, so none can be dropped as
                 // a repeat of another and each has to be looked into.
                 const std::string name = ".local/share/bottles/bottles/b" + std::to_string(i);
                 t.ReadOnlyPrefix(name);
                 WriteText(t.home_ + "/" + name + "/bottle.yml", "Name: b" + std::to_string(i) + "\nRunner: sys\n");
             }
         }},
        {"Excel's folder named through a drive that does not exist",
         [](FakeHome& t) {
             const std::string prefix = t.Prefix(".wine");
             t.InstallExcel(prefix);
             // Key and file are both in place; without the c: link the path in the key can no
             // longer be turned into a folder on disk.
             fs::remove(prefix + "/dosdevices/c:");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Made anew for each row, so one decoy cannot hide behind or spoil another.
        FakeHome home;
        row.make(home);
        // Starts as true, so the false expected below shows that the search set it.
        bool only64 = true;
        EXPECT_EQ(home.Found(nullptr, &only64), std::vector<std::string>{});
        EXPECT_FALSE(only64);
    }
}

TEST_F(PrefixDiscovery, APrefixIsListedOnceHoweverManyNameIt)
{
    FakeHome h;
    h.OfficePrefix("Games/excel");
    WriteText(h.home_ + "/.config/lutris/games/a.yml", "game:\n  prefix: ~/Games/excel\n");
    // The doubled and the trailing slash make this a different string for the same folder, so
    // comparing the paths as text would list it twice.
    WriteText(h.home_ + "/.local/share/lutris/games/b.yml", "game:\n  prefix: ~/Games//excel/\n");
    fs::create_directories(h.home_ + "/.local/share/wineprefixes");
    // A third name for the folder, this time through a link. winetricks comes before Lutris in the
    // search, so its name is the one kept, and the folder is reported as the link and not as its
    // target.
    fs::create_directory_symlink(h.home_ + "/Games/excel", h.home_ + "/.local/share/wineprefixes/excel");
    EXPECT_EQ(h.Found(), std::vector<std::string>{"winetricks:excel:.local/share/wineprefixes/excel"});
}

TEST_F(PrefixDiscovery, A64BitExcelAloneIsNotTakenButIsSeen)
{
    FakeHome h;
    const std::string prefix = h.Prefix(".wine");
    // The second argument asks for the 64-bit Excel; left out, as further down, it installs the
    // 32-bit one.
    h.InstallExcel(prefix, true);
    // A result of its own, apart from finding nothing, so that the user can be told why an Excel
    // that is there was not taken.
    EXPECT_EQ(posix_registry::FindOffice(prefix), OfficeInPrefix::Only64Bit);
    bool only64 = false;
    EXPECT_EQ(h.Found(nullptr, &only64), std::vector<std::string>{});
    EXPECT_TRUE(only64);

    // Both Excels: the 32-bit one is the add-in's.
    h.InstallExcel(prefix);
    EXPECT_EQ(posix_registry::FindOffice(prefix), OfficeInPrefix::Office32);
}

TEST_F(PrefixDiscovery, AWin32PrefixKeepsExcelInThePlainKey)
{
    FakeHome h;
    const std::string prefix = h.home_ + "/.wine";
    // Written by hand instead of copied from the template, since the architecture line must say
    // win32. Each four backslashes in the source are two in the file, which stand for one in the
    // key's path. The key has no Wow6432Node in it, because a win32 prefix has no second view.
    WriteText(prefix + "/system.reg", "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n"
                                      "#arch=win32\n\n[Software\\\\Microsoft\\\\Office\\\\15.0\\\\Excel\\\\InstallRoot] 0\n"
                                      "\"Path\"=\"c:\\\\Office15\"\n");
    fs::create_directories(prefix + "/dosdevices");
    // The target is relative to dosdevices, as Wine makes it, so ../drive_c leads to the prefix's
    // own drive.
    fs::create_directory_symlink("../drive_c", prefix + "/dosdevices/c:");
    // The folder is office15 on disk and Office15 in the registry; it has to be found without
    // regard to case, as Windows would.
    WriteText(prefix + "/drive_c/office15/EXCEL.EXE", "");
    EXPECT_EQ(posix_registry::FindOffice(prefix), OfficeInPrefix::Office32);
    EXPECT_EQ(h.Found(), std::vector<std::string>{"Wine:.wine:.wine"});
}

TEST_F(PrefixDiscovery, WhatWasReadOfAnUnchangedSystemRegIsKeptAndNothingElse)
{
    FakeHome h;
    const std::string prefix = h.OfficePrefix(".wine");
    const std::string cache = h.home_ + "/.cache/quorvex-office-settings/excel-folders";
    // The first search fills the cache that the rest of the test edits.
    ASSERT_EQ(h.Found(), std::vector<std::string>{"Wine:.wine:.wine"});
    std::ifstream in(cache);
    std::string entry;
    ASSERT_TRUE(std::getline(in, entry)) << "nothing was kept";
    // Closed before the same file is written again below.
    in.close();

    // The kept folder is the one looked in while system.reg stays as it was.
    const size_t folder = entry.find("\tC:");
    ASSERT_NE(folder, std::string::npos) << entry;
    WriteText(cache, entry.substr(0, folder) + "\tC:\\Elsewhere\t\n");
    // system.reg still names the real folder, so finding nothing shows that the kept entry was
    // believed and the hive was not read again.
    EXPECT_EQ(h.Found(), std::vector<std::string>{});
    // A system.reg written since is read again.
    const auto written = fs::last_write_time(prefix + "/system.reg");
    // The contents stay the same and only the time moves, by a whole second so that a file system
    // with coarse times shows it too.
    fs::last_write_time(prefix + "/system.reg", written + std::chrono::seconds(1));
    EXPECT_EQ(h.Found(), std::vector<std::string>{"Wine:.wine:.wine"});
    // EXCEL.EXE is looked for every time.
    fs::remove(prefix + "/drive_c/Program Files (x86)/Microsoft Office/Office15/Excel.exe");
    EXPECT_EQ(h.Found(), std::vector<std::string>{});
    // A cache that does not read is only slower.
    WriteText(prefix + "/drive_c/Program Files (x86)/Microsoft Office/Office15/EXCEL.EXE", "");
    // Three kinds of damage: a line without tabs, a line of empty fields, and 3000 backslashes
    // without any field. None may stop the search, which reads system.reg instead.
    WriteText(cache, "garbage\n\t\t\t\t\n" + std::string(3000, '\\') + "\n");
    EXPECT_EQ(h.Found(), std::vector<std::string>{"Wine:.wine:.wine"});
}

} // namespace
