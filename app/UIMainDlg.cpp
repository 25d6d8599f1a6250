// The main dialog: it opens on the state Load read, OK hands its state to
// Apply and closes, or tells the user what could not be saved and stays
// open for another try; Cancel writes nothing.
#include "app/UIMainDlg.h"

#include "app/OfficeSettings.h"
#include "app/SaveFailureMessage.h"
#include "app/res/resource.h"

CUIMainDlg::CUIMainDlg(const CSettingsState& loaded) : CDialog(IDD_QUORVEX_DIALOG, nullptr), m_loaded(loaded)
{
    m_hIcon = LoadIconW(AfxFindResourceHandle(MAKEINTRESOURCEW(IDR_MAINFRAME), RT_GROUP_ICON),
                        MAKEINTRESOURCEW(IDR_MAINFRAME));
    m_bDisableAnimations = 0;
    m_bEnableAddIn = 0;
    m_bSaveFailed = false;
}

CUIMainDlg::~CUIMainDlg() = default;

BEGIN_MESSAGE_MAP(CUIMainDlg, CDialog)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

void CUIMainDlg::DoDataExchange(CDataExchange* dx)
{
    DDX_Check(dx, IDC_DISABLE_ANIMATIONS, m_bDisableAnimations);
    DDX_Check(dx, IDC_ENABLE_ADDIN, m_bEnableAddIn);
}

BOOL CUIMainDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    const CSettingsState& state = m_loaded;
    m_bDisableAnimations = state.m_bDisableAnimations;
    m_bEnableAddIn = state.m_bEnableAddIn;
    GetDlgItem(IDC_ENABLE_ADDIN)->EnableWindow(state.m_bEnableAddInEnabled ? TRUE : FALSE);
    GetDlgItem(IDC_ADMIN_NOTE)->ShowWindow(state.m_bAdminNoteVisible ? SW_SHOW : SW_HIDE);
    UpdateData(FALSE);
    return TRUE;
}

void CUIMainDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    CSettingsState state;
    state.m_bDisableAnimations = m_bDisableAnimations;
    state.m_bEnableAddIn = m_bEnableAddIn;
    state.m_bDisableAnimationsEnabled = GetDlgItem(IDC_DISABLE_ANIMATIONS)->IsWindowEnabled() != FALSE;
    state.m_bEnableAddInEnabled = GetDlgItem(IDC_ENABLE_ADDIN)->IsWindowEnabled() != FALSE;
    state.m_bAdminNoteVisible = ::IsWindowVisible(GetDlgItem(IDC_ADMIN_NOTE)->m_hWnd) != FALSE;
    const CApplyOutcome outcome = COfficeSettings().Apply(state, AfxRegistryMachineSaveCheck);
    m_bSaveFailed = outcome.IsFailure();
    if (m_bSaveFailed) {
        // A save that failed is never passed over in silence: say what was
        // not saved and why. The dialog stays open with the user's choices,
        // so that the retry the message offers exists: OK tries again once
        // the cause is gone, Cancel leaves.
        const CSaveFailureMessage message(outcome, AfxRegistryInWinePrefix());
        ::MessageBoxW(m_hWnd, message.GetText().GetString(), message.GetCaption().GetString(),
                      MB_OK | MB_ICONWARNING);
        return;
    }
    CDialog::OnOK();
}

void CUIMainDlg::OnPaint()
{
    if (IsIconic()) {
        CPaintDC dc(this);
        ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        const int iconWidth = GetSystemMetrics(SM_CXICON);
        const int iconHeight = GetSystemMetrics(SM_CYICON);
        RECT rect;
        GetClientRect(&rect);
        const int x = (rect.right - rect.left - iconWidth + 1) / 2;
        const int y = (rect.bottom - rect.top - iconHeight + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CUIMainDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}
