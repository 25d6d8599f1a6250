// The main dialog's message map through probe windows (tests/support): the
// painting rule of a minimised window and the drag icon. No display needed.
#include "app/UIMainDlg.h"
#include "tests/support/ProbeWindow.h"

#include <gtest/gtest.h>

namespace {

// Opens the dialog's icon handle to the tests, which compare it with what is drawn or returned.
class ProbedDialog : public CUIMainDlg {
public:
    HICON Icon() const { return m_hIcon; }
};

} // namespace

// The corners fit (size - 32 + 1) / 2 for a 32-pixel icon, with division cutting toward zero: 37
// gives 3, 40 gives 4, and a window smaller than the icon goes negative, 20 giving -11 / 2 = -5.
TEST(MainDialogPaint, MinimisedDrawsTheIconCentred)
{
    struct Row {
        int width, height, x, y;
    } const rows[] = {{36, 36, 2, 2}, {32, 32, 0, 0}, {37, 40, 3, 4}, {20, 10, -5, -10}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        ProbedDialog dialog;
        ASSERT_NE(dialog.Icon(), nullptr);
        HWND probe = TestSupport::MakeProbeWindow(row.width, row.height, true);
        AfxCallWndProc(&dialog, probe, WM_PAINT, 0, 0);
        const auto& calls = TestSupport::ProbeCalls(probe);
        // Stops here on another count, since both entries are indexed below.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].message, UINT(WM_ICONERASEBKGND));
        EXPECT_NE(calls[0].dc, nullptr);
        EXPECT_EQ(calls[0].lParam, 0);
        EXPECT_EQ(calls[1].message, 0u) << "DrawIcon";
        EXPECT_EQ(calls[1].dc, calls[0].dc) << "into the paint context";
        EXPECT_EQ(calls[1].x, row.x);
        EXPECT_EQ(calls[1].y, row.y);
        EXPECT_EQ(calls[1].icon, dialog.Icon());
        // Cleared before the dialog goes out of scope: a CWnd that still has a handle destroys
        // that window in its destructor, and the test destroys the probe itself.
        dialog.m_hWnd = nullptr;
        TestSupport::DestroyProbeWindow(probe);
    }
}

TEST(MainDialogPaint, NotMinimisedLeavesPaintingToThePlatform)
{
    ProbedDialog dialog;
    HWND probe = TestSupport::MakeProbeWindow(36, 36, false);
    AfxCallWndProc(&dialog, probe, WM_PAINT, 0, 0);
    EXPECT_TRUE(TestSupport::ProbeCalls(probe).empty());
    LRESULT result = 0;
    // Asked directly, because FALSE from OnWndMsg is what sends a message on to the default
    // procedure; an empty call list alone would not show that.
    EXPECT_FALSE(dialog.OnWndMsg(WM_PAINT, 0, 0, &result)) << "the default handling runs";
    dialog.m_hWnd = nullptr;
    TestSupport::DestroyProbeWindow(probe);
}

TEST(MainDialogPaint, DragIconIsTheDialogIcon)
{
    ProbedDialog dialog;
    HWND probe = TestSupport::MakeProbeWindow(36, 36, true);
    // The handle comes back as the message's result, so it is compared as an LRESULT.
    EXPECT_EQ(AfxCallWndProc(&dialog, probe, WM_QUERYDRAGICON, 0, 0), reinterpret_cast<LRESULT>(dialog.Icon()));
    LRESULT result = 0;
    EXPECT_FALSE(dialog.OnWndMsg(WM_SETICON, 0, 0, &result)) << "not in the map";
    dialog.m_hWnd = nullptr;
    TestSupport::DestroyProbeWindow(probe);
}
