// Start-up: the common controls, the dialog, and the end of the process
// without a message loop.
#include "app/UIApp.h"

#include "app/UIMainDlg.h"

CUIApp theApp;

CUIApp::CUIApp() : CWinApp(nullptr) {}

CUIApp::~CUIApp() = default;

BOOL CUIApp::InitInstance()
{
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    CWinApp::InitInstance();
    AfxEnableControlContainer(nullptr);

    CUIMainDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    m_nExitCode = dialog.SaveFailed() ? 1 : 0;
    // FALSE: the framework ends the process instead of running a message loop.
    return FALSE;
}

int CUIApp::ExitInstance()
{
    CWinApp::ExitInstance();
    return m_nExitCode;
}
