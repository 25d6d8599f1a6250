// A home folder of a test's own in which it lays out the folders of Wine and
// its front-ends (Linux only): prefixes copied from the run's wineboot
// prefix, Office "installed" in one by Excel's InstallRoot key (written with
// the registry calls) and an empty EXCEL.EXE where the key points.
#pragma once

#include "tests/support/WinePrefix.h"

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

// Writes a file, its folders made first.
void WriteText(const std::filesystem::path& path, const std::string& text);

class FakeHome {
public:
    FakeHome();
    // Removes the folder, giving back first what a test made unreadable.
    ~FakeHome();
    FakeHome(const FakeHome&) = delete;
    FakeHome& operator=(const FakeHome&) = delete;

    // A prefix made by wineboot at folder (below the home): its registry
    // files copied, drive C a folder of its own. The prefix's path.
    std::string Prefix(const std::string& folder);
    // A prefix that is only read: its system.reg a hard link to the
    // template's, which nothing may then write.
    std::string ReadOnlyPrefix(const std::string& folder);
    // Excel 15.0 in prefix: its InstallRoot in the 32-bit view (or the 64-bit
    // one) and EXCEL.EXE in that folder, each unless told otherwise.
    void InstallExcel(const std::string& prefix, bool bits64 = false, bool withKey = true, bool withFile = true);
    // Prefix() with a 32-bit Excel installed.
    std::string OfficePrefix(const std::string& folder);

    // Discovery's answer for this home ("FrontEnd:name:folder below home",
    // ":sandboxed" for a Flatpak's), with each prefix's Wine command (the
    // home written "~") and whether a 64-bit Excel alone was seen. CrossOver's
    // system-wide install is taken to be home/opt-cxoffice.
    std::vector<std::string> Found(std::vector<std::vector<std::string>>* wines = nullptr,
                                   bool* only64Bit = nullptr) const;

    std::string home_;
};

} // namespace TestSupport
