// CTracer: settings and the output of trace lines to the enabled sinks, each
// under its named lock, in the order file, debug window, process share.
#include "utility/Tracer.h"

#include "utility/Characters.h"
#include "utility/Lock.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace DravoPlatform {
namespace Utility {

char CTracer::m_szFilePath[260] = "";
CTracerChannel* CTracer::m_pShareFree = nullptr;
CTracerChannel* CTracer::m_pShareWritten = nullptr;
CTracerChannel* CTracer::m_pShareTaken = nullptr;
CTracerChannel* CTracer::m_pShareBuffer = nullptr;
bool CTracer::m_bDebugWnd = false;
bool CTracer::m_bFileOut = false;
bool CTracer::m_bProcessShare = false;
DWORD CTracer::m_nTraceFlags = 0;

namespace {

// Formats into a 512-byte buffer. A longer line is cut to its first 511
// bytes: the buffer is never written past, and the cut line is what the
// sink passes on.
void FormatLine(char (&buffer)[512], const char* format, va_list args)
{
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (written < 0)
        buffer[0] = 0;
}

} // namespace

bool CTracer::IsEnabled()
{
    return m_bDebugWnd || m_bFileOut || m_bProcessShare;
}

bool CTracer::IsErrorEnabled()
{
    return (m_nTraceFlags & 1) != 0 && IsEnabled();
}

void CTracer::Trace(const char* format, ...)
{
    if (!IsEnabled())
        return;
    va_list args;

    if (m_bFileOut) {
        CLock lock(CCharacters("CTracer::Trace File Out"));
        // A file that cannot be opened skips this sink's line; the other
        // sinks are served as usual.
        if (std::FILE* file = std::fopen(m_szFilePath, "a")) {
            va_start(args, format);
            std::vfprintf(file, format, args);
            va_end(args);
            std::fclose(file);
        }
    }

    if (m_bDebugWnd) {
        CLock lock(CCharacters("CTracer::Trace Debug Wnd"));
        char buffer[512];
        va_start(args, format);
        FormatLine(buffer, format, args);
        va_end(args);
        // The debugger's output window (on Linux the layer's stand-in).
        OutputDebugStringA(buffer);
    }

    if (m_bProcessShare) {
        CLock lock(CCharacters("CTracer::Trace Process Share"));
        char buffer[512];
        va_start(args, format);
        FormatLine(buffer, format, args);
        va_end(args);
        // Without a "free" object the other side is never ready: the line is
        // dropped, as when it is not signalled. The other objects are called
        // when they are there.
        int state = 2;
        if (m_pShareFree)
            m_pShareFree->Wait(state, 0, 0);
        if (state == 0) {
            if (m_pShareBuffer)
                m_pShareBuffer->Write(buffer, int(std::strlen(buffer)));
            if (m_pShareWritten)
                m_pShareWritten->Signal();
            if (m_pShareTaken) {
                int taken = 2;
                m_pShareTaken->Wait(taken, 1, 0);
            }
        }
    }
}

} // namespace Utility
} // namespace DravoPlatform
