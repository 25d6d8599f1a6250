// The manifest embedded in the Windows build of the program, read back from
// the .exe (windres takes its resources out, objdump lists its imports):
// Windows refuses to start a program one of whose dependent assemblies it
// cannot find, so each must be one the program really loads.
#include "platform/afx/posix/Resources.h"
#include "tests/support/Command.h"
#include "tests/support/Files.h"
#include "tests/support/Manifest.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The DLLs the program imports, lower-cased ("DLL Name:" lines of objdump).
std::vector<std::string> Imports(const std::string& exe)
{
    std::vector<std::string> dlls;
    std::istringstream lines(
        TestSupport::RunCommand("i686-w64-mingw32-objdump -p " + TestSupport::Quoted(exe), false).output);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("DLL Name: ");
        if (at != std::string::npos)
            dlls.push_back(Lower(line.substr(at + 10)));
    }
    return dlls;
}

// Manifest 1 of the program, from its resources as a .res image.
std::string EmbeddedManifest(const std::string& exe)
{
    char folder[] = "/tmp/quorvex-manifest-XXXXXX";
    if (!mkdtemp(folder))
        return "";
    const std::string res = std::string(folder) + "/program.res";
    std::string manifest;
    if (TestSupport::Shell("i686-w64-mingw32-windres -i " + TestSupport::Quoted(exe) + " -O res -o " +
                           TestSupport::Quoted(res)) == 0) {
        const std::string image = TestSupport::ReadWholeFile(res);
        std::vector<afx_posix::ResourceEntry> entries;
        if (afx_posix::ParseResources(reinterpret_cast<const BYTE*>(image.data()), image.size(), entries))
            for (const auto& entry : entries)
                if (entry.type.isNumber && entry.type.number == 24 && entry.name.isNumber && entry.name.number == 1)
                    manifest.assign(reinterpret_cast<const char*>(entry.data), entry.size);
    }
    TestSupport::Shell("rm -rf " + TestSupport::Quoted(folder));
    return manifest;
}

} // namespace

TEST(WindowsProgramManifest, EveryDependentAssemblyIsOneTheProgramLoads)
{
    if (access(QUORVEX_WINDOWS_EXE, F_OK) != 0)
        GTEST_SKIP() << "no Windows build (make windows)";
    // The DLL each side-by-side assembly a manifest may name brings.
    const std::map<std::string, std::string> dllOf = {
        {"Microsoft.Windows.Common-Controls", "comctl32.dll"},
        {"Microsoft.VC80.CRT", "msvcr80.dll"},
        {"Microsoft.VC80.MFC", "mfc80u.dll"},
        {"Microsoft.VC90.CRT", "msvcr90.dll"},
        {"Microsoft.VC90.MFC", "mfc90u.dll"},
    };
    const std::string manifest = EmbeddedManifest(QUORVEX_WINDOWS_EXE);
    ASSERT_FALSE(manifest.empty()) << "no manifest 1 in " << QUORVEX_WINDOWS_EXE;
    const std::vector<std::string> imports = Imports(QUORVEX_WINDOWS_EXE);
    ASSERT_FALSE(imports.empty()) << "objdump listed no imports";
    const std::vector<std::string> assemblies = TestSupport::DependentAssemblies(manifest);
    EXPECT_FALSE(assemblies.empty()) << "common controls 6 draw the dialog in the system's style";
    for (const std::string& assembly : assemblies) {
        SCOPED_TRACE(assembly);
        const auto dll = dllOf.find(assembly);
        ASSERT_NE(dll, dllOf.end()) << "an assembly this test does not know";
        EXPECT_NE(std::find(imports.begin(), imports.end(), dll->second), imports.end())
            << "the manifest asks for " << assembly << ", but the program does not import " << dll->second;
    }
    const TestSupport::ExecutionLevel requested = TestSupport::RequestedExecutionLevel(manifest);
    EXPECT_EQ(requested.level, "asInvoker") << "else Windows virtualises the machine-wide write";
    EXPECT_EQ(requested.uiAccess, "false");
}
