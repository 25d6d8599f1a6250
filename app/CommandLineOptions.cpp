// CCommandLineOptions: the arguments, read one by one.
#include "app/CommandLineOptions.h"

namespace {

bool StartsWith(const WideText& text, const WideText& start)
{
    return text.compare(0, start.size(), start) == 0;
}

} // namespace

bool CCommandLineOptions::Parse(const std::vector<WideText>& arguments, WideText& error)
{
    const WideText prefixOption = TEXT("--prefix");
    const WideText animationsOption = TEXT("--disable-animations");
    bool prefixGiven = false;
    for (size_t at = 0; at < arguments.size(); ++at) {
        const WideText& argument = arguments[at];
        if (argument == TEXT("--help") || argument == TEXT("-h")) {
            m_command = kHelp;
            return true;
        }
        if (argument == TEXT("--version")) {
            m_command = kVersion;
            return true;
        }
        if (argument == TEXT("--json")) {
            m_bJson = true;
        } else if (argument == TEXT("--check")) {
            m_bCheck = true;
        } else if (argument == TEXT("--detailed-exitcodes")) {
            m_bDetailedExitCodes = true;
        } else if (argument == TEXT("--all-prefixes")) {
            m_bAllPrefixes = true;
        } else if (argument == TEXT("--enable-addin")) {
            m_request.m_bEnableAddIn = true;
        } else if (argument == prefixOption || StartsWith(argument, prefixOption + TEXT("="))) {
            if (argument == prefixOption) {
                if (at + 1 == arguments.size()) {
                    error = TEXT("--prefix needs a folder");
                    return false;
                }
                m_strPrefix = arguments[++at];
            } else {
                m_strPrefix = argument.substr(prefixOption.size() + 1);
            }
            if (m_strPrefix.empty()) {
                error = TEXT("--prefix needs a folder");
                return false;
            }
            prefixGiven = true;
        } else if (StartsWith(argument, animationsOption)) {
            const WideText value = argument.substr(animationsOption.size());
            if (value != TEXT("=yes") && value != TEXT("=no")) {
                error = TEXT("--disable-animations takes =yes or =no: ") + argument;
                return false;
            }
            m_request.m_bSetAnimations = true;
            m_request.m_bDisableAnimations = value == TEXT("=yes");
        } else if (StartsWith(argument, TEXT("-"))) {
            error = TEXT("unknown option: ") + argument;
            return false;
        } else if (m_command != kNoCommand) {
            error = TEXT("one command only: ") + argument;
            return false;
        } else if (argument == TEXT("get")) {
            m_command = kGet;
        } else if (argument == TEXT("set")) {
            m_command = kSet;
        } else {
            error = TEXT("unknown command: ") + argument;
            return false;
        }
    }
    if (m_command == kNoCommand) {
        error = TEXT("no command: give get or set");
        return false;
    }
    if (prefixGiven && m_bAllPrefixes) {
        error = TEXT("--prefix and --all-prefixes exclude each other");
        return false;
    }
    const bool changes = m_request.m_bSetAnimations || m_request.m_bEnableAddIn;
    if (m_command == kGet && (changes || m_bCheck)) {
        error = TEXT("--disable-animations, --enable-addin and --check are for set");
        return false;
    }
    if (m_command == kSet && !changes) {
        error = TEXT("set needs --disable-animations=yes|no or --enable-addin");
        return false;
    }
    return true;
}
