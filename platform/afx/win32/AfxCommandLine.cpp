// The command line's platform on Windows: the arguments of the process's
// command line, the standard handles it inherited (its parent's console
// when it has none: a GUI program started from a console is given none),
// and the one registry of the system.
#include "platform/afx/Afx.h"

#include <shellapi.h>

std::vector<AfxText> AfxCommandLineArguments()
{
    std::vector<AfxText> arguments;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words)
        return arguments;
    for (int at = 1; at < count; ++at)
        arguments.push_back(words[at]);
    LocalFree(words);
    return arguments;
}

namespace {

HANDLE StandardHandle(bool toErrors)
{
    const DWORD which = toErrors ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    HANDLE handle = GetStdHandle(which);
    if (handle && handle != INVALID_HANDLE_VALUE)
        return handle;
    // Once per process: a second attach fails, and the first one's handles
    // are then there.
    static bool attached = false;
    if (!attached) {
        attached = true;
        if (AttachConsole(ATTACH_PARENT_PROCESS)) {
            // Only the handles that are missing: one redirected to a file
            // stays where it was sent.
            const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, 0, nullptr);
            for (DWORD missing : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
                const HANDLE held = GetStdHandle(missing);
                if (!held || held == INVALID_HANDLE_VALUE)
                    SetStdHandle(missing, console);
            }
        }
    }
    handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE ? handle : nullptr;
}

} // namespace

bool AfxWriteStandardStream(const AfxText& text, bool toErrors)
{
    HANDLE handle = StandardHandle(toErrors);
    if (!handle)
        return false;
    if (text.empty())
        return true;
    DWORD mode = 0;
    DWORD written = 0;
    // A console takes the text itself; a file or a pipe gets UTF-8, as the
    // Linux build writes it.
    if (GetConsoleMode(handle, &mode))
        return WriteConsoleW(handle, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return false;
    std::string utf8(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &utf8[0], bytes, nullptr, nullptr);
    return WriteFile(handle, utf8.data(), DWORD(utf8.size()), &written, nullptr) && written == utf8.size();
}

AfxRegistryChoice AfxChooseCommandLineRegistries(const AfxText& named, bool all)
{
    AfxRegistryChoice choice;
    if (!named.empty() || all) {
        choice.problem = L"--prefix and --all-prefixes choose Wine prefixes, which only the Linux program works on; "
                         L"the Windows program works on the registry it runs with";
        choice.usage = true;
        return choice;
    }
    choice.prefixes.push_back(AfxText());
    return choice;
}

void AfxUseRegistryPrefix(const AfxText&)
{
}
