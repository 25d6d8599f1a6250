// The main dialog: the two Office options, carried between the controls and
// COfficeSettings.
#pragma once

#include "platform/afx/Afx.h"

class CUIMainDlg : public CDialog {
public:
    CUIMainDlg();
    ~CUIMainDlg() override;

    // True after an OK whose save failed (the user was told why).
    bool SaveFailed() const { return m_bSaveFailed; }

protected:
    DECLARE_MESSAGE_MAP()

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();

    HICON m_hIcon;
    int m_bDisableAnimations;
    int m_bEnableAddIn;
    bool m_bSaveFailed;
};
