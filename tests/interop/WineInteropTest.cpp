// What this project writes, Wine reads, and the other way round: each test
// works on its own copy of one prefix made by wineboot for the whole run
// (tools/make-wine-prefix.sh; its folder comes in QUORVEX_WINE_TEMPLATE).
#include "app/OfficeSettings.h"
#include "platform/Win32.h"
#include "platform/posix/registry/RegistryFile.h"
#include "tests/support/Command.h"
#include "tests/support/Files.h"
#include "tests/support/OfficeKeys.h"
#include "tests/support/WinePrefix.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>

using posix_registry::Hive;
using posix_registry::HiveKind;
using posix_registry::RegKey;
using TestSupport::kAddInRegPath;
using TestSupport::kAnimationRegPath;
using TestSupport::Quoted;
using TestSupport::Shell;

namespace {

// Every key of a hive file by path, with its values by name: (type, data).
using Values = std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>>;
using Keys = std::map<std::u16string, Values>;

// Walks the key tree depth first into a flat map. The root gets the empty path, so a subkey
// software with a child wine ends up as \software\wine. Paths and value names are the folded ones,
// so two snapshots can be matched by plain map lookup.
void Flatten(const RegKey& key, const std::u16string& path, Keys& out)
{
    // Indexing makes the entry even for a key without values, so the loss of an empty key still
    // shows in a comparison.
    Values& values = out[path];
    for (const auto& value : key.Values())
        values[value.folded] = {value.type, value.data};
    for (const auto& child : key.subkeys)
        Flatten(*child, path + u"\\" + child->folded, out);
}

// A function that returns a value can't use ASSERT, so a hive that doesn't parse is recorded as a
// failure and the caller goes on with whatever was read.
Keys KeysOf(const std::string& file, HiveKind kind)
{
    Hive hive(kind);
    EXPECT_TRUE(hive.Parse(TestSupport::ReadWholeFile(file))) << file;
    Keys keys;
    Flatten(hive.Root(), u"", keys);
    return keys;
}

// Cuts each UTF-16 unit down to one char, so only ASCII comes through intact. That is enough for
// failure messages, and the comparisons use the full strings.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

class WineInterop : public TestSupport::WinePrefixTest {
protected:
    // Runs a Wine program without a display; its output, and its exit code
    // in code.
    static std::string Wine(const std::string& arguments, int* code = nullptr, const std::string& prefix = "")
    {
        // With no prefix given, WINEPREFIX is left as the environment has it; a given one points
        // Wine at another copy. Wine's diagnostics on stderr are dropped because callers compare
        // the output text.
        const TestSupport::CommandResult run = TestSupport::RunCommand(
            "env -u DISPLAY -u WAYLAND_DISPLAY " + (prefix.empty() ? std::string() : "WINEPREFIX=" + Quoted(prefix) + " ") +
                "wine " + arguments + " 2>/dev/null",
            false);
        if (code)
            *code = run.status;
        return run.output;
    }

    // Wine keeps the registry in its server and writes the files when the
    // server ends; until then our layer must not write them either.
    static void StopServer(const std::string& prefix = "")
    {
        const std::string env = prefix.empty() ? std::string() : "WINEPREFIX=" + Quoted(prefix) + " ";
        // The assignment is repeated because a shell applies it to one command only. -k just asks
        // the server to end; -w then waits until it has, so the hive files can be read once this
        // returns.
        Shell(env + "wineserver -k >/dev/null 2>&1; " + env + "wineserver -w >/dev/null 2>&1");
    }

    // "    name    TYPE    data" of `wine reg query`, or "" when absent.
    static std::string QueryLine(const std::string& key, const std::string& name, const std::string& view = "")
    {
        // The view, such as " /reg:32", carries its own leading space and is appended unquoted as
        // a separate argument.
        const std::string output = Wine("reg query " + Quoted(key) + " /v " + Quoted(name) + view);
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            // getline cuts at the line feed only, and a carriage return left at the end would make
            // the comparisons with exact text fail.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The four spaces after the name keep "text" from matching a longer name that begins
            // with it. For the value dword the result is "dword    REG_DWORD    0xffffffff",
            // without the indentation.
            if (line.rfind("    " + name + "    ", 0) == 0)
                return line.substr(4);
        }
        return "";
    }

    // /f overwrites an existing value without asking. The ASSERT leaves only this helper, so the
    // calling test goes on after a failure.
    void WineAdd(const std::string& key, const std::string& name, const std::string& type,
                 const std::string& data, const std::string& view = "")
    {
        int code = -1;
        Wine("reg add " + Quoted(key) + " /v " + Quoted(name) + " /t " + type + " /d " + Quoted(data) + " /f" + view,
             &code);
        ASSERT_EQ(code, 0) << "wine reg add " << key << " " << name;
    }
};

} // namespace

// All writes come before the first query, because a query starts a wineserver, which from then on
// holds the registry.
TEST_F(WineInterop, WineReadsWhatWeWrite)
{
    CSettingsState state;
    // Loading first fills the whole state, so that Apply is given the prefix's own settings with
    // just two of them changed.
    COfficeSettings().Load(state);
    state.m_bDisableAnimations = 1;
    state.m_bEnableAddIn = 1;
    COfficeSettings().Apply(state);

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, TEXT("Software\\QuorvexInterop"), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    auto set = [&](LPCWSTR name, DWORD type, const void* data, DWORD size) {
        EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), 0);
    };
    const DWORD allOnes = 0xFFFFFFFF;
    const BYTE binary[] = {0x01, 0x02, 0xFF};
    const char16_t text[] = u"plain \"quoted\" back\\slash";
    const char16_t expandable[] = u"%SystemRoot%\\x";
    // The literal adds its own terminator to the one written out, so sizeof covers the two zeros
    // that end a REG_MULTI_SZ: nine units, 18 bytes. The single strings likewise include their
    // terminator.
    const char16_t multi[] = u"one\0two\0";
    set(TEXT("dword"), REG_DWORD, &allOnes, 4);
    set(TEXT("binary"), REG_BINARY, binary, sizeof binary);
    set(TEXT("text"), REG_SZ, text, sizeof text);
    set(TEXT("expand"), REG_EXPAND_SZ, expandable, sizeof expandable);
    set(TEXT("multi"), REG_MULTI_SZ, multi, sizeof multi);
    RegCloseKey(key);

    const std::string ours = "HKCU\\Software\\QuorvexInterop";
    EXPECT_EQ(QueryLine(kAnimationRegPath, "DisableAnimations"), "DisableAnimations    REG_DWORD    0x1");
    EXPECT_EQ(QueryLine(kAddInRegPath, "LoadBehavior", " /reg:32"), "LoadBehavior    REG_DWORD    0x3")
        << "the add-in key is in the 32-bit view";
    EXPECT_EQ(QueryLine(kAddInRegPath, "LoadBehavior", " /reg:64"), "") << "and not in the 64-bit one";
    EXPECT_EQ(QueryLine(ours, "dword"), "dword    REG_DWORD    0xffffffff");
    EXPECT_EQ(QueryLine(ours, "binary"), "binary    REG_BINARY    0102FF");
    EXPECT_EQ(QueryLine(ours, "text"), "text    REG_SZ    plain \"quoted\" back\\slash");
    EXPECT_EQ(QueryLine(ours, "expand"), "expand    REG_EXPAND_SZ    %SystemRoot%\\x");
    EXPECT_EQ(QueryLine(ours, "multi"), "multi    REG_MULTI_SZ    one\\0two");
}

TEST_F(WineInterop, LoadReadsWhatWineWrites)
{
    struct Row {
        const char* type;
        const char* data;
        int checked;
    };
    // Any type but REG_DWORD reads as unticked: the REG_BINARY row holds the same four bytes as a
    // DWORD of 1 and still gives 0. Among DWORDs, 2 counts as ticked, 0xFFFFFFFF does not.
    const Row rows[] = {
        {"REG_DWORD", "2", 1},          {"REG_DWORD", "0xFFFFFFFF", 0}, {"REG_DWORD", "0", 0},
        {"REG_SZ", "1", 0},             {"REG_BINARY", "01000000", 0},  {"REG_EXPAND_SZ", "1", 0},
    };
    // Set once for all rows, which change only the animation value.
    WineAdd(kAddInRegPath, "LoadBehavior", "REG_DWORD", "3", " /reg:32");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + row.data);
        WineAdd(kAnimationRegPath, "DisableAnimations", row.type, row.data);
        StopServer();
        CSettingsState state;
        COfficeSettings().Load(state);
        EXPECT_EQ(state.m_bDisableAnimations, row.checked);
        EXPECT_EQ(state.m_bEnableAddIn, 1) << "machine-wide 3 and no per-user key";
        EXPECT_FALSE(state.m_bEnableAddInEnabled);
        EXPECT_FALSE(state.m_bAdminNoteVisible);
    }
    // A per-user registration, as wine reg add makes it, unlocks the box.
    WineAdd(TestSupport::kUserAddInRegPath, "LoadBehavior", "REG_DWORD", "2");
    StopServer();
    CSettingsState state;
    COfficeSettings().Load(state);
    // The per-user 2 wins over the machine-wide 3, which is still in place.
    EXPECT_EQ(state.m_bEnableAddIn, 0);
    EXPECT_TRUE(state.m_bEnableAddInEnabled);
    EXPECT_FALSE(state.m_bAdminNoteVisible);
}

// Wine rewrites a few keys of its own at every start (device classes,
// network cards): what a start changes on an untouched copy of the prefix is
// Wine's, and everything else must come through our write and Wine's start.
TEST_F(WineInterop, PrefixTouchedByApplyStartsAndKeepsEverything)
{
    // The control copy goes through the same Wine start but never through Apply. Make returns an
    // empty string on success.
    TestSupport::WinePrefixCopy untouched;
    ASSERT_EQ(untouched.Make(TestSupport::WineTemplate(), "wine-control"), "");
    const std::string control = untouched.Prefix();
    // Both snapshots must be taken before Apply and before Wine's first start, as they are what
    // the later hives are measured against.
    const Keys machineBefore = KeysOf(prefix_ + "/system.reg", HiveKind::Machine);
    const Keys userBefore = KeysOf(prefix_ + "/user.reg", HiveKind::User);
    CSettingsState state;
    COfficeSettings().Load(state);
    state.m_bDisableAnimations = 1;
    state.m_bEnableAddIn = 1;
    COfficeSettings().Apply(state);

    int code = -1;
    Wine("cmd /c exit 0", &code);
    EXPECT_EQ(code, 0) << "Wine starts on the prefix";
    StopServer();
    code = -1;
    Wine("cmd /c exit 0", &code, control);
    EXPECT_EQ(code, 0);
    StopServer(control);

    struct Hives {
        const char* file;
        HiveKind kind;
        const Keys* before;
    };
    for (const Hives& h : {Hives{"system.reg", HiveKind::Machine, &machineBefore},
                           Hives{"user.reg", HiveKind::User, &userBefore}}) {
        SCOPED_TRACE(h.file);
        const Keys after = KeysOf(prefix_ + "/" + h.file, h.kind);
        const Keys wineAlone = KeysOf(control + "/" + h.file, h.kind);
        int lost = 0, checked = 0;
        // Only what was there before is looked up, so keys and values that Apply or Wine adds
        // don't count as differences. A value that Apply changes must therefore be absent from the
        // template, or it would be reported here.
        for (const auto& [path, values] : *h.before) {
            auto alone = wineAlone.find(path);
            if (alone == wineAlone.end())
                continue; // Wine itself removes it
            auto found = after.find(path);
            if (found == after.end()) {
                ADD_FAILURE() << "key lost: " << Narrow(path);
                ++lost;
                continue;
            }
            for (const auto& [name, value] : values) {
                auto kept = alone->second.find(name);
                // Type and data are compared together, so a value that kept its bytes but changed
                // its type is also left to Wine.
                if (kept == alone->second.end() || kept->second != value)
                    continue; // Wine itself changes it
                ++checked;
                auto v = found->second.find(name);
                if (v == found->second.end() || v->second != value) {
                    ADD_FAILURE() << "value lost or changed: " << Narrow(path) << " " << Narrow(name);
                    ++lost;
                }
            }
            // Tested once per key, so a badly damaged hive ends the listing early, though one key
            // with many values can still report more than six.
            if (lost > 5)
                break;
        }
        // Without this, a hive that was read as empty would pass with nothing compared.
        EXPECT_GT(checked, 100) << "the comparison covered the hive";
    }
    // Wine has by now loaded the hives and saved them again, so these answers show that Apply's
    // values outlived a full round.
    EXPECT_EQ(QueryLine(kAnimationRegPath, "DisableAnimations"), "DisableAnimations    REG_DWORD    0x1");
    EXPECT_EQ(QueryLine(kAddInRegPath, "LoadBehavior", " /reg:32"), "LoadBehavior    REG_DWORD    0x3");
}
