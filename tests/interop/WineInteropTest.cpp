// What this project writes, Wine reads, and the other way round: each test
// works on its own copy of one prefix made by wineboot for the whole run
// (tools/make-wine-prefix.sh; its folder comes in QUORVEX_WINE_TEMPLATE).
#include "app/OfficeSettings.h"
#include "platform/Win32.h"
#include "platform/posix/registry/RegistryFile.h"
#include "utility/Registry.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>

using DravoPlatform::Utility::CCharacters;
using DravoPlatform::Utility::CRegistry;
using posix_registry::Hive;
using posix_registry::HiveKind;
using posix_registry::RegKey;

namespace {

const WCHAR kAnimationKey[] = TEXT("Software\\Microsoft\\Office\\15.0\\Common\\Graphics");
const WCHAR kAddInKey[] =
    TEXT("Software\\Microsoft\\Office\\Excel\\Addins\\MarbrookOfficePlugIn.DravoAddIn");
const char kAnimationPath[] = "HKCU\\Software\\Microsoft\\Office\\15.0\\Common\\Graphics";
const char kAddInPath[] = "HKLM\\Software\\Microsoft\\Office\\Excel\\Addins\\MarbrookOfficePlugIn.DravoAddIn";

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool OnPath(const char* program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Every key of a hive file by path, with its values by name: (type, data).
using Values = std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>>;
using Keys = std::map<std::u16string, Values>;

void Flatten(const RegKey& key, const std::u16string& path, Keys& out)
{
    Values& values = out[path];
    for (const auto& value : key.Values())
        values[value.folded] = {value.type, value.data};
    for (const auto& child : key.subkeys)
        Flatten(*child, path + u"\\" + child->folded, out);
}

Keys KeysOf(const std::string& file, HiveKind kind)
{
    Hive hive(kind);
    EXPECT_TRUE(hive.Parse(ReadAll(file))) << file;
    Keys keys;
    Flatten(hive.Root(), u"", keys);
    return keys;
}

std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

class WineInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmpl = std::getenv("QUORVEX_WINE_TEMPLATE");
        if (!OnPath("wine") || !OnPath("wineserver"))
            GTEST_SKIP() << "wine is not installed";
        if (!tmpl || !*tmpl)
            GTEST_SKIP() << "no prefix made by wineboot (QUORVEX_WINE_TEMPLATE)";
        struct stat st;
        ASSERT_EQ(stat((std::string(tmpl) + "/.made-by-wineboot").c_str(), &st), 0)
            << "the shared prefix was not made: " << tmpl;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvex-wine-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        prefix_ = pattern;
        ASSERT_EQ(Shell("cp -a " + Quote(std::string(tmpl) + "/.") + " " + Quote(prefix_)), 0);
        const char* old = std::getenv("WINEPREFIX");
        if (old)
            savedPrefix_ = old;
        hadPrefix_ = old != nullptr;
        setenv("WINEPREFIX", prefix_.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    }

    void TearDown() override
    {
        if (prefix_.empty())
            return;
        StopServer();
        Shell("rm -rf " + Quote(prefix_));
        if (hadPrefix_)
            setenv("WINEPREFIX", savedPrefix_.c_str(), 1);
        else
            unsetenv("WINEPREFIX");
    }

    static int Shell(const std::string& command)
    {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs a Wine program without a display; its output, and its exit code
    // in code.
    static std::string Wine(const std::string& arguments, int* code = nullptr, const std::string& prefix = "")
    {
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " +
                                    (prefix.empty() ? std::string() : "WINEPREFIX=" + Quote(prefix) + " ") +
                                    "wine " + arguments + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        if (pipe) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                output.append(buffer, n);
            const int status = pclose(pipe);
            if (code)
                *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return output;
    }

    // Wine keeps the registry in its server and writes the files when the
    // server ends; until then our layer must not write them either.
    static void StopServer(const std::string& prefix = "")
    {
        const std::string env = prefix.empty() ? std::string() : "WINEPREFIX=" + Quote(prefix) + " ";
        Shell(env + "wineserver -k >/dev/null 2>&1; " + env + "wineserver -w >/dev/null 2>&1");
    }

    // "    name    TYPE    data" of `wine reg query`, or "" when absent.
    static std::string QueryLine(const std::string& key, const std::string& name, const std::string& view = "")
    {
        const std::string output = Wine("reg query " + Quote(key) + " /v " + Quote(name) + view);
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.rfind("    " + name + "    ", 0) == 0)
                return line.substr(4);
        }
        return "";
    }

    void WineAdd(const std::string& key, const std::string& name, const std::string& type,
                 const std::string& data, const std::string& view = "")
    {
        int code = -1;
        Wine("reg add " + Quote(key) + " /v " + Quote(name) + " /t " + type + " /d " + Quote(data) + " /f" + view,
             &code);
        ASSERT_EQ(code, 0) << "wine reg add " << key << " " << name;
    }

    std::string prefix_;

private:
    std::string savedPrefix_;
    bool hadPrefix_ = false;
};

} // namespace

TEST_F(WineInterop, WineReadsWhatWeWrite)
{
    CSettingsState state;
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
    const char16_t multi[] = u"one\0two\0";
    set(TEXT("dword"), REG_DWORD, &allOnes, 4);
    set(TEXT("binary"), REG_BINARY, binary, sizeof binary);
    set(TEXT("text"), REG_SZ, text, sizeof text);
    set(TEXT("expand"), REG_EXPAND_SZ, expandable, sizeof expandable);
    set(TEXT("multi"), REG_MULTI_SZ, multi, sizeof multi);
    RegCloseKey(key);

    const std::string ours = "HKCU\\Software\\QuorvexInterop";
    EXPECT_EQ(QueryLine(kAnimationPath, "DisableAnimations"), "DisableAnimations    REG_DWORD    0x1");
    EXPECT_EQ(QueryLine(kAddInPath, "LoadBehavior", " /reg:32"), "LoadBehavior    REG_DWORD    0x3")
        << "the add-in key is in the 32-bit view";
    EXPECT_EQ(QueryLine(kAddInPath, "LoadBehavior", " /reg:64"), "") << "and not in the 64-bit one";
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
    const Row rows[] = {
        {"REG_DWORD", "2", 1},          {"REG_DWORD", "0xFFFFFFFF", 0}, {"REG_DWORD", "0", 0},
        {"REG_SZ", "1", 0},             {"REG_BINARY", "01000000", 0},  {"REG_EXPAND_SZ", "1", 0},
    };
    WineAdd(kAddInPath, "LoadBehavior", "REG_DWORD", "3", " /reg:32");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + row.data);
        WineAdd(kAnimationPath, "DisableAnimations", row.type, row.data);
        StopServer();
        CSettingsState state;
        COfficeSettings().Load(state);
        EXPECT_EQ(state.m_bDisableAnimations, row.checked);
        EXPECT_EQ(state.m_bEnableAddIn, 1) << "machine-wide 3 and no per-user key";
        EXPECT_FALSE(state.m_bEnableAddInEnabled);
        EXPECT_FALSE(state.m_bAdminNoteVisible);
    }
    // A per-user registration, as wine reg add makes it, unlocks the box.
    WineAdd("HKCU\\Software\\Microsoft\\Office\\Excel\\Addins\\MarbrookOfficePlugIn.DravoAddIn",
            "LoadBehavior", "REG_DWORD", "2");
    StopServer();
    CSettingsState state;
    COfficeSettings().Load(state);
    EXPECT_EQ(state.m_bEnableAddIn, 0);
    EXPECT_TRUE(state.m_bEnableAddInEnabled);
    EXPECT_FALSE(state.m_bAdminNoteVisible);
}

// Wine rewrites a few keys of its own at every start (device classes,
// network cards): what a start changes on an untouched copy of the prefix is
// Wine's, and everything else must come through our write and Wine's start.
TEST_F(WineInterop, PrefixTouchedByApplyStartsAndKeepsEverything)
{
    const std::string control = prefix_ + "/control";
    ASSERT_EQ(Shell("mkdir " + Quote(control) + " && cp -a " +
                    Quote(std::string(std::getenv("QUORVEX_WINE_TEMPLATE")) + "/.") + " " + Quote(control)),
              0);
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
                if (kept == alone->second.end() || kept->second != value)
                    continue; // Wine itself changes it
                ++checked;
                auto v = found->second.find(name);
                if (v == found->second.end() || v->second != value) {
                    ADD_FAILURE() << "value lost or changed: " << Narrow(path) << " " << Narrow(name);
                    ++lost;
                }
            }
            if (lost > 5)
                break;
        }
        EXPECT_GT(checked, 100) << "the comparison covered the hive";
    }
    EXPECT_EQ(QueryLine(kAnimationPath, "DisableAnimations"), "DisableAnimations    REG_DWORD    0x1");
    EXPECT_EQ(QueryLine(kAddInPath, "LoadBehavior", " /reg:32"), "LoadBehavior    REG_DWORD    0x3");
}
