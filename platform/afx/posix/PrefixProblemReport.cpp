// The message for a prefix Wine would not run, in English and Japanese; the
// reason itself is the registry layer's (PrefixLocation.h).
#include "platform/afx/posix/PrefixProblemReport.h"
#include "platform/afx/posix/Resources.h"
#include "platform/afx/posix/StartMessage.h"
#include "platform/afx/posix/TestSeams.h"
#include "platform/afx/posix/Toolkit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace afx_posix {

namespace {

using posix_registry::PrefixRefusal;

// %1 is the prefix, %2 the folder the refusal is about (its parent for a
// prefix Wine would not make), %3 the system's reason.
struct Texts {
    // The key ReportPrefixProblem looks for; a refusal without a row here gets the line on
    // standard error but no box.
    PrefixRefusal refusal;
    const char* english;
    // May use the placeholders in another order than the English, because Filled goes by their
    // number and not their position.
    const char* japanese;
};

// Keep one row for each refusal: the search does not stop at a match, so a second row would bring
// up a second box.
const Texts kTexts[] = {
    {PrefixRefusal::RelativePath,
     "WINEPREFIX is not an absolute path: %1\n\n"
     "Wine does not use such a prefix. Set WINEPREFIX to the full path of the prefix that holds Office "
     "(it starts with /) and start the program again.",
     u8"WINEPREFIX が絶対パスではありません: %1\n\n"
     u8"Wine はこのようなプレフィックスを使いません。Office のあるプレフィックスの完全なパス（/ で始まるもの）を "
     u8"WINEPREFIX に指定して、もう一度起動してください。"},
    {PrefixRefusal::NoHomeFolder,
     "There is no Wine prefix: HOME is not set, and the user has no home folder.\n\n"
     "Set WINEPREFIX to the prefix that holds Office and start the program again.",
     u8"Wine プレフィックスがありません。HOME が設定されておらず、ユーザーのホームフォルダーもありません。\n\n"
     u8"Office のあるプレフィックスを WINEPREFIX に指定して、もう一度起動してください。"},
    {PrefixRefusal::Missing,
     "The Wine prefix does not exist:\n%1\n\n"
     "The folder it would be in is missing too, so Wine would not make it either. "
     "Check WINEPREFIX and start the program again.",
     u8"Wine プレフィックスが存在しません:\n%1\n\n"
     u8"それを置くフォルダーもないため、Wine もこのプレフィックスを作りません。"
     u8"WINEPREFIX を確認して、もう一度起動してください。"},
    {PrefixRefusal::ParentNotOwned,
     "The Wine prefix does not exist:\n%1\n\n"
     "Wine makes a new prefix only in a folder of your own, and %2 is not yours. "
     "Check WINEPREFIX and start the program again.",
     u8"Wine プレフィックスが存在しません:\n%1\n\n"
     u8"Wine は自分のフォルダーの中にしか新しいプレフィックスを作りませんが、%2 はあなたのものではありません。"
     u8"WINEPREFIX を確認して、もう一度起動してください。"},
    {PrefixRefusal::NotAFolder,
     "The Wine prefix is not a folder:\n%1\n\nCheck WINEPREFIX and start the program again.",
     u8"Wine プレフィックスがフォルダーではありません:\n%1\n\nWINEPREFIX を確認して、もう一度起動してください。"},
    {PrefixRefusal::NotOwned,
     "The Wine prefix is not yours:\n%1\n\n"
     "Wine runs only a prefix that you own. Start the program as the prefix's owner, "
     "or set WINEPREFIX to a prefix of your own.",
     u8"この Wine プレフィックスはあなたのものではありません:\n%1\n\n"
     u8"Wine は自分が所有するプレフィックスしか実行しません。プレフィックスの所有者としてこのプログラムを起動するか、"
     u8"自分のプレフィックスを WINEPREFIX に指定してください。"},
    {PrefixRefusal::Unreachable,
     "The Wine prefix cannot be looked at:\n%2\n%3\n\nCheck WINEPREFIX and start the program again.",
     u8"Wine プレフィックスを調べられません:\n%2\n%3\n\nWINEPREFIX を確認して、もう一度起動してください。"},
};

// Works in one pass over the message, so inserted text is not searched again: a prefix named
// "/a/%2" appears just like that. A percent sign not followed by 1, 2 or 3 is copied unchanged.
std::string Filled(const char* text, const posix_registry::PrefixCheck& check)
{
    std::string out;
    for (const char* at = text; *at; ++at) {
        // At the end of the text at[1] is the terminating zero, which fails the range test, so
        // nothing beyond it is read.
        if (at[0] == '%' && at[1] >= '1' && at[1] <= '3') {
            // check.error is taken as an errno value and turned into the system's wording.
            out += at[1] == '1' ? check.prefix : at[1] == '2' ? check.folder : std::strerror(check.error);
            ++at;
        } else {
            out += *at;
        }
    }
    return out;
}

// Looks only at whether either variable is set and not empty. Whether the display answers shows
// when StartUserInterface is called.
bool DisplayNamed()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

// The toolkit started for the box alone. Its own line when no display
// answers would say less than the one already on standard error: kept out.
bool StartQuietly(int argc, char** argv)
{
    // Whatever is still buffered must go out before descriptor 2 changes, or it would end up in
    // /dev/null.
    std::fflush(stderr);
    // The redirection is done on the descriptor, not on the stdio stream, so that it also covers
    // what libraries write to it directly. This copy is the way back.
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // If /dev/null could not be opened, the toolkit starts all the same and its own line is simply
    // seen.
    if (null >= 0)
        dup2(null, 2);
    const bool started = StartUserInterface(argc, argv);
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
    if (null >= 0)
        close(null);
    return started;
}

} // namespace

// Writes the line first, so the reason is given even where no box can be shown. The result is 2
// with or without the box.
int ReportPrefixProblem(const posix_registry::PrefixCheck& check, int argc, char** argv)
{
    // argv[0] is read only when argc says it exists; a program can be started with an empty
    // argument list.
    std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "quorvex-office-settings",
                 posix_registry::PrefixRefusalLine(check).c_str());
    // The display test comes first, so without one the toolkit is not tried at all. If it fails to
    // start, the whole block is passed over, the two stop calls included.
    if (DisplayNamed() && StartQuietly(argc, argv)) {
        StartTestSeams();
        for (const Texts& texts : kTexts) {
            if (texts.refusal != check.refusal)
                continue;
            // 1041 is the Windows language identifier for Japanese; UserInterfaceLanguage returns
            // either that or 1033, so the other case is English.
            ShowStartMessage(Filled(UserInterfaceLanguage() == 1041 ? texts.japanese : texts.english, check));
        }
        // Taken down in the reverse order of starting: the seams were started on a running toolkit
        // and stop before it does.
        StopTestSeams();
        StopUserInterface();
    }
    return 2;
}

} // namespace afx_posix
