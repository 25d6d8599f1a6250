// The discovery itself is the registry layer's (PrefixDiscovery.h); the
// questions and the message are the framework's, in the dialog's language.
#include "platform/afx/posix/PrefixSelection.h"
#include "platform/afx/posix/PrefixChooser.h"
#include "platform/afx/posix/StartMessage.h"
#include "platform/afx/posix/Resources.h"
#include "platform/posix/registry/PrefixDiscovery.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace afx_posix {

namespace {

// Settles which Wine prefix the program works on, and whether it goes on at all. SelectPrefix
// respects a WINEPREFIX that is set; otherwise it uses a single find without asking, passes
// several to ChoosePrefix, and with none falls back on an existing ~/.wine before giving up with a
// message. An empty result means carry on, while a number is the exit status.
const char kNoneEnglish[] =
    "No Wine prefix with Microsoft Office was found.\n\n"
    "Looked in ~/.wine and in the prefixes of winetricks, CrossOver, Bottles, PlayOnLinux and Lutris. "
    "Set WINEPREFIX to the prefix that holds Office and start the program again.";
const char kNoneJapanese[] =
    u8"Microsoft Office がインストールされた Wine プレフィックスが見つかりませんでした。\n\n"
    u8"~/.wine と、winetricks、CrossOver、Bottles、PlayOnLinux、Lutris のプレフィックスを探しました。"
    u8"Office のあるプレフィックスを WINEPREFIX に指定して、もう一度起動してください。";
// Takes the place of the none-found text when the search returned no prefix but set only64Bit.
const char kOnly64English[] =
    "Only a 64-bit Microsoft Excel 2013 was found. The Quorvex add-in's settings are those of the 32-bit Excel, "
    "which a 64-bit Excel does not read.\n\n"
    "Set WINEPREFIX to a prefix with the 32-bit Microsoft Office and start the program again.";
const char kOnly64Japanese[] =
    u8"64 ビット版の Microsoft Excel 2013 しか見つかりませんでした。Quorvex アドインの設定は 32 ビット版 Excel のもので、"
    u8"64 ビット版 Excel はこれを読みません。\n\n"
    u8"32 ビット版の Microsoft Office があるプレフィックスを WINEPREFIX に指定して、もう一度起動してください。";

// A variable that is set but empty counts as not named, so the search still runs.
bool WinePrefixNamed()
{
    const char* named = std::getenv("WINEPREFIX");
    return named && *named;
}

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// does not.
bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::optional<int> SelectPrefix(const char* program)
{
    if (WinePrefixNamed())
        return std::nullopt;
    const posix_registry::DiscoveryPlaces places = posix_registry::DiscoveryPlaces::FromEnvironment();
    bool only64Bit = false;
    const std::vector<posix_registry::FoundPrefix> found = posix_registry::FindOfficePrefixes(places, &only64Bit);
    if (found.size() == 1) {
        posix_registry::UsePrefix(found[0]);
        return std::nullopt;
    }
    if (found.size() > 1) {
        const int chosen = ChoosePrefix(found);
        // Closing the chooser is the user's decision and not a failure, hence status 0, with no
        // prefix taken. Otherwise the number indexes found, since the chooser lists it in the same
        // order.
        if (chosen < 0)
            return 0;
        posix_registry::UsePrefix(found[size_t(chosen)]);
        return std::nullopt;
    }
    // Wine's own default, as Wine would take it, Office or not.
    if (!places.home.empty() && IsFolder(places.home + "/.wine"))
        return std::nullopt;
    // Reached only when there is no ~/.wine folder either; where one exists, the program goes on
    // without a message, even if only64Bit is set.
    const bool japanese = UserInterfaceLanguage() == 1041;
    const char* text = only64Bit ? (japanese ? kOnly64Japanese : kOnly64English)
                                 : (japanese ? kNoneJapanese : kNoneEnglish);
    std::fprintf(stderr, "%s: %s\n", program, posix_registry::NoOfficePrefixLine(only64Bit).c_str());
    ShowStartMessage(text);
    return 2;
}

} // namespace afx_posix
