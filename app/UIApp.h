// The application object: runs the one dialog and ends.
#pragma once

#include "platform/afx/Afx.h"

class CUIApp : public CWinApp {
public:
    CUIApp();
    ~CUIApp() override;

    BOOL InitInstance() override;
};

extern CUIApp theApp;
