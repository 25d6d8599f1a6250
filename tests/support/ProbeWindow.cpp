#include "tests/support/ProbeWindow.h"

#include "platform/afx/posix/WindowHandle.h"

#include <map>
#include <memory>

namespace TestSupport {

namespace {

class ProbeWindow;

struct ProbeContext : HDC__ {
    ProbeWindow* window = nullptr;
    BOOL DrawIcon(int x, int y, HICON icon) override;
    void EraseBackground() override {}
};

class ProbeWindow : public HWND__ {
public:
    ProbeWindow(int width, int height, bool iconic) : m_iconic(iconic), m_client{0, 0, width, height}
    {
        // The context keeps this address, so a probe must stay where it was built; the table holds
        // it by pointer for that reason.
        m_paint.window = this;
    }

    std::vector<ProbeCall> calls;

    int ControlId() const override { return 0; }
    HWND Control(int) override { return nullptr; }
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_ICONERASEBKGND)
            calls.push_back({message, reinterpret_cast<HDC>(wParam), 0, 0, nullptr, wParam, lParam});
        // ICON_SMALL (0) and ICON_BIG (1) index m_icons; a greater wParam stores nothing and gets
        // 0.
        if (message == WM_SETICON && wParam <= ICON_BIG) {
            HICON previous = m_icons[wParam];
            m_icons[wParam] = reinterpret_cast<HICON>(lParam);
            return reinterpret_cast<LRESULT>(previous);
        }
        return 0;
    }
    BOOL Enable(BOOL) override { return FALSE; }
    BOOL Show(int) override { return FALSE; }
    bool Enabled() const override { return true; }
    bool Visible() const override { return true; }
    bool Iconic() const override { return m_iconic; }
    bool ClientRect(RECT& rect) const override
    {
        rect = m_client;
        return true;
    }
    bool ScreenRect(RECT& rect) const override
    {
        // No frame and no offset: the screen rectangle equals the client one, from 0,0.
        rect = m_client;
        return true;
    }
    bool Place(int, int, int, int, UINT) override { return true; }
    HDC PaintContext() override { return &m_paint; }
    bool End(INT_PTR) override { return false; }

private:
    bool m_iconic;
    RECT m_client;
    HICON m_icons[2] = {nullptr, nullptr};
    ProbeContext m_paint;
};

BOOL ProbeContext::DrawIcon(int x, int y, HICON icon)
{
    window->calls.push_back({0, this, x, y, icon, 0, 0});
    return TRUE;
}

std::map<HWND, std::unique_ptr<ProbeWindow>>& Probes()
{
    static std::map<HWND, std::unique_ptr<ProbeWindow>> probes;
    return probes;
}

} // namespace

HWND MakeProbeWindow(int clientWidth, int clientHeight, bool iconic)
{
    auto probe = std::make_unique<ProbeWindow>(clientWidth, clientHeight, iconic);
    // Taken before the move below, which leaves probe empty.
    HWND handle = probe.get();
    Probes()[handle] = std::move(probe);
    return handle;
}

const std::vector<ProbeCall>& ProbeCalls(HWND probe)
{
    // An unknown handle makes at() throw; the reference also shows calls recorded later, and ends
    // with the probe.
    return Probes().at(probe)->calls;
}

void DestroyProbeWindow(HWND probe)
{
    Probes().erase(probe);
}

} // namespace TestSupport
