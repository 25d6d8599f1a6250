// CTracer: settings and the output of trace lines to the enabled sinks.
#include "utility/Tracer.h"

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

bool CTracer::IsEnabled()
{
    return m_bDebugWnd || m_bFileOut || m_bProcessShare;
}

bool CTracer::IsErrorEnabled()
{
    return (m_nTraceFlags & 1) != 0 && IsEnabled();
}

void CTracer::Trace(const char* /*format*/, ...)
{
    if (!IsEnabled())
        return;
    // The sinks are not built yet: with a sink switched on, nothing is written.
}

} // namespace Utility
} // namespace DravoPlatform
