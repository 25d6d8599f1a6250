// The application object: runs the one dialog and ends.
#pragma once

#include "platform/afx/Afx.h"

class CUIApp : public CWinApp {
public:
    CUIApp();
    ~CUIApp() override;

    BOOL InitInstance() override;
    // The process's exit status: 1 when the settings could not be read or
    // the dialog was left after a failed save, else 0; the command line's
    // own with arguments.
    int ExitInstance() override;

private:
    int m_nExitCode = 0;
};

extern CUIApp theApp;
