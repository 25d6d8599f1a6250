// Where a user keeps Office under Wine when WINEPREFIX names no prefix: the
// prefixes of Wine and of its front-ends (winetricks, CrossOver, Bottles,
// PlayOnLinux, Lutris), each with the Wine that runs it, and which of them
// hold a 32-bit Excel 15.0, the one the add-in's settings are for.
// Part of the POSIX layer; knows nothing of utility/ or app/.
#pragma once

#include <string>
#include <vector>

namespace posix_registry {

// The folders discovery starts from, normally the user's (FromEnvironment);
// tests give a fake home.
struct DiscoveryPlaces {
    std::string home;
    std::string dataHome;   // $XDG_DATA_HOME, else home/.local/share
    std::string configHome; // $XDG_CONFIG_HOME, else home/.config
    // Where CrossOver is installed system-wide (its per-user install is
    // home/cxoffice).
    std::string systemCrossOver = "/opt/cxoffice";
    // What was read of each prefix's system.reg, kept between runs
    // ($XDG_CACHE_HOME, else home/.cache, /quorvex-office-settings/excel-folders);
    // "" keeps nothing.
    std::string cacheFile;

    // From HOME (or the password database), XDG_DATA_HOME, XDG_CONFIG_HOME.
    // Empty home when the user has none.
    static DiscoveryPlaces FromEnvironment();
    // For a home folder of one's choosing, with XDG's defaults below it.
    static DiscoveryPlaces ForHome(const std::string& home);
};

// A Wine prefix a front-end keeps, and how its Wine runs a program on it.
struct FoundPrefix {
    std::string frontEnd; // "Wine", "winetricks", "CrossOver", "Bottles", "PlayOnLinux", "Lutris"
    std::string name;     // the bottle's or game's name; the folder's name otherwise
    std::string folder;   // the prefix, an absolute path
    // The command that runs a Windows program on the prefix, before the
    // program's own path: {"wine"} for the Wine on PATH, a front-end's own
    // build otherwise (CrossOver: {".../bin/wine", "--bottle", NAME}).
    std::vector<std::string> wine;
    // A Flatpak's bottle: its Wine runs only inside the Flatpak's sandbox.
    bool sandboxed = false;
};

// What a prefix holds of Office.
enum class OfficeInPrefix {
    None,
    Only64Bit, // a 64-bit Excel 15.0 only, whose settings this program never reaches
    Office32,  // a 32-bit Excel 15.0: the add-in's
};

// Every prefix the front-ends keep below places, in a fixed order (~/.wine,
// winetricks, CrossOver, Bottles, the Flatpak's Bottles, PlayOnLinux,
// Lutris; by name within each), a folder listed once however many name it.
// Missing or unreadable folders and configuration files that do not read
// are passed over.
std::vector<FoundPrefix> ListPrefixes(const DiscoveryPlaces& places);

// Whether folder's system.reg names the install folder of Excel 15.0 in a
// view, and EXCEL.EXE is there (through dosdevices, names compared without
// case). Reads only the keys on the way, not the whole file.
OfficeInPrefix FindOffice(const std::string& folder);

// The prefixes that hold a 32-bit Excel, in ListPrefixes' order; sawOnly64Bit
// tells whether some prefix held a 64-bit one only. A system.reg unchanged
// since the last run is not read again (places.cacheFile); EXCEL.EXE is
// looked for every time.
std::vector<FoundPrefix> FindOfficePrefixes(const DiscoveryPlaces& places, bool* sawOnly64Bit = nullptr);
// The line on standard error when FindOfficePrefixes found none, with the
// program's name in front: saying so when a 64-bit Excel was all there was.
std::string NoOfficePrefixLine(bool sawOnly64Bit);

// The prefix this process works on, once chosen among those found: the
// registry calls take it (PrefixLocation.h), and its Wine is the one the
// registry bridge runs.
void UsePrefix(const FoundPrefix& prefix);

// The prefix at folder with the Wine that runs it: the chosen one's (UsePrefix);
// else the front-end's own when one of them keeps that folder (a WINEPREFIX
// that names a bottle); else the Wine on PATH.
FoundPrefix WineOfPrefix(const std::string& folder);

} // namespace posix_registry
