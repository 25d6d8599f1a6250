// The real program under Xvfb started as from the desktop menu: no
// WINEPREFIX, a fake home in which Office is in the prefixes of Wine's
// front-ends. Which prefix the program takes (the one found, the user's pick
// of several, none), seen in the hive files after OK; the message when there
// is none, read back from the framework's state file.
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeHome.h"
#include "tests/support/Files.h"
#include "tests/support/StateFile.h"
#include "tests/support/Xvfb.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using TestSupport::Eventually;
using TestSupport::FakeHome;
using TestSupport::ReadWholeFile;

namespace {

// Upper limit of each wait on the program: for the dialog, for a message box and for the end of
// the process. A run that gets there sooner does not use it up.
const std::chrono::seconds kPatience(10);

// Every hive file of the prefixes, to tell which one a run wrote.
std::map<std::string, std::string> Hives(const std::vector<std::string>& prefixes)
{
    // Keyed by the file's full path, with the whole content as value, so that two snapshots
    // compare with == or file by file. Two prefixes give four entries.
    std::map<std::string, std::string> hives;
    for (const std::string& prefix : prefixes)
        for (const char* file : {"system.reg", "user.reg"})
            hives[prefix + "/" + file] = ReadWholeFile(prefix + "/" + file);
    return hives;
}

// googletest builds a new fixture object for each test, so each test starts with its own home_.
// The usual course is: put prefixes into the home, Launch, send keys, wait for the exit, and only
// then read the hives.
class PrefixChooserWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip returns from SetUp and keeps the test body from running, but TearDown still runs,
        // then with a program and perhaps a display that were never started.
        if (TestSupport::WineTemplate().empty())
            GTEST_SKIP() << "no wineboot prefix (QUORVEX_WINE_TEMPLATE)";
        if (!TestSupport::Xvfb::Available())
            GTEST_SKIP() << "Xvfb or xdotool is missing (make deps installs them)";
        ASSERT_TRUE(xvfb_.Start()) << "no Xvfb took clients";
    }

    void TearDown() override
    {
        // The program goes before its display, so that it does not lose the X server while it is
        // still running.
        program_.Kill();
        xvfb_.Stop();
    }

    // The program as from the desktop menu: no WINEPREFIX, home as given.
    void Launch(const char* language) { Launch(language, home_.home_); }
    // errors: a file for its standard error; empty, the test's own.
    void Launch(const char* language, const std::string& home, const std::string& errors = "")
    {
        stateFile_ = home + "/.state";
        // A test may launch several times in one home. A state left by the run before could begin
        // with "dialog " and make TickAndSave send its keys before the new dialog is there.
        std::remove(stateFile_.c_str());
        TestSupport::ChildOptions options;
        options.arguments = {QUORVEX_PROGRAM};
        options.set = {{"HOME", home},
                       {"DISPLAY", xvfb_.Name()},
                       {"QUORVEX_AFX_STATE_FILE", stateFile_},
                       {"LSAN_OPTIONS", "suppressions=" QUORVEX_LSAN_SUPPRESSIONS ":print_suppressions=0"}};
        // Variables inherited from the tester's shell would spoil the run: WINEPREFIX would name a
        // prefix outright, and the XDG folders could lead out of the fake home.
        options.unset = {"WINEPREFIX", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
        options.errors = errors;
        TestSupport::ShowInLanguage(options, language);
        // A failed ASSERT here returns from Launch only and the calling test goes on, so the tests
        // check for a window or a state before they send keys.
        ASSERT_TRUE(program_.Start(options));
    }

    // Reads the file anew at each call, which lets Eventually poll it.
    std::string State() const { return ReadWholeFile(stateFile_); }
    std::string Window() const { return xvfb_.FocusWindowOf(program_.Pid()); }
    int ExitStatus() { return program_.WaitForExit(kPatience); }

    // Ticks the first box of the dialog and presses OK.
    void TickAndSave()
    {
        // rfind with position 0 can match only at the very start, so this asks whether the state
        // begins with "dialog ".
        ASSERT_TRUE(Eventually([this] { return State().rfind("dialog ", 0) == 0; }, kPatience))
            << "the dialog did not come up";
        ASSERT_FALSE(Window().empty());
        xvfb_.Xdotool("key space Return");
    }

    FakeHome home_;
    TestSupport::Xvfb xvfb_;
    TestSupport::ChildProcess program_;
    std::string stateFile_;
};

TEST_F(PrefixChooserWindow, SeveralOfficePrefixesAskWhichAndOKWritesOnlyThatOne)
{
    // The number of Down keys equals the index in taken: "Down Down Return" goes with 2, the third
    // entry of prefixes.
    struct Row {
        const char* language;
        const char* keys;
        size_t taken;
        const char* title;
    } rows[] = {
        {"C.UTF-8", "Return", 0, "Quorvex Microsoft Office Setting - Wine prefix"},
        {"C.UTF-8", "Down Return", 1, "Quorvex Microsoft Office Setting - Wine prefix"},
        {"ja_JP.UTF-8", "Down Down Return", 2, u8"Quorvex Microsoft Office 設定 - Wine プレフィックス"},
    };
    // The order matters: it has to be the order in which the chooser lists the prefixes, as the
    // rows select by position.
    const std::vector<std::string> prefixes = {
        home_.OfficePrefix(".wine"),
        home_.OfficePrefix(".local/share/wineprefixes/office"),
        home_.OfficePrefix(".cxoffice/Office2013"),
    };
    TestSupport::WriteText(prefixes[2] + "/cxbottle.conf", "[Bottle]\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.language) + ": " + row.keys);
        // Taken anew for each row, because the row before has changed the user.reg of the prefix
        // it took.
        std::map<std::string, std::string> before = Hives(prefixes);
        Launch(row.language);
        const std::string chooser = Window();
        ASSERT_FALSE(chooser.empty()) << "no chooser came up";
        EXPECT_EQ(xvfb_.Title(std::stoul(chooser)), row.title);
        xvfb_.Xdotool("key " + std::string(row.keys));
        TickAndSave();
        // The hives are read only after the program has ended, when it can write no more.
        ASSERT_EQ(ExitStatus(), 0);

        const std::map<std::string, std::string> after = Hives(prefixes);
        // With taken at 1, prefix 1 must hold the ticked setting in its user.reg, while those of
        // prefixes 0 and 2 must equal the snapshot byte for byte. No system.reg may change, not
        // even the one of the prefix taken.
        for (size_t i = 0; i < prefixes.size(); ++i) {
            const std::string user = prefixes[i] + "/user.reg";
            if (i == row.taken)
                EXPECT_NE(after.at(user).find("\"DisableAnimations\"=dword:00000001"), std::string::npos) << user;
            else
                EXPECT_EQ(after.at(user), before.at(user)) << user << " was written";
            EXPECT_EQ(after.at(prefixes[i] + "/system.reg"), before.at(prefixes[i] + "/system.reg"));
        }
        // The next row starts from this one's files: its own prefix is
        // written afresh either way.
    }
}

TEST_F(PrefixChooserWindow, EscapeAtTheChooserEndsWithNothingWritten)
{
    const std::vector<std::string> prefixes = {home_.OfficePrefix(".wine"),
                                               home_.OfficePrefix(".local/share/wineprefixes/office")};
    const std::map<std::string, std::string> before = Hives(prefixes);
    Launch("C.UTF-8");
    ASSERT_FALSE(Window().empty());
    xvfb_.Xdotool("key Escape");
    // Leaving the chooser counts as a normal end, with status 0, unlike the 2 for a home without
    // Office.
    EXPECT_EQ(ExitStatus(), 0);
    EXPECT_EQ(Hives(prefixes), before);
}

TEST_F(PrefixChooserWindow, OneOfficePrefixIsTakenWithoutAQuestion)
{
    const std::string bottle = home_.OfficePrefix(".local/share/bottles/bottles/Office");
    TestSupport::WriteText(bottle + "/bottle.yml", "Name: Office\nRunner: sys-wine-9.0\n");
    // No keys are sent for a chooser: TickAndSave has to find the settings dialog straight after
    // the start.
    Launch("C.UTF-8");
    TickAndSave();
    ASSERT_EQ(ExitStatus(), 0);
    EXPECT_NE(ReadWholeFile(bottle + "/user.reg").find("\"DisableAnimations\"=dword:00000001"), std::string::npos);
    EXPECT_FALSE(fs::exists(home_.home_ + "/.wine")) << "a prefix was made up";
}

TEST_F(PrefixChooserWindow, WithoutOfficeAnywhereWinesOwnPrefixIsTheOne)
{
    // Wine's default, as Wine takes it, when no prefix holds Office; the
    // bottles without Office are not asked about.
    const std::string wine = home_.Prefix(".wine");
    home_.Prefix(".local/share/bottles/bottles/Empty");
    TestSupport::WriteText(home_.home_ + "/.local/share/bottles/bottles/Empty/bottle.yml", "Name: Empty\n");
    // The bottle's hive before the run, to compare with at the end.
    const std::string bottle = ReadWholeFile(home_.home_ + "/.local/share/bottles/bottles/Empty/user.reg");
    Launch("C.UTF-8");
    TickAndSave();
    ASSERT_EQ(ExitStatus(), 0);
    EXPECT_NE(ReadWholeFile(wine + "/user.reg").find("\"DisableAnimations\"=dword:00000001"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(home_.home_ + "/.local/share/bottles/bottles/Empty/user.reg"), bottle);
}

TEST_F(PrefixChooserWindow, NoOfficeAnywhereIsSaidAndNoPrefixIsMade)
{
    struct Row {
        const char* language;
        bool only64Bit;
        const char* says;
        const char* caption;
    } rows[] = {
        {"C.UTF-8", false, "No Wine prefix with Microsoft Office was found.", "Quorvex Microsoft Office Setting"},
        {"ja_JP.UTF-8", false, "WINEPREFIX", u8"Quorvex Microsoft Office 設定"},
        {"C.UTF-8", true, "Only a 64-bit Microsoft Excel 2013 was found.", "Quorvex Microsoft Office Setting"},
        {"ja_JP.UTF-8", true, u8"64 ビット", u8"Quorvex Microsoft Office 設定"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.language) + (row.only64Bit ? ", a 64-bit Excel" : ", nothing"));
        // A home of its own for each row, so that an Excel installed for one row cannot be found
        // in another. The state and error files lie in it too, so they are read before the row
        // ends.
        FakeHome home;
        if (row.only64Bit) {
            const std::string bottle = home.Prefix(".local/share/bottles/bottles/Office");
            home.InstallExcel(bottle, true);
            TestSupport::WriteText(bottle + "/bottle.yml", "Name: Office\n");
        }
        const std::string errors = home.home_ + "/.errors";
        Launch(row.language, home.home_, errors);
        // Waits for the box to be open before its text and caption are judged; the state is then
        // read again for those.
        ASSERT_TRUE(Eventually([this] { return TestSupport::ParseMessageBox(State()).open; }, kPatience))
            << "no message came up";
        const TestSupport::MessageBoxState box = TestSupport::ParseMessageBox(State());
        EXPECT_NE(box.text.find(row.says), std::string::npos) << box.text;
        EXPECT_EQ(box.caption, row.caption);
        ASSERT_FALSE(Window().empty());
        xvfb_.Xdotool("key Return");
        EXPECT_EQ(ExitStatus(), 2);
        // And one line on standard error, as for every refusal of a prefix
        // (the toolkit may add warnings of its own).
        const std::string said = ": no Wine prefix with Microsoft Office was found in ~/.wine";
        // Only lines with the program's own words are kept. They are the same English words in the
        // Japanese rows, so one search serves all four.
        std::vector<std::string> lines;
        std::istringstream text(ReadWholeFile(errors));
        for (std::string line; std::getline(text, line);)
            if (line.find(said) != std::string::npos)
                lines.push_back(line);
        // Fatal, because the next line indexes lines[0].
        ASSERT_EQ(lines.size(), 1u) << ReadWholeFile(errors);
        // Compares two truth values: the 64-bit rows must have the addition, and the rows with
        // nothing installed must not.
        EXPECT_EQ(lines[0].find("only a 64-bit Excel") != std::string::npos, row.only64Bit) << lines[0];
        EXPECT_FALSE(fs::exists(home.home_ + "/.wine")) << "a prefix was made up";
    }
}

} // namespace
