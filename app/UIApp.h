// The application object: runs the one dialog and ends.
#pragma once

#include "platform/afx/Afx.h"

class CUIApp : public CWinApp {
public:
    CUIApp();
    ~CUIApp() override;

    BOOL InitInstance() override;
    // The process's exit status: 1 after an OK whose save failed, else 0.
    int ExitInstance() override;

private:
    int m_nExitCode = 0;
};

extern CUIApp theApp;
