// Win32 call implemented here: OutputDebugStringA. Knows nothing of utility/.
//
// Linux has no debugger output window; the nearest thing a developer watches
// is the terminal, so the text goes to standard error when that is one, and
// nowhere otherwise (a program whose standard error is a file or a pipe keeps
// it free of debug text, as on Windows without a debugger).
#include "Win32Api.h"

#include <cstring>
#include <unistd.h>

void OutputDebugStringA(LPCSTR text)
{
    if (!text || !isatty(2))
        return;
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(2, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= size_t(written);
    }
}
