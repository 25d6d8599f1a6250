// CTracer: the switches of the library's trace output and its three sinks (a
// file, the debug window, a channel shared with another process).
#pragma once

#include "platform/Win32.h"
#include "utility/Error.h"

namespace DravoPlatform {
namespace Utility {

// One of the four objects of the process-share channel, made and owned by the
// code on the other side; the tracer only calls them. Wait has the arguments,
// result and wait states of CHandle::Wait (mode 0 poll, 1 without limit, 2 the
// given milliseconds; state 0 signalled, 1 timed out, 2 not waited or failed).
class CTracerChannel {
public:
    virtual ~CTracerChannel() = default;
    virtual CError Wait(int& state, int mode, DWORD milliseconds) = 0;
    virtual CError Signal() = 0;
    virtual CError Write(const char* bytes, int count) = 0;
};

// Static settings only; every switch is off by default.
class CTracer {
public:
    static char m_szFilePath[260];
    static CTracerChannel* m_pShareFree;    // polled before a line is written
    static CTracerChannel* m_pShareWritten; // signalled after a line is written
    static CTracerChannel* m_pShareTaken;   // waited on after the signal
    static CTracerChannel* m_pShareBuffer;  // receives the line's bytes
    static bool m_bDebugWnd;
    static bool m_bFileOut;
    static bool m_bProcessShare;
    static DWORD m_nTraceFlags; // bit 0: failures of CError are traced

    static bool IsEnabled();
    static bool IsErrorEnabled();
    static void Trace(const char* format, ...);
};

} // namespace Utility
} // namespace DravoPlatform
