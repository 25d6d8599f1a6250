// CCommandLineOptions: what each command line asks for, and the usage
// errors, one row each.
#include "app/CommandLineOptions.h"

#include "tests/support/OfficeKeys.h" // QUORVEX_TEST_WIDE

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Gives the rows WideText values, not bare pointers, so they can be stored, joined and compared by
// content.
#define W(text) WideText(QUORVEX_TEST_WIDE(text))

// Takes each unit down to one char with no conversion, so a row with a unit beyond ASCII would
// come out garbled in both the comparison and the trace.
std::string Narrow(const WideText& text)
{
    return std::string(text.begin(), text.end()); // the rows are ASCII
}

// What the options ask, in one line: the command, then each option set.
std::string Described(const CCommandLineOptions& options)
{
    // Indexed by m_command, so the order must follow the values of the commands: none is 0,
    // version is 4. A command added past these five needs its name here, or the lookup runs off
    // the array.
    static const char* const kCommands[] = {"none", "get", "set", "help", "version"};
    std::string text = kCommands[options.m_command];
    // Three outcomes: no word when animations were not asked for, else yes or no.
    // m_bDisableAnimations counts only once m_bSetAnimations is set.
    if (options.m_request.m_bSetAnimations)
        text += options.m_request.m_bDisableAnimations ? " animations=yes" : " animations=no";
    if (options.m_request.m_bEnableAddIn)
        text += " addin";
    if (options.m_bCheck)
        text += " check";
    if (options.m_bJson)
        text += " json";
    // The words come in this function's order, not the command line's: --all-prefixes before
    // --detailed-exitcodes still reads "detailed all".
    if (options.m_bDetailedExitCodes)
        text += " detailed";
    if (options.m_bAllPrefixes)
        text += " all";
    if (!options.m_strPrefix.empty())
        text += " prefix=" + Narrow(options.m_strPrefix);
    return text;
}

// The arguments start after the program's name. One string serves both outcomes, as no description
// begins with "error: ".
struct Row {
    std::vector<WideText> arguments;
    const char* expected; // Described(), or "error: " and the reason
};

} // namespace

// The rows pin down that arguments are taken from left to right: --help before --bogus answers
// help, --bogus before --help is an error. Error texts are compared whole, so rewording a message
// means changing its row.
TEST(CommandLineOptions, ReadsEachFormAndRefusesWhatItCannotDo)
{
    const Row rows[] = {
        {{W("get")}, "get"},
        {{W("get"), W("--json")}, "get json"},
        {{W("--json"), W("get")}, "get json"},
        {{W("get"), W("--prefix"), W("/p")}, "get prefix=/p"},
        {{W("get"), W("--prefix=/p q")}, "get prefix=/p q"},
        {{W("get"), W("--all-prefixes"), W("--detailed-exitcodes")}, "get detailed all"},
        {{W("set"), W("--disable-animations=yes")}, "set animations=yes"},
        {{W("set"), W("--disable-animations=no"), W("--enable-addin"), W("--check")},
         "set animations=no addin check"},
        {{W("set"), W("--enable-addin"), W("--json"), W("--detailed-exitcodes")}, "set addin json detailed"},
        {{W("--help")}, "help"},
        {{W("-h")}, "help"},
        {{W("--version")}, "version"},
        // Answered at once: what follows is not looked at.
        {{W("get"), W("--help"), W("--bogus")}, "help"},
        {{W("--version"), W("nonsense")}, "version"},
        {{}, "error: no command: give get or set"},
        {{W("--json")}, "error: no command: give get or set"},
        {{W("fetch")}, "error: unknown command: fetch"},
        {{W("get"), W("set")}, "error: one command only: set"},
        {{W("get"), W("--bogus")}, "error: unknown option: --bogus"},
        {{W("--bogus"), W("--help")}, "error: unknown option: --bogus"},
        {{W("get"), W("-j")}, "error: unknown option: -j"},
        {{W("get"), W("--prefix")}, "error: --prefix needs a folder"},
        {{W("get"), W("--prefix=")}, "error: --prefix needs a folder"},
        {{W("get"), W("--prefix"), W("")}, "error: --prefix needs a folder"},
        {{W("get"), W("--prefix"), W("/p"), W("--all-prefixes")},
         "error: --prefix and --all-prefixes exclude each other"},
        {{W("set")}, "error: set needs --disable-animations=yes|no or --enable-addin"},
        {{W("set"), W("--check")}, "error: set needs --disable-animations=yes|no or --enable-addin"},
        {{W("set"), W("--disable-animations")}, "error: --disable-animations takes =yes or =no: --disable-animations"},
        {{W("set"), W("--disable-animations=1")},
         "error: --disable-animations takes =yes or =no: --disable-animations=1"},
        {{W("set"), W("--disable-animations=YES")},
         "error: --disable-animations takes =yes or =no: --disable-animations=YES"},
        {{W("get"), W("--check")}, "error: --disable-animations, --enable-addin and --check are for set"},
        {{W("get"), W("--enable-addin")}, "error: --disable-animations, --enable-addin and --check are for set"},
    };
    for (const Row& row : rows) {
        std::string line;
        // The brackets keep an empty argument and a space visible in a failure: [get][--prefix][]
        // differs from [get][--prefix].
        for (const WideText& argument : row.arguments)
            line += "[" + Narrow(argument) + "]";
        SCOPED_TRACE(line);
        // New for each row, so no option set by one row shows up in the next.
        CCommandLineOptions options;
        WideText error;
        const bool parsed = options.Parse(row.arguments, error);
        // The options are described only when Parse succeeds, and the error is read only when it
        // fails. The left side is a std::string, so the texts are compared, not the pointers.
        EXPECT_EQ(parsed ? Described(options) : "error: " + Narrow(error), row.expected);
    }
}
