// Dialog 102 made through the framework inside a process of the Windows
// build, under Wine: GDI fonts belong to their process, so the texts are
// measured here, each in its control's own font. The language the run
// expects comes from QUORVEX_DIALOG_LANGUAGE (1033 or 1041), so that a
// Japanese run on a machine without the ja_JP locale fails instead of
// quietly testing English.
#include "platform/afx/Afx.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Measured {
    int id = 0;
    std::wstring text;
    std::wstring className;
    LONG style = 0;
    RECT rect = {0, 0, 0, 0}; // in the dialog's client coordinates
    int extent = 0;           // the text's width in the control's font
    int allowance = 0;        // what the control draws beside its text
};

// Makes the dialog, measures it in OnInitDialog and ends it there.
class MeasuringDialog : public CDialog {
public:
    MeasuringDialog() : CDialog(102) {}

    std::wstring caption;
    RECT client = {0, 0, 0, 0};
    std::vector<Measured> controls;

    // A template rectangle in pixels of this dialog, as the dialog manager
    // converts it with the dialog's base units: position and size apart.
    RECT Pixels(int x, int y, int width, int height) const
    {
        const LONG left = MulDiv(x, m_baseX, 4), top = MulDiv(y, m_baseY, 8);
        return {left, top, left + MulDiv(width, m_baseX, 4), top + MulDiv(height, m_baseY, 8)};
    }

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        RECT units = {0, 0, 4, 8};
        MapDialogRect(m_hWnd, &units);
        m_baseX = units.right;
        m_baseY = units.bottom;
        wchar_t text[256] = {0};
        GetWindowTextW(m_hWnd, text, 256);
        caption = text;
        ::GetClientRect(m_hWnd, &client);
        for (HWND child = GetWindow(m_hWnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            controls.push_back(Measure(child));
        EndDialog(IDOK);
        return TRUE;
    }

private:
    Measured Measure(HWND child) const
    {
        Measured m;
        m.id = GetDlgCtrlID(child);
        wchar_t buffer[256] = {0};
        GetWindowTextW(child, buffer, 256);
        m.text = buffer;
        GetClassNameW(child, buffer, 256);
        m.className = buffer;
        m.style = GetWindowLongW(child, GWL_STYLE);
        GetWindowRect(child, &m.rect);
        MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&m.rect), 2);
        HDC dc = GetDC(child);
        HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(child, WM_GETFONT, 0, 0)));
        SIZE extent = {0, 0};
        GetTextExtentPoint32W(dc, m.text.c_str(), int(m.text.size()), &extent);
        m.extent = m.text.empty() ? 0 : extent.cx;
        if (m.className == L"Button" && (m.style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
            // The box, then a gap of half a digit before the text (as Wine's
            // button draws it), the focus rectangle's pixel each side, the
            // disabled text's copy a pixel to the right, and a clear pixel
            // between the text and the focus rectangle's right line.
            INT zero = 0;
            GetCharWidth32W(dc, L'0', L'0', &zero);
            m.allowance = GetSystemMetrics(SM_CXMENUCHECK) + zero / 2 + 2 + 1 + 1;
        } else if (m.className == L"Button") {
            m.allowance = 2 * (GetSystemMetrics(SM_CXEDGE) + 2); // edges and focus rectangle
        }
        SelectObject(dc, previous);
        ReleaseDC(child, dc);
        return m;
    }

    int m_baseX = 0, m_baseY = 0;
};

struct TemplateItem {
    int id, x, y, width, height, japaneseWidth;
    const wchar_t* english;
    const wchar_t* japanese;
};
const TemplateItem kItems[] = {
    {1000, 4, 4, 145, 10, 169, L"Disable animation of whole Microsoft Office",
     L"Microsoft Office \u5168\u4f53\u306e\u30a2\u30cb\u30e1\u30fc\u30b7\u30e7\u30f3\u8a2d\u5b9a\u3092\u7121\u52b9\u306b"
     L"\u3059\u308b"},
    {1001, 4, 19, 93, 10, 109, L"Enable Quorvex", L"Quorvex \u3092\u6709\u52b9\u306b\u3059\u308b"},
    {1002, 12, 32, 63, 8, 80, L"* Need Adnimistrator",
     L"\u203b \u7ba1\u7406\u8005\u6a29\u9650\u304c\u5fc5\u8981\u3067\u3059\uff0e"},
    {-1, 4, 44, 171, 1, 171, L"", L""},
    {1, 72, 48, 48, 16, 48, L"OK", L"OK"},
    {2, 128, 48, 48, 16, 48, L"Cancel", L"\u30ad\u30e3\u30f3\u30bb\u30eb"},
};

bool Japanese()
{
    const char* language = std::getenv("QUORVEX_DIALOG_LANGUAGE");
    return language && std::string(language) == "1041";
}

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

class DialogTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* language = std::getenv("QUORVEX_DIALOG_LANGUAGE");
        ASSERT_TRUE(language && (std::string(language) == "1033" || std::string(language) == "1041"))
            << "QUORVEX_DIALOG_LANGUAGE names the language the run expects";
        ASSERT_EQ(dialog_.DoModal(), IDOK);
        ASSERT_EQ(dialog_.controls.size(), 6u);
        EXPECT_EQ(dialog_.caption, Japanese() ? L"Quorvex Microsoft Office \u8a2d\u5b9a"
                                              : L"Quorvex Microsoft Office Setting")
            << "the template of the expected language";
    }

    MeasuringDialog dialog_;
};

} // namespace

TEST_F(DialogTexts, EveryTextShowsWholeInItsControlsFont)
{
    for (size_t i = 0; i < 6; ++i) {
        const Measured& c = dialog_.controls[i];
        const TemplateItem& item = kItems[i];
        SCOPED_TRACE(std::to_string(c.id) + " " + Narrow(c.text));
        EXPECT_EQ(c.id, item.id) << "template order";
        EXPECT_EQ(c.text, Japanese() ? item.japanese : item.english);
        EXPECT_LE(c.extent + c.allowance, c.rect.right - c.rect.left)
            << "text " << c.extent << " + " << c.allowance << " px in a control of "
            << c.rect.right - c.rect.left;
        EXPECT_LE(c.rect.right, dialog_.client.right) << "inside the dialog";
    }
    // The layout holds: heights and rows as the template's, the buttons side
    // by side at the right, the separator across.
    EXPECT_EQ(dialog_.client.bottom, dialog_.Pixels(0, 0, 179, 67).bottom);
    for (size_t i = 0; i < 6; ++i) {
        const RECT want = dialog_.Pixels(kItems[i].x, kItems[i].y, kItems[i].width, kItems[i].height);
        EXPECT_EQ(dialog_.controls[i].rect.top, want.top) << kItems[i].id;
        EXPECT_EQ(dialog_.controls[i].rect.bottom, want.bottom) << kItems[i].id;
    }
    const RECT& ok = dialog_.controls[4].rect;
    const RECT& cancel = dialog_.controls[5].rect;
    EXPECT_GT(cancel.left, ok.right);
    EXPECT_EQ(ok.right - ok.left, cancel.right - cancel.left);
    EXPECT_GE(dialog_.controls[3].rect.right, cancel.right - 2) << "the separator spans the buttons";
}

// Run with a Wine font replacement for MS UI Gothic to a font in which every
// text fits (the CTest fixture sets it): then the framework moves nothing.
TEST_F(DialogTexts, FontThatFitsKeepsEveryTemplateRectangle)
{
    for (size_t i = 0; i < 6; ++i) {
        const TemplateItem& item = kItems[i];
        SCOPED_TRACE(item.id);
        const RECT want = dialog_.Pixels(item.x, item.y, Japanese() ? item.japaneseWidth : item.width, item.height);
        const RECT& got = dialog_.controls[i].rect;
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.right, want.right);
        EXPECT_EQ(got.bottom, want.bottom);
        EXPECT_LE(dialog_.controls[i].extent + dialog_.controls[i].allowance, got.right - got.left)
            << "the replacement font must fit: " << Narrow(dialog_.controls[i].text);
    }
    const RECT want = dialog_.Pixels(0, 0, 179, 67);
    EXPECT_EQ(dialog_.client.right, want.right);
    EXPECT_EQ(dialog_.client.bottom, want.bottom);
}
