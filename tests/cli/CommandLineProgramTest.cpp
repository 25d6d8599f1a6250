// The program's command line on copies of the run's wineboot prefix,
// without a display: set twice (changed, then nothing written at all),
// --check, a per-user registration, a system.reg the user may not write, a
// prefix whose wineserver runs, the prefixes chosen, usage errors, and every
// JSON answer against the schema.
#include "tests/cli/CommandLineRun.h"
#include "tests/support/FakeHome.h"
#include "tests/support/Files.h"
#include "tests/support/OfficeKeys.h"
#include "tests/support/TempPrefix.h"
#include "tests/support/WinePrefix.h"

#include <algorithm>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using TestSupport::HiveMarks;
using TestSupport::kAddInKey;
using TestSupport::kAnimationKey;
using TestSupport::ProgramAnswer;
using TestSupport::Quoted;
using TestSupport::ReadWholeFile;
using TestSupport::WriteDword;

// Serves as user and group id in the permission tests. It must not be root's, since root passes
// the file modes those tests depend on.
const uid_t kOrdinaryUser = 65534;

// Compared as a piece of the output text, so key order and the lack of spaces matter. An absent
// machine-wide value is null, which keeps it apart from a stored 0.
const char kFreshState[] = "{\"animations_disabled\":false,\"machine_wide_load_behavior\":null,"
                           "\"per_user_registration\":false,\"enabled_for_all_users\":false,"
                           "\"admin_note_visible\":true}";
// enabled_for_all_users is true here because both conditions hold: the machine-wide value is 3 and
// no per-user registration is left.
const char kBothSet[] = "{\"animations_disabled\":true,\"machine_wide_load_behavior\":3,"
                        "\"per_user_registration\":false,\"enabled_for_all_users\":true,"
                        "\"admin_note_visible\":false}";

class CommandLineProgram : public TestSupport::WinePrefixTest {
protected:
    // The program on the test's prefix (WINEPREFIX) with these arguments.
    ProgramAnswer Run(const std::string& arguments, const std::string& environment = "")
    {
        // The extra environment comes last, so a row can override what is set before it:
        // WINEPREFIX=relative/prefix wins over the test's own prefix. Standard error goes to a
        // file in the test's folder, apart from the output.
        return TestSupport::RunProgram(Quoted(QUORVEX_PROGRAM) + " " + arguments,
                                       "WINEPREFIX=" + Quoted(prefix_) + " HOME=" + Quoted(folder_) + " " +
                                           environment,
                                       folder_ + "/stderr");
    }

    void Checked(const std::string& answers)
    {
        // Takes one answer or several joined together. An empty result means the schema refused
        // none of them; otherwise the refusals show up in the failure message.
        EXPECT_EQ(TestSupport::SchemaRefusals(answers, folder_), "");
    }

    // A per-user registration, with a subkey that goes with it.
    static void RegisterForTheUser()
    {
        WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 2);
        // RegDeleteKey does not delete a key that still has subkeys, so this one makes the removal
        // take the whole tree. Its name is also what the set test looks for in user.reg.
        WriteDword(4, QUORVEX_TEST_WIDE("Software\\" QUORVEX_TEST_ADDIN_BELOW_SOFTWARE "\\Options"), TEXT("Kept"),
                   1);
    }

    // Reads the file anew at each call, so call it after the write or run whose effect is wanted.
    std::string UserHive() const { return ReadWholeFile(prefix_ + "/user.reg"); }
};

// The setup is a function, not a finished state, because its writes must come after the hives are
// put back for that row. The changes and the state after are pieces of JSON searched for in the
// output.
struct SetRow {
    const char* name;
    std::function<void()> setup;
    const char* arguments;
    int status;        // with --detailed-exitcodes
    const char* changes;
    const char* after;
};

} // namespace

// Each row on the prefix as it came from wineboot, set up, then set twice:
// the first run changes what differs, the second finds nothing to do and
// writes no file at all (bytes and modification times kept).
TEST_F(CommandLineProgram, SetChangesWhatDiffersOnceThenNothing)
{
    // Taken before any row writes, with the bytes of each hive file, so that every row can start
    // from them.
    const std::map<std::string, TestSupport::FileMark> pristine = HiveMarks(prefix_);
    const SetRow rows[] = {
        {"fresh prefix, both settings", [] {}, "--disable-animations=yes --enable-addin", 3,
         "[\"disable_animations\",\"enable_for_all_users\"]", kBothSet},
        {"a per-user registration, nothing for all users", [] { RegisterForTheUser(); }, "--enable-addin", 3,
         "[\"enable_for_all_users\",\"remove_per_user_registration\"]",
         "{\"animations_disabled\":false,\"machine_wide_load_behavior\":3,\"per_user_registration\":false,"
         "\"enabled_for_all_users\":true,\"admin_note_visible\":false}"},
        {"a per-user registration beside the machine-wide 3",
         [] {
             // With 3 already stored machine-wide, enabling the add-in leaves only the removal to
             // do. Animations are not disabled in this prefix, so asking for "no" adds no change
             // either.
             RegisterForTheUser();
             WriteDword(1, kAddInKey, TEXT("LoadBehavior"), 3);
         },
         "--enable-addin --disable-animations=no", 3, "[\"remove_per_user_registration\"]",
         "{\"animations_disabled\":false,\"machine_wide_load_behavior\":3,\"per_user_registration\":false,"
         "\"enabled_for_all_users\":true,\"admin_note_visible\":false}"},
        {"animations back on", [] { WriteDword(4, kAnimationKey, TEXT("DisableAnimations"), 1); },
         "--disable-animations=no", 3, "[\"disable_animations\"]", kFreshState},
        {"a stored 2 is already disabled", [] { WriteDword(4, kAnimationKey, TEXT("DisableAnimations"), 2); },
         "--disable-animations=yes", 0, "[]",
         "{\"animations_disabled\":true,\"machine_wide_load_behavior\":null,\"per_user_registration\":false,"
         "\"enabled_for_all_users\":false,\"admin_note_visible\":true}"},
        {"already so",
         [] {
             WriteDword(4, kAnimationKey, TEXT("DisableAnimations"), 1);
             WriteDword(1, kAddInKey, TEXT("LoadBehavior"), 3);
         },
         "--disable-animations=yes --enable-addin", 0, "[]", kBothSet},
    };
    std::string answers;
    for (const SetRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Has to come before the setup. Without it the third row would start on what the second
        // left, and the last on the stored 2 of the row before it.
        for (const auto& [name, mark] : pristine)
            TestSupport::WriteText(prefix_ + "/" + name, mark.bytes);
        row.setup();
        // Looked up between the setup and the first run, the only moment that tells whether the
        // row began with a registration. Hive files double the backslash in key names, so the text
        // searched for is \\Options] as it stands in the file.
        const bool userRegistration = UserHive().find("\\\\Options]") != std::string::npos;

        const std::string arguments = std::string("set --json --detailed-exitcodes ") + row.arguments;
        const ProgramAnswer first = Run(arguments);
        EXPECT_EQ(first.status, row.status) << first.output << first.errors;
        // Exit status 3 and "changed":true must go together, as must 0 and false.
        EXPECT_NE(first.output.find(std::string("\"changed\":") + (row.status == 3 ? "true" : "false")),
                  std::string::npos)
            << first.output;
        EXPECT_NE(first.output.find(std::string("\"changes\":") + row.changes), std::string::npos) << first.output;
        EXPECT_NE(first.output.find(std::string("\"after\":") + row.after), std::string::npos) << first.output;
        EXPECT_EQ(first.errors, "");
        answers += first.output;
        // What the files hold now, read by another reader than the program.
        const ProgramAnswer got = Run("get --json");
        // A separate get reports the stored state as "before", which must equal the "after" that
        // set told. A set that only foresaw its result without writing it would fail here.
        EXPECT_NE(got.output.find(std::string("\"before\":") + row.after), std::string::npos) << got.output;
        const bool removal = std::string(row.changes).find("remove_per_user") != std::string::npos;
        if (userRegistration) {
            EXPECT_EQ(UserHive().find("\\\\Options]") == std::string::npos, removal)
                << "the per-user key goes with its subkeys when, and only when, it is removed";
        }

        // Marked after the get, so that only the second set can account for a difference.
        const std::map<std::string, TestSupport::FileMark> written = HiveMarks(prefix_);
        const ProgramAnswer second = Run(arguments);
        // The arguments are the same, --detailed-exitcodes included, so the status drops from 3 to
        // 0 once nothing differs.
        EXPECT_EQ(second.status, 0) << second.output << second.errors;
        EXPECT_NE(second.output.find("\"changed\":false,\"changes\":[]"), std::string::npos) << second.output;
        EXPECT_TRUE(HiveMarks(prefix_) == written) << "a set with nothing to change wrote a hive file";
        answers += second.output;
    }
    // One check for the joined answers of all rows, first and second runs alike.
    Checked(answers);
}

TEST_F(CommandLineProgram, CheckTellsTheChangesAndWritesNothing)
{
    // With the registration in place and the rest fresh, the request below needs all three kinds
    // of change at once.
    RegisterForTheUser();
    const std::map<std::string, TestSupport::FileMark> before = HiveMarks(prefix_);
    const ProgramAnswer json = Run("set --check --json --detailed-exitcodes --disable-animations=yes --enable-addin");
    EXPECT_EQ(json.status, 3) << json.errors;
    EXPECT_NE(json.output.find("\"check\":true,\"changed\":true,\"changes\":[\"disable_animations\","
                               "\"enable_for_all_users\",\"remove_per_user_registration\"]"),
              std::string::npos)
        << json.output;
    // In check mode "after" is the state foreseen, so it shows both settings made while the files
    // still hold the old state.
    EXPECT_NE(json.output.find(std::string("\"after\":") + kBothSet), std::string::npos) << json.output;
    // Runs on the same prefix after the JSON check and must still list every change, which it
    // could not if the first run had written any of them.
    const ProgramAnswer text = Run("set --check --disable-animations=yes --enable-addin");
    EXPECT_EQ(text.status, 0) << "3 only with --detailed-exitcodes";
    EXPECT_EQ(text.output, "prefix: " + prefix_ +
                               "\n"
                               "would change: animations disabled: no -> yes\n"
                               "would change: Quorvex enabled for all users (machine-wide LoadBehavior 3)\n"
                               "would change: the user's own registration of Quorvex removed\n");
    // The marks were taken before the first check, so this covers both runs.
    EXPECT_TRUE(HiveMarks(prefix_) == before) << "--check wrote a hive file";
    Checked(json.output);
}

TEST_F(CommandLineProgram, GetTellsWhatTheDialogWouldShow)
{
    RegisterForTheUser();
    // A stored 0 has to be told as 0, not as an absent value, and does not count as enabled for
    // all users.
    WriteDword(1, kAddInKey, TEXT("LoadBehavior"), 0);
    const ProgramAnswer text = Run("get");
    EXPECT_EQ(text.status, 0) << text.errors;
    // The whole text is compared, so a line added, dropped or moved in the plain answer fails
    // here.
    EXPECT_EQ(text.output, "prefix: " + prefix_ +
                               "\n"
                               "animations disabled: no\n"
                               "machine-wide LoadBehavior: 0\n"
                               "per-user registration: yes\n"
                               "enabled for all users: no\n"
                               "administrator note shown: yes\n");
    const ProgramAnswer json = Run("get --json --detailed-exitcodes");
    // get changes nothing, so it answers 0 even with --detailed-exitcodes.
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.output.find("{\"prefix\":\"" + prefix_ + "\",\"command\":\"get\",\"check\":false,"
                               "\"changed\":false,\"changes\":[],"),
              std::string::npos)
        << json.output;
    Checked(json.output);
}

// No display anywhere, and one that does not answer: a toolkit started
// on the way would fail on it.
TEST_F(CommandLineProgram, RunsWithoutADisplay)
{
    // Both rounds use the same prefix: the first stores the value, the second finds it stored.
    // Without --detailed-exitcodes both give status 0.
    for (const char* display : {"", "DISPLAY=:99 WAYLAND_DISPLAY=nowhere"}) {
        SCOPED_TRACE(display);
        const ProgramAnswer got = Run("set --disable-animations=yes", display);
        EXPECT_EQ(got.status, 0) << got.errors;
        // Even a warning about a missing display counts as a failure, though the exit status is 0.
        EXPECT_EQ(got.errors, "");
        EXPECT_NE(UserHive().find("\"DisableAnimations\"=dword:00000001"), std::string::npos);
        const ProgramAnswer help = Run("--help", display);
        EXPECT_EQ(help.status, 0);
        // rfind from position 0 can match only at the start, so the usage text has to come first
        // in the output.
        EXPECT_EQ(help.output.rfind("Usage: quorvex-office-settings", 0), 0u) << help.output;
    }
}

struct UsageRow {
    // A std::string, unlike the other texts, because some rows build their arguments from the
    // test's folder.
    std::string arguments;
    const char* environment;
    int status;
    const char* errors; // a part of standard error
};

// Usage errors and nothing to work on: 2, a line that says why, nothing
// written; --help and --version answer whatever the prefix.
TEST_F(CommandLineProgram, RefusesUsageErrorsAndPrefixesItCannotWorkOn)
{
    const std::string missing = folder_ + "/no/such/prefix";
    // Sits directly in the test's folder, where creating a single directory would be enough to
    // make it. The other missing path lacks its parents too.
    const std::string missingHere = folder_ + "/not-made";
    // The last two rows carry the same relative WINEPREFIX that makes get fail with 2, yet must
    // answer with 0, so help and version may not depend on a usable prefix.
    const UsageRow rows[] = {
        {"--bogus", "", 2, "unknown option: --bogus\nTry 'quorvex-office-settings --help'."},
        {"get --check", "", 2, "--check are for set"},
        {"set", "", 2, "set needs --disable-animations=yes|no or --enable-addin"},
        {"set --disable-animations=maybe", "", 2, "takes =yes or =no"},
        {"get extra", "", 2, "one command only: extra"},
        {"frobnicate", "", 2, "unknown command: frobnicate"},
        {"get --prefix", "", 2, "--prefix needs a folder"},
        {"get --prefix /x --all-prefixes", "", 2, "exclude each other"},
        {"get", "WINEPREFIX=relative/prefix", 2, "WINEPREFIX is not an absolute path"},
        {"get --prefix " + Quoted(missing), "", 2, "the Wine prefix does not exist"},
        {"set --disable-animations=yes --prefix " + Quoted(missingHere), "", 2,
         "the Wine prefix does not exist"},
        {"get --prefix relative", "", 2, "--prefix is not an absolute path: relative"},
        {"--help", "WINEPREFIX=relative/prefix", 0, ""},
        {"--version", "WINEPREFIX=relative/prefix", 0, ""},
    };
    const std::map<std::string, TestSupport::FileMark> before = HiveMarks(prefix_);
    for (const UsageRow& row : rows) {
        SCOPED_TRACE(row.arguments);
        const ProgramAnswer got = Run(row.arguments, row.environment);
        EXPECT_EQ(got.status, row.status) << got.output << got.errors;
        if (row.status == 2) {
            EXPECT_EQ(got.output, "") << "a usage error answers nothing on standard output";
            // Each refusal opens with the program's name; the row's own text may stand anywhere
            // after it.
            EXPECT_EQ(got.errors.rfind("quorvex-office-settings: ", 0), 0u) << got.errors;
            EXPECT_NE(got.errors.find(row.errors), std::string::npos) << got.errors;
        } else {
            EXPECT_EQ(got.errors, "");
            EXPECT_NE(got.output, "");
        }
    }
    EXPECT_EQ(Run("--version").output, "quorvex-office-settings 1.0.0.1\n");
    EXPECT_TRUE(HiveMarks(prefix_) == before) << "a refused command line wrote a hive file";
    // test -e gives 0 only for a path that exists, so a set on the missing prefix must not have
    // created it.
    EXPECT_FALSE(TestSupport::Shell("test -e " + Quoted(missingHere)) == 0) << "a prefix was made up";
}

// As an ordinary user on a prefix of that user's own whose system.reg is
// root's: the machine-wide write is refused, so the user's own registration
// is kept (the add-in stays registered somewhere), exit 1 with the reason.
TEST_F(CommandLineProgram, MachineHiveOfRootFailsAndKeepsTheUsersRegistration)
{
    // Only root can give files away with chown. Root's writes would not be stopped by the file
    // mode either, which is why the program runs below as another user.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the prefix to another user";
    RegisterForTheUser();
    // Root's write named a server base of root's; the user's writes make their own.
    TestSupport::RemoveServerFolders(prefix_);
    // Asserted, so the entry must exist by now: the write in RegisterForTheUser has to come before
    // this line.
    ASSERT_EQ(::unlink((prefix_ + "/wineserver").c_str()), 0);
    // The ordinary user must be able to pass through the test's folder to reach the prefix and the
    // program's error file beside it.
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    // Wine refuses a prefix that its user does not own. Owning the folder also lets that user
    // replace files in it by a rename, so the refusal expected below rests on the permission of
    // system.reg itself.
    ASSERT_EQ(chown(prefix_.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
    // system.reg is left out on purpose: it stays root's, so the machine-wide write alone is
    // refused.
    for (const char* name : {"user.reg", "userdef.reg"})
        ASSERT_EQ(chown((prefix_ + "/" + name).c_str(), kOrdinaryUser, kOrdinaryUser), 0);
    // Readable by others but writable only by its owner, so the state can be read and the failure
    // comes at the write.
    ASSERT_EQ(chmod((prefix_ + "/system.reg").c_str(), 0644), 0);
    const std::string user = ReadWholeFile(prefix_ + "/user.reg");
    const std::string machine = ReadWholeFile(prefix_ + "/system.reg");

    // Started through setpriv instead of Run, which would keep root's rights. --clear-groups also
    // drops root's extra groups, which might otherwise still grant access.
    const ProgramAnswer got = TestSupport::RunProgram(
        "setpriv --reuid=" + std::to_string(kOrdinaryUser) + " --regid=" + std::to_string(kOrdinaryUser) +
            " --clear-groups " + Quoted(QUORVEX_PROGRAM) + " set --json --enable-addin --disable-animations=yes",
        "WINEPREFIX=" + Quoted(prefix_) + " HOME=" + Quoted(folder_), folder_ + "/stderr");
    EXPECT_EQ(got.status, 1) << got.output << got.errors;
    EXPECT_NE(got.output.find("\"failed\":[{\"step\":\"enable_for_all_users\",\"error\":5,"), std::string::npos)
        << got.output;
    EXPECT_NE(got.output.find("You do not have permission to write the file " + prefix_ + "/system.reg"),
              std::string::npos)
        << got.output;
    EXPECT_NE(got.output.find("\"file\":\"" + prefix_ + "/system.reg\""), std::string::npos) << got.output;
    // The steps succeed or fail one by one: the saved animation setting makes "changed" true
    // although the exit status is 1.
    EXPECT_NE(got.output.find("\"changed\":true"), std::string::npos) << "the animation setting was saved";
    // After a failure "after" holds what was really reached, not what was planned: the
    // machine-wide value is still null and the registration still there.
    EXPECT_NE(got.output.find("\"after\":{\"animations_disabled\":true,\"machine_wide_load_behavior\":null,"
                              "\"per_user_registration\":true,"),
              std::string::npos)
        << got.output;
    // With --json the reason is given twice, in the answer and as a sentence on standard error.
    EXPECT_NE(got.errors.find("Quorvex was not enabled for all users. You do not have permission to write the file " +
                              prefix_ + "/system.reg"),
              std::string::npos)
        << got.errors;
    EXPECT_EQ(ReadWholeFile(prefix_ + "/system.reg"), machine);
    const std::string userAfter = ReadWholeFile(prefix_ + "/user.reg");
    EXPECT_NE(userAfter, user) << "the animation value was written";
    // The closing bracket picks out the add-in key itself; the line of its subkey goes on with
    // \\Options] and would not match.
    EXPECT_NE(userAfter.find("\\\\MarbrookOfficePlugIn.DravoAddIn]"), std::string::npos)
        << "the user's own registration was removed though the machine-wide one failed";
    Checked(got.output);
}

// A user.reg its user may not read: the state is not the registry's, so
// nothing is written over it; exit 1 with each read that failed.
TEST_F(CommandLineProgram, ReadThatFailsWritesNothingAndSaysWhich)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the prefix to another user";
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    ASSERT_EQ(chown(prefix_.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
    // Mode 0600 with root as owner shuts the ordinary user out of reading, while the prefix folder
    // itself is theirs.
    ASSERT_EQ(chmod((prefix_ + "/user.reg").c_str(), 0600), 0); // root's
    // The marks are read as root, so they work on the file that the program cannot open.
    const std::map<std::string, TestSupport::FileMark> before = HiveMarks(prefix_);

    const ProgramAnswer got = TestSupport::RunProgram(
        "setpriv --reuid=" + std::to_string(kOrdinaryUser) + " --regid=" + std::to_string(kOrdinaryUser) +
            " --clear-groups " + Quoted(QUORVEX_PROGRAM) + " set --json --disable-animations=yes --enable-addin",
        "WINEPREFIX=" + Quoted(prefix_) + " HOME=" + Quoted(folder_), folder_ + "/stderr");
    EXPECT_EQ(got.status, 1) << got.output << got.errors;
    // Both states are null because a default such as "not disabled" would pass for a fact. The
    // add-in was asked for as well, but one failed read stops the whole set, so "changes" is
    // empty.
    EXPECT_NE(got.output.find("\"changed\":false,\"changes\":[],\"before\":null,\"after\":null,"
                              "\"failed\":[{\"step\":\"read_disable_animations\",\"error\":5,"),
              std::string::npos)
        << got.output;
    EXPECT_NE(got.output.find("You do not have permission to read the file " + prefix_ + "/user.reg"),
              std::string::npos)
        << got.output;
    EXPECT_NE(got.output.find("\"file\":\"" + prefix_ + "/user.reg\""), std::string::npos) << got.output;
    EXPECT_NE(got.errors.find("could not be read"), std::string::npos) << got.errors;
    EXPECT_TRUE(HiveMarks(prefix_) == before) << "a state that was not read was written";
    Checked(got.output);
}

// A prefix whose wineserver runs keeps its registry in the server: the
// command line goes through the same bridge as the dialog, and Wine's own
// tools see the change at once, before any save.
TEST_F(CommandLineProgram, LiveServerSeesTheChangeAtOnce)
{
    // Written before the server starts, so the server has the registration from the beginning.
    RegisterForTheUser();
    // -p keeps the server running with no client attached, so it is still there for the set and
    // for each query after it.
    ASSERT_EQ(Server("-p"), 0);
    const ProgramAnswer set = Run("set --json --detailed-exitcodes --disable-animations=yes --enable-addin");
    EXPECT_EQ(set.status, 3) << set.output << set.errors;
    EXPECT_NE(set.output.find(std::string("\"after\":") + kBothSet), std::string::npos) << set.output;
    const TestSupport::CommandResult animation =
        TestSupport::RunCommand(Env() + "wine reg query " + Quoted(TestSupport::kAnimationRegPath) +
                                " /v DisableAnimations");
    EXPECT_NE(animation.output.find("0x1"), std::string::npos) << animation.output;
    // /reg:32 asks for the 32-bit view of the registry, the one in which the machine-wide value is
    // expected. reg prints a DWORD in hexadecimal, hence 0x3.
    const TestSupport::CommandResult machine = TestSupport::RunCommand(
        Env() + "wine reg query " + Quoted(TestSupport::kAddInRegPath) + " /v LoadBehavior /reg:32");
    EXPECT_NE(machine.output.find("0x3"), std::string::npos) << machine.output;
    const TestSupport::CommandResult user =
        TestSupport::RunCommand(Env() + "wine reg query " + Quoted(TestSupport::kUserAddInRegPath));
    // reg query fails for a key that does not exist, so a status other than 0 is the proof of
    // removal.
    EXPECT_NE(user.status, 0) << "the per-user key is still there: " << user.output;
    // The second set has to read its state from the running server too; if it missed the first
    // change there, it would report 3 again.
    const ProgramAnswer again = Run("set --json --detailed-exitcodes --disable-animations=yes --enable-addin");
    EXPECT_EQ(again.status, 0) << again.output << again.errors;
    Checked(set.output + again.output);
}

// Without WINEPREFIX: the prefix that holds Office, each with --all-prefixes,
// one named with --prefix; several without a choice are refused.
TEST_F(CommandLineProgram, ChoosesThePrefixesThatHoldOffice)
{
    // A home of its own, so the search for prefixes does not depend on what the tester's home
    // holds.
    TestSupport::FakeHome home;
    const std::string first = home.OfficePrefix(".wine");
    const std::string second = home.OfficePrefix(".local/share/wineprefixes/office");
    const std::string without = home.Prefix(".local/share/wineprefixes/other");
    // WINEPREFIX would settle the choice before any search, and XDG folders set outside could lead
    // away from the made-up home, so all four are removed.
    const std::string environment = "-u WINEPREFIX -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME HOME=" +
                                    Quoted(home.home_);
    // Run cannot serve here, since it sets WINEPREFIX each time. The environment goes through env
    // because a plain assignment cannot remove a variable.
    const auto run = [&](const std::string& arguments) {
        return TestSupport::RunProgram("env " + environment + " " + Quoted(QUORVEX_PROGRAM) + " " + arguments, "",
                                       folder_ + "/stderr");
    };
    const std::string untouched = ReadWholeFile(without + "/user.reg");

    const ProgramAnswer several = run("get");
    // The choice is refused even for get, which would write nothing, and with the same status as a
    // usage error.
    EXPECT_EQ(several.status, 2);
    EXPECT_NE(several.errors.find("several Wine prefixes hold Microsoft Office"), std::string::npos)
        << several.errors;

    const ProgramAnswer all = run("set --all-prefixes --json --detailed-exitcodes --disable-animations=yes");
    EXPECT_EQ(all.status, 3) << all.errors;
    // The answers come in a fixed order, .wine before the prefix in wineprefixes, each object on a
    // line of its own.
    EXPECT_EQ(all.output.find("{\"prefix\":\"" + first + "\""), 0u) << all.output;
    EXPECT_NE(all.output.find("\n{\"prefix\":\"" + second + "\""), std::string::npos) << all.output;
    EXPECT_EQ(std::count(all.output.begin(), all.output.end(), '\n'), 2) << "one object a prefix";
    for (const std::string& prefix : {first, second}) {
        EXPECT_NE(ReadWholeFile(prefix + "/user.reg").find("\"DisableAnimations\"=dword:00000001"),
                  std::string::npos)
            << prefix;
    }
    EXPECT_EQ(ReadWholeFile(without + "/user.reg"), untouched) << "a prefix without Office was written";
    Checked(all.output);

    // A prefix named outright need not hold Office. The slash added at the end must be gone from
    // the path in the answer.
    const ProgramAnswer named = run("get --json --prefix " + Quoted(without + "/"));
    EXPECT_EQ(named.status, 0) << named.errors;
    EXPECT_EQ(named.output.find("{\"prefix\":\"" + without + "\""), 0u) << named.output;
}
