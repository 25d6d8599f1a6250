// COfficeSettings on fresh prefixes: what Load shows for each registry state,
// and what Apply writes, checked through a fresh Load and in the files.
#include "app/OfficeSettings.h"

#include "tests/support/OfficeKeys.h"
#include "tests/support/Outcomes.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TempPrefix.h"
#ifndef _WIN32
#include "tests/support/OrdinaryUser.h"
#endif
#include "utility/Registry.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using DravoPlatform::Utility::CBuffer;
using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CRegistry;

namespace {

using TestSupport::Describe;
using TestSupport::HasValue;
using TestSupport::kAddInKey;
using TestSupport::kAnimationKey;
using TestSupport::ReadDword;
using TestSupport::WriteDword;

// The fixture behind every test of the settings object here. The tests prepare the registry with
// WriteDword, raw registry calls or whole hive files, take a CSettingsState from Load, alter its
// fields as the dialog's user would, and hand it to Apply. Results are then judged three ways:
// through a fresh Load, through reads of single values, and, where the prefix has hive files of
// its own, in the text of user.reg and system.reg. In the helpers' calls root 4 is the current
// user and root 1 the machine.
class OfficeSettings : public TestSupport::TempPrefixTest {
protected:
    OfficeSettings()
    {
        // The settings' own keys, where the registry outlives the test.
        AlsoRemoved(HKEY_CURRENT_USER, kAnimationKey);
        // The add-in key is named under both roots, because the same key path holds the user's own
        // registration under one and the machine-wide one under the other.
        AlsoRemoved(HKEY_CURRENT_USER, kAddInKey);
        AlsoRemoved(HKEY_LOCAL_MACHINE, kAddInKey);
    }

    // Meant for tests in which all three reads succeed. Tests that expect a read to fail call Load
    // themselves and look at its outcome.
    CSettingsState Loaded();
};

CSettingsState OfficeSettings::Loaded()
{
    CSettingsState state;
    // An EXPECT and not an ASSERT, because ASSERT macros return without a value and so cannot
    // stand in a function that returns the state. The temporary COfficeSettings shows that nothing
    // has to be carried over from an earlier Load or Apply.
    EXPECT_EQ(Describe(COfficeSettings().Load(state)), "animation=ok peruser=ok machine=ok")
        << "every read found its value or its absence";
    return state;
}

// The state Load gives, with both boxes ticked by the user.
CSettingsState BothTicked()
{
    CSettingsState state;
    // The outcome is dropped on purpose of use: callers also run this with a rejected hive or a
    // relative prefix, where reads fail and the state must still come back for Apply.
    COfficeSettings().Load(state);
    state.m_bDisableAnimations = 1;
    // A greyed box cannot be ticked by a user. When the machine-wide value is 3 and there is no
    // per-user one, the box is greyed and Load has already set it to 1, so both boxes end up
    // ticked either way.
    if (state.m_bEnableAddInEnabled)
        state.m_bEnableAddIn = 1;
    return state;
}

} // namespace

// Failures are recorded here in the reverse of the step order, removal before animation, so the
// test can tell a lookup by step from a lookup by time of the call.
TEST(ApplyOutcome, FirstFailureFollowsTheOrderOfTheSteps)
{
    CApplyOutcome outcome;
    EXPECT_FALSE(outcome.IsFailure());
    // With nothing failed the answer is kSettingsStepCount, one value that is no step. Callers
    // have to compare with it, or ask IsFailure, before using the result as a step.
    EXPECT_EQ(outcome.GetFirstFailure(), kSettingsStepCount);
    outcome.Fail(kPerUserRemovalStep, 5);
    EXPECT_TRUE(outcome.IsFailure());
    EXPECT_EQ(outcome.GetFirstFailure(), kPerUserRemovalStep);
    outcome.Fail(kAnimationStep, 1015);
    EXPECT_EQ(outcome.GetFirstFailure(), kAnimationStep);
    // The machine-wide step was not passed to Fail, so it reads as ok next to the two error
    // numbers.
    EXPECT_EQ(Describe(outcome), "animation=1015 machine=ok removal=5");
}

TEST_F(OfficeSettings, SavedStatesReportNoFailure)
{
    struct Row {
        const char* what;
        bool machineWide3;
        bool perUser;
        // Three digits joined by spaces. "1 0 0" is a ticked box that is greyed, with the
        // administrator note hidden: the state in which the add-in needs nothing more.
        const char* expected; // what Load shows afterwards: check, enabled, note
    };
    const Row rows[] = {
        {"empty registry", false, false, "1 0 0"},
        {"per-user registration only: registered for all, then removed", false, true, "1 0 0"},
        {"registered for all and per user: the per-user key goes", true, true, "1 0 0"},
        {"registered for all: nothing to do for the add-in", true, false, "1 0 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Rows must start apart from each other. The first row leaves 3 in the machine-wide value,
        // and with that still there the second row would no longer be a per-user registration
        // alone.
        const RowPrefix fresh(*this);
        if (row.machineWide3)
            WriteDword(1, kAddInKey, TEXT("LoadBehavior"), 3);
        if (row.perUser)
            WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 3);
        // BothTicked runs first, as the argument, so the state handed to Apply reflects what this
        // row has just written.
        const CApplyOutcome outcome = COfficeSettings().Apply(BothTicked());
        EXPECT_FALSE(outcome.IsFailure()) << Describe(outcome);
        // A step with nothing to do also reads ok: the first and last rows have no per-user
        // registration to remove, and still expect removal=ok.
        EXPECT_EQ(Describe(outcome), "animation=ok machine=ok removal=ok");
        const CSettingsState after = Loaded();
        EXPECT_EQ(after.m_bDisableAnimations, 1);
        const std::string shown = std::to_string(after.m_bEnableAddIn) + " " +
                                  std::to_string(after.m_bEnableAddInEnabled) + " " +
                                  std::to_string(after.m_bAdminNoteVisible);
        EXPECT_EQ(shown, row.expected);
        // Holds for the rows that never had a per-user value as well as for those where Apply had
        // to remove one.
        EXPECT_FALSE(HasValue(4, kAddInKey, TEXT("LoadBehavior")));
    }
}

TEST_F(OfficeSettings, EmptyRegistryShowsEverythingOpenWithTheNote)
{
    const CSettingsState state = Loaded();
    EXPECT_EQ(state.m_bDisableAnimations, 0);
    EXPECT_EQ(state.m_bEnableAddIn, 0);
    EXPECT_TRUE(state.m_bEnableAddInEnabled);
    EXPECT_TRUE(state.m_bAdminNoteVisible);
    // The hive files can be looked at only where the test has a prefix of its own with no server.
    // Elsewhere the checks on the state above have to do.
    if (HiveFilesVisible()) {
        EXPECT_FALSE(FileExists("system.reg")) << "Load writes nothing";
    }
    if (HiveFilesVisible()) {
        EXPECT_FALSE(FileExists("user.reg"));
    }
}

// The box is ticked and greyed for one combination only: 3 for the machine and no per-user value.
// The note depends on the machine-wide value alone. With both present the box is open and
// unticked, since the per-user key is still to be removed, but the note is hidden because the
// machine needs no write.
TEST_F(OfficeSettings, LoadFollowsTheFourRowTable)
{
    struct Row {
        const char* what;
        bool perUser;
        bool machineWide3;
        int check;
        bool enabled;
        bool note;
    };
    const Row rows[] = {
        {"all users, no per-user", false, true, 1, false, false},
        {"all users and per-user", true, true, 0, true, false},
        {"neither", false, false, 0, true, true},
        {"per-user only", true, false, 0, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const RowPrefix fresh(*this);
        // The per-user value is 2 here, 3 or 0 in other tests. Its presence is what makes the
        // registration count, whatever number it holds.
        if (row.perUser)
            WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 2);
        if (row.machineWide3)
            WriteDword(1, kAddInKey, TEXT("LoadBehavior"), 3);
        const CSettingsState state = Loaded();
        EXPECT_EQ(state.m_bEnableAddIn, row.check);
        EXPECT_EQ(state.m_bEnableAddInEnabled, row.enabled);
        EXPECT_EQ(state.m_bAdminNoteVisible, row.note);
    }
}

TEST_F(OfficeSettings, DisableAnimationsReadsAsADwordOnly)
{
    struct Row {
        const char* what;
        DWORD type;
        // The bytes as stored, lowest first. The binary row has the very bytes of the row for
        // dword 1, so nothing but the type can make Load treat the two differently.
        std::vector<BYTE> data;
        int expected;
    };
    // The box is ticked for 1 and 2, but not for 0xFFFFFFFF, so a plain test for non-zero would
    // break that row. Values of another type count as unticked, and Loaded still expects their
    // read to be reported as ok.
    const Row rows[] = {
        {"dword 2", REG_DWORD, {2, 0, 0, 0}, 1},
        {"dword 1", REG_DWORD, {1, 0, 0, 0}, 1},
        {"dword 0", REG_DWORD, {0, 0, 0, 0}, 0},
        {"dword 0xFFFFFFFF", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {"text", REG_SZ, {'1', 0, 0, 0}, 0},
        {"binary", REG_BINARY, {1, 0, 0, 0}, 0},
        {"qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const RowPrefix fresh(*this);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kAnimationKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  0);
        // The raw call is used because WriteDword has no parameter for the type. The size comes
        // from the row, four bytes for most rows and eight for the qword.
        ASSERT_EQ(RegSetValueExW(key, TEXT("DisableAnimations"), 0, row.type, row.data.data(),
                                 DWORD(row.data.size())),
                  0);
        RegCloseKey(key);
        EXPECT_EQ(Loaded().m_bDisableAnimations, row.expected);
    }
}

// Apply writes the animation value even when the box was not changed. The start value 2 makes this
// visible: Load shows it as ticked, and saving the untouched state turns it into 1.
TEST_F(OfficeSettings, OkWritesTheAnimationValueEveryTime)
{
    WriteDword(4, kAnimationKey, TEXT("DisableAnimations"), 2);
    CSettingsState state = Loaded();
    ASSERT_EQ(state.m_bDisableAnimations, 1);
    COfficeSettings().Apply(state);
    EXPECT_EQ(ReadDword(4, kAnimationKey, TEXT("DisableAnimations")), 1u) << "2 is written back as 1";

    // The state is used again with its add-in box still at 0, as Load found no registration. Apply
    // therefore has one value to write, and system.reg must not come into being.
    state.m_bDisableAnimations = 0;
    COfficeSettings().Apply(state);
    EXPECT_EQ(ReadDword(4, kAnimationKey, TEXT("DisableAnimations")), 0u);
    if (HiveFilesVisible()) {
        // A dword is written in the hive as eight hexadecimal digits, so 0 has to appear as
        // 00000000.
        EXPECT_NE(ReadFile("user.reg").find("\"DisableAnimations\"=dword:00000000"), std::string::npos);
    }
    if (HiveFilesVisible()) {
        EXPECT_FALSE(FileExists("system.reg")) << "an unchecked add-in box touches nothing else";
    }
}

// Starts from an empty registry, so the change in what Load shows comes from Apply: the box goes
// from open to ticked and greyed, and the note disappears.
TEST_F(OfficeSettings, EnablingForAllUsersWritesTheMachineValueInThe32BitView)
{
    CSettingsState state = Loaded();
    state.m_bEnableAddIn = 1;
    COfficeSettings().Apply(state);

    const CSettingsState after = Loaded();
    EXPECT_EQ(after.m_bEnableAddIn, 1);
    EXPECT_FALSE(after.m_bEnableAddInEnabled);
    EXPECT_FALSE(after.m_bAdminNoteVisible);
    // A 32-bit program's default view: Software\Wow6432Node of the native one.
    HKEY native = nullptr;
    // KEY_WOW64_64KEY asks for the native view and the key name spells out the Wow6432Node path.
    // Opening kAddInKey in the default view would find the value too, but would not prove where it
    // is stored.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TestSupport::kWow64AddInKey, 0, KEY_READ | KEY_WOW64_64KEY, &native),
              0);
    // The query reads size as the room available and writes back the bytes used, so it must be set
    // before the call. The value starts at 0 so that a failed read cannot pass for 3.
    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(native, TEXT("LoadBehavior"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(value, 3u);
    RegCloseKey(native);
    if (HiveFilesVisible()) {
        const std::string system = ReadFile("system.reg");
        // A reverse search limited to position 0 succeeds only if the text begins with the header
        // line.
        EXPECT_EQ(system.rfind("WINE REGISTRY Version 2\n", 0), 0u);
        EXPECT_NE(system.find("#arch=win64"), std::string::npos);
        EXPECT_NE(system.find(TestSupport::Wow64AddInSection()), std::string::npos)
            << system;
        EXPECT_NE(system.find("\"LoadBehavior\"=dword:00000003"), std::string::npos);
    }
}

// Both registrations exist, so ticking the box leaves Apply a single thing to do for the add-in:
// remove the user's key. The key is given a nested subkey because RegDeleteKey refuses a key that
// still has children, and the removal has to get past that.
TEST_F(OfficeSettings, PerUserRegistrationIsRemovedWithItsSubkeys)
{
    WriteDword(1, kAddInKey, TEXT("LoadBehavior"), 3);
    WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 0);
    {
        // The inner block ends the life of this object before Load and Apply run on the same key.
        CRegistry deep(4, CCharacters(kAddInKey), 0);
        // Success is code 1 with this class, unlike the registry functions used elsewhere in these
        // tests, which return 0.
        ASSERT_EQ(deep.Set(CCharacters(TEXT("Sub\\Deeper")), CCharacters(TEXT("x")), DWORD(1))
                      .GetCode(),
                  1);
    }
    // Taken after the setup writes and before Apply, so that the later comparison covers Apply
    // alone.
    const std::string systemBefore = ReadFile("system.reg");
    CSettingsState state = Loaded();
    ASSERT_EQ(state.m_bEnableAddIn, 0);
    ASSERT_TRUE(state.m_bEnableAddInEnabled);
    ASSERT_FALSE(state.m_bAdminNoteVisible);
    state.m_bEnableAddIn = 1;
    COfficeSettings().Apply(state);

    EXPECT_FALSE(HasValue(4, kAddInKey, TEXT("LoadBehavior")));
    HKEY key = nullptr;
    // Error 2 is ERROR_FILE_NOT_FOUND: the key itself must be gone. A removal of LoadBehavior
    // alone would satisfy the check above but leave the key and its subkeys behind.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kAddInKey, 0, KEY_READ, &key), 2);
    if (HiveFilesVisible()) {
        EXPECT_EQ(ReadFile("system.reg"), systemBefore) << "nothing written for the machine";
    }
    EXPECT_EQ(Loaded().m_bEnableAddIn, 1);
}

namespace {

// ERROR_DISK_FULL is 112, the number the first row expects in removal=112. Apply has to pass the
// check's own error through as the reason.
DWORD SaveWouldFail()
{
    return ERROR_DISK_FULL;
}

DWORD SaveWillSucceed()
{
    return ERROR_SUCCESS;
}

} // namespace

// The per-user registration goes only once the machine's hive is sure to be
// on disk first: a save check that says no keeps it, with its reason, while
// the machine-wide value is still written.
TEST_F(OfficeSettings, PerUserRegistrationStaysWhenTheMachineHiveMayNotBeSavedFirst)
{
    struct Row {
        const char* what;
        // Apply takes the check as a plain function pointer. Null means that no check is asked
        // for, and the removal then goes ahead as it does after ERROR_SUCCESS.
        DWORD (*check)();
        const char* outcome;
        bool registrationKept;
    };
    const Row rows[] = {
        {"the save cannot succeed", SaveWouldFail, "animation=ok machine=ok removal=112", true},
        {"the save can succeed", SaveWillSucceed, "animation=ok machine=ok removal=ok", false},
        {"no check", nullptr, "animation=ok machine=ok removal=ok", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const RowPrefix fresh(*this);
        WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 3);
        CSettingsState state = Loaded();
        ASSERT_TRUE(state.m_bAdminNoteVisible);
        state.m_bEnableAddIn = 1;
        // The refused row still expects machine=ok. The check holds back the removal alone, so the
        // user keeps a working registration whether or not the machine's hive reaches the disk.
        EXPECT_EQ(Describe(COfficeSettings().Apply(state, row.check)), row.outcome);
        EXPECT_EQ(HasValue(4, kAddInKey, TEXT("LoadBehavior")), row.registrationKept);
        EXPECT_EQ(ReadDword(1, kAddInKey, TEXT("LoadBehavior")), 3u);
    }
}

// A machine-wide value counts as enabled for all users when it is 3. With 2 the note is shown as
// if nothing were there, and Apply replaces the number.
TEST_F(OfficeSettings, MachineValueOtherThan3IsOverwritten)
{
    WriteDword(1, kAddInKey, TEXT("LoadBehavior"), 2);
    CSettingsState state = Loaded();
    EXPECT_TRUE(state.m_bAdminNoteVisible);
    state.m_bEnableAddIn = 1;
    COfficeSettings().Apply(state);
    EXPECT_EQ(ReadDword(1, kAddInKey, TEXT("LoadBehavior")), 3u);
}

// A per-user registration is recognised by LoadBehavior and not by the key. This key holds another
// value alone, so Apply must not remove it even though the box is ticked.
TEST_F(OfficeSettings, PerUserKeyWithoutLoadBehaviorIsKept)
{
    WriteDword(4, kAddInKey, TEXT("Other"), 7);
    CSettingsState state = Loaded();
    EXPECT_TRUE(state.m_bAdminNoteVisible);
    state.m_bEnableAddIn = 1;
    COfficeSettings().Apply(state);
    EXPECT_EQ(ReadDword(4, kAddInKey, TEXT("Other")), 7u);
}

TEST_F(OfficeSettings, NothingEnabledWritesNothing)
{
    // The state is built by hand, as Load on an empty registry leaves the animation box enabled.
    // With that box disabled and the add-in box unticked, Apply has no step left, and neither hive
    // file may appear.
    CSettingsState state;
    state.m_bDisableAnimationsEnabled = false;
    state.m_bEnableAddIn = 0;
    COfficeSettings().Apply(state);
    if (HiveFilesVisible()) {
        EXPECT_FALSE(FileExists("user.reg"));
    }
    if (HiveFilesVisible()) {
        EXPECT_FALSE(FileExists("system.reg"));
    }
}

#ifndef _WIN32
using TestSupport::RunAsOrdinaryUser;

// The user's own setting has to be saved although the machine-wide write cannot succeed, and the
// next Load must show the add-in box open again with its note.
TEST_F(OfficeSettings, OrdinaryUserWithReadOnlyMachineHive)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the prefix to another user";
    if (!HiveFilesVisible())
        GTEST_SKIP() << "needs a prefix of its own, with no server";
    // The machine hive as an administrator left it: root's, read-only.
    const std::string machine = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n"
                                "#arch=win64\n\n[Software\\\\Kept] 1700000000\n#time=1d9f0c1a2b3c4d5\n"
                                "\"v\"=dword:00000007\n";
    WriteFile("system.reg", machine);
    ASSERT_EQ(chmod((prefix_ + "/system.reg").c_str(), 0444), 0);
    // The folder goes to the user, who needs it to create user.reg. This also means the user may
    // replace files in it, since renaming over a file asks for rights to the folder and not to the
    // file. The read-only mode must be respected nonetheless.
    ASSERT_EQ(chown(prefix_.c_str(), 65534, 65534), 0);

    // The body reports by number: 77 for a prefix out of reach, 10 for a wrong first Load, 11 for
    // an animation value that was not saved, 12 for an add-in box that does not show the failed
    // write, 0 for success.
    const int status = RunAsOrdinaryUser([this] {
        // Write permission lets the user create files in the folder, and execute permission lets
        // them reach anything below it. Without both, the rest would measure the temporary
        // folder's rights.
        if (access(prefix_.c_str(), W_OK | X_OK) != 0)
            return 77;
        CSettingsState state;
        COfficeSettings().Load(state);
        if (!state.m_bAdminNoteVisible || !state.m_bEnableAddInEnabled)
            return 10;
        state.m_bDisableAnimations = 1;
        state.m_bEnableAddIn = 1;
        COfficeSettings().Apply(state);
        CSettingsState again;
        COfficeSettings().Load(again);
        if (again.m_bDisableAnimations != 1)
            return 11;
        if (again.m_bEnableAddIn != 0 || !again.m_bEnableAddInEnabled || !again.m_bAdminNoteVisible)
            return 12; // the note shows again
        return 0;
    });
    if (status == 77)
        GTEST_SKIP() << "the temporary folder is not reachable by an ordinary user";
    EXPECT_EQ(status, 0);
    if (HiveFilesVisible()) {
        EXPECT_EQ(ReadFile("system.reg"), machine) << "the machine hive is untouched";
    }
    struct stat st;
    // There was no user.reg before the user ran, so its existence alone shows that the animation
    // step went through.
    ASSERT_EQ(stat((prefix_ + "/user.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "the user's own hive is written by the user";
    if (HiveFilesVisible()) {
        EXPECT_NE(ReadFile("user.reg").find("\"DisableAnimations\"=dword:00000001"), std::string::npos);
    }
}

// The text the body made as the ordinary user ("unreachable" when that user
// cannot reach the prefix).
std::string TextAsNobody(const std::string& prefix, const std::function<std::string()>& body)
{
    // The check runs inside the user's call, because root would pass it in any case. The body is
    // not called when the folder is out of reach.
    return TestSupport::TextAsOrdinaryUser(
        [&] { return access(prefix.c_str(), W_OK | X_OK) == 0 ? body() : std::string("unreachable"); });
}

// One hive at a time is given a header of version 3, where these files otherwise begin with
// version 2. The step on that hive fails with 1015, ERROR_REGISTRY_CORRUPT, and the step on the
// other hive still has to run.
TEST_F(OfficeSettings, HiveWineWouldRejectFailsItsStepAndKeepsTheRegistration)
{
    if (!HiveFilesVisible())
        GTEST_SKIP() << "needs a prefix of its own, with no server";
    const std::string rejected = "WINE REGISTRY Version 3\n";
    struct Row {
        const char* file;
        const char* expected;
    };
    const Row rows[] = {
        {"user.reg", "animation=1015 machine=ok removal=ok"},
        {"system.reg", "animation=ok machine=1015 removal=ok"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const RowPrefix fresh(*this);
        const bool machineRejected = std::string(row.file) == "system.reg";
        // The registration must be written before the hive is replaced below. The user.reg row
        // goes without one, since that file is about to be overwritten as a whole.
        if (machineRejected)
            WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 3);
        WriteFile(row.file, rejected);
        const CSettingsState state = BothTicked();
        // In both rows no machine-wide 3 can be read, either because the hive is rejected or
        // because nothing was written to it.
        ASSERT_TRUE(state.m_bAdminNoteVisible);
        // In the system.reg row removal=ok does not mean that anything was removed. The
        // machine-wide value could not be set, so the removal is not attempted and has no error to
        // report.
        EXPECT_EQ(Describe(COfficeSettings().Apply(state)), row.expected);
        EXPECT_EQ(ReadFile(row.file), rejected) << "never overwritten";
        if (machineRejected) {
            EXPECT_TRUE(HasValue(4, kAddInKey, TEXT("LoadBehavior"))) << "the user's registration stays";
            EXPECT_EQ(ReadDword(4, kAnimationKey, TEXT("DisableAnimations")), 1u) << "the other step still ran";
        } else {
            EXPECT_EQ(ReadDword(1, kAddInKey, TEXT("LoadBehavior")), 3u) << "the other step still ran";
        }
    }
}

// What body gives with WINEPREFIX a relative path, to a folder below the
// test's prefix.
std::string WithRelativePrefix(const std::function<std::string()>& body)
{
    char previous[4096];
    const char* prefix = std::getenv("WINEPREFIX");
    // The working directory is noted before it is changed. The texts returned on failure resemble
    // no outcome, so a caller's comparison fails visibly.
    if (!prefix || !getcwd(previous, sizeof previous) || chdir(prefix) != 0)
        return "no relative prefix";
    // A copy is needed: the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    const std::string saved = prefix;
    setenv("WINEPREFIX", "relative-prefix", 1);
    const std::string text = body();
    // The variable and the directory are both put back before the text is returned, as the checks
    // after the call look in the test's own prefix again.
    setenv("WINEPREFIX", saved.c_str(), 1);
    return chdir(previous) == 0 ? text : "no way back";
}

// Wine refuses a relative WINEPREFIX; writes there would reach no Wine
// program, so every step fails with 161 and nothing is made.
TEST_F(OfficeSettings, RelativePrefixFailsEveryStepAndMakesNothing)
{
    if (!HiveFilesVisible())
        GTEST_SKIP() << "the registry is the system's, not a prefix's";
    const std::string outcome = WithRelativePrefix([] { return Describe(COfficeSettings().Apply(BothTicked())); });
    // The comparison stops before the removal part, so what that step reports is left open here.
    EXPECT_EQ(outcome.substr(0, outcome.find(" removal")), "animation=161 machine=161");
    // The helper had moved into the prefix, so a folder made for the relative path would lie
    // directly below it.
    EXPECT_FALSE(FileExists("relative-prefix")) << "a prefix Wine never uses was made";
}

// A read that fails is not "nothing there": Load names each read that
// failed with its error, while the values it could read are found as ever.
TEST_F(OfficeSettings, ReadsThatFailAreToldApartFromValuesNotThere)
{
    if (!HiveFilesVisible())
        GTEST_SKIP() << "the registry is the system's, not a prefix's";
    CSettingsState state;
    // The state is captured by reference and used again for the second Load, which must therefore
    // set the fields itself and not rely on a new object.
    const std::string relative = WithRelativePrefix([&state] { return Describe(COfficeSettings().Load(state)); });
    EXPECT_EQ(relative, "animation=161 peruser=161 machine=161");

    // The machine-wide value is read first by Exist, then by Get: both
    // count, and a present value read well is no failure.
    WriteDword(1, kAddInKey, TEXT("LoadBehavior"), 3);
    WriteDword(4, kAnimationKey, TEXT("DisableAnimations"), 1);
    EXPECT_EQ(Describe(COfficeSettings().Load(state)), "animation=ok peruser=ok machine=ok");
    EXPECT_EQ(state.m_bDisableAnimations, 1);
    EXPECT_EQ(state.m_bEnableAddIn, 1);
}


// The prefix handed to the ordinary user; the named files stay root's and
// read-only, as an administrator would leave them.
class OfficeSettingsAsUser : public OfficeSettings {
protected:
    // The base is set up first because its prefix is needed afterwards. A skip raised in SetUp
    // keeps the test body from running, so the tests below need no check for root of their own.
    void SetUp() override
    {
        OfficeSettings::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to give the prefix to another user";
    }
    // Call this after root has written the hives. Both files go to the user first, then the named
    // ones return to root with mode 0444. A named file must already exist, or its chown fails. The
    // ASSERTs leave this helper only; the calling test goes on.
    void GiveToUser(std::initializer_list<const char*> rootsFiles)
    {
        // Root's writes named a server base of root's; the user's writes make their own.
        TestSupport::RemoveServerFolders(prefix_);
        ::unlink((prefix_ + "/wineserver").c_str());
        ASSERT_EQ(chown(prefix_.c_str(), 65534, 65534), 0);
        for (const char* file : {"user.reg", "system.reg"}) {
            const std::string path = prefix_ + "/" + file;
            // Missing hives are passed over, since a test may have written one of the two, or
            // neither.
            if (access(path.c_str(), F_OK) == 0) {
                ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            }
        }
        for (const char* file : rootsFiles) {
            const std::string path = prefix_ + "/" + file;
            ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
            ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        }
    }
    std::string ApplyAsUser(const std::function<CSettingsState()>& makeState)
    {
        // The state is also made as the ordinary user, so a makeState such as BothTicked sees what
        // that user is able to read and not what root would.
        const std::string text = TextAsNobody(prefix_, [&] { return Describe(COfficeSettings().Apply(makeState())); });
        if (text == "unreachable")
            ADD_FAILURE() << "the temporary folder is not reachable by an ordinary user";
        return text;
    }
};

TEST_F(OfficeSettingsAsUser, RegistrationIsKeptWhenTheMachineHiveIsNotWritable)
{
    // An unrelated value, written so that system.reg exists and can be handed back to root.
    WriteDword(1, TEST_KEY("Kept"), TEXT("v"), 7);
    WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 3);
    GiveToUser({"system.reg"});
    const std::string systemBefore = ReadFile("system.reg");
    // Error 5 is ERROR_ACCESS_DENIED. As the machine-wide value is not 3 after the failed write,
    // the registration must stay, and removal=ok again means that the step had nothing to report.
    EXPECT_EQ(ApplyAsUser(BothTicked), "animation=ok machine=5 removal=ok");
    EXPECT_TRUE(HasValue(4, kAddInKey, TEXT("LoadBehavior"))) << "the user's registration stays";
    EXPECT_EQ(ReadDword(4, kAnimationKey, TEXT("DisableAnimations")), 1u);
    EXPECT_EQ(ReadFile("system.reg"), systemBefore);
}

TEST_F(OfficeSettingsAsUser, MachineValueAlreadyThereStillLetsTheRegistrationGo)
{
    // Another administrator enabled it for all users after the dialog opened:
    // the write fails, but the machine-wide value holds 3.
    WriteDword(1, kAddInKey, TEXT("LoadBehavior"), 3);
    WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 3);
    GiveToUser({"system.reg"});
    // The state is made by hand because a fresh Load would already see the 3, hide the note and
    // lead to no machine-wide write. With the note marked visible, Apply tries the write and gets
    // 5.
    EXPECT_EQ(ApplyAsUser([] {
                  CSettingsState opened;
                  opened.m_bDisableAnimations = 1;
                  opened.m_bEnableAddIn = 1;
                  opened.m_bAdminNoteVisible = true;
                  return opened;
              }),
              "animation=ok machine=5 removal=ok");
    // What decides the removal is the value the machine holds, not the success of the write.
    EXPECT_FALSE(HasValue(4, kAddInKey, TEXT("LoadBehavior")));
    EXPECT_EQ(ReadDword(1, kAddInKey, TEXT("LoadBehavior")), 3u);
}

TEST_F(OfficeSettingsAsUser, UnreadableUserHiveFailsItsReadsAndNotTheMachines)
{
    WriteDword(4, kAnimationKey, TEXT("DisableAnimations"), 1);
    WriteDword(1, kAddInKey, TEXT("LoadBehavior"), 3);
    // No file is named, so both hives become the user's. The next two lines then take user.reg
    // back with mode 0600, which denies reading as well, unlike the 0444 of GiveToUser.
    GiveToUser({});
    ASSERT_EQ(chown((prefix_ + "/user.reg").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod((prefix_ + "/user.reg").c_str(), 0600), 0);
    const std::string text = TextAsNobody(prefix_, [] {
        CSettingsState state;
        return Describe(COfficeSettings().Load(state));
    });
    // The two reads from user.reg fail and the one from system.reg does not, so the failure of one
    // hive must not be spread over the others.
    EXPECT_EQ(text, "animation=5 peruser=5 machine=ok");
}

TEST_F(OfficeSettingsAsUser, ReadOnlyUserHiveFailsTheAnimationAndTheRemoval)
{
    WriteDword(1, kAddInKey, TEXT("LoadBehavior"), 3);
    WriteDword(4, kAddInKey, TEXT("LoadBehavior"), 3);
    GiveToUser({"user.reg"});
    const std::string userBefore = ReadFile("user.reg");
    const std::string systemBefore = ReadFile("system.reg");
    // The machine-wide value already holds 3, so that step has nothing to write and reads ok.
    // Animation and removal both need user.reg and both get 5.
    EXPECT_EQ(ApplyAsUser(BothTicked), "animation=5 machine=ok removal=5");
    EXPECT_EQ(ReadFile("user.reg"), userBefore);
    EXPECT_EQ(ReadFile("system.reg"), systemBefore) << "the note was hidden: nothing for the machine";
}
#endif
