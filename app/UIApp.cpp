// Start-up: the command line when there are arguments; else the common
// controls, the settings read, the dialog, and the end of the process
// without a message loop.
#include "app/UIApp.h"

#include "app/CommandLine.h"
#include "app/LoadFailureMessage.h"
#include "app/OfficeSettings.h"
#include "app/UIMainDlg.h"

CUIApp theApp;

CUIApp::CUIApp() : CWinApp(nullptr) {}

CUIApp::~CUIApp() = default;

BOOL CUIApp::InitInstance()
{
    // Arguments make the program the administrators' command-line tool: it
    // shows no window, so it runs before anything of the user interface is
    // set up. Without arguments, the dialog.
    const std::vector<WideText> arguments = AfxCommandLineArguments();
    if (!arguments.empty()) {
        m_nExitCode = RunCommandLine(arguments);
        return FALSE;
    }

    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    CWinApp::InitInstance();
    AfxEnableControlContainer(nullptr);

    // The settings are read before the dialog is made: a state that could
    // not be read is never shown, since an OK on it would write it over the
    // real one. The user is told what could not be read, and why.
    CSettingsState state;
    state.m_bDisableAnimationsEnabled = true; // control 1000 is created enabled
    const CLoadOutcome loaded = COfficeSettings().Load(state);
    if (loaded.IsFailure()) {
        const CLoadFailureMessage message(loaded, AfxRegistryInWinePrefix());
        ::MessageBoxW(nullptr, message.GetText().GetString(), message.GetCaption().GetString(),
                      MB_OK | MB_ICONERROR);
        m_nExitCode = 1;
        return FALSE;
    }

    CUIMainDlg dialog(state);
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
