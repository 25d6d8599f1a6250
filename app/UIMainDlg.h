// The main dialog: the two Office options as Load read them, and on OK the
// state of its controls handed to COfficeSettings::Apply.
#pragma once

#include "app/OfficeSettings.h"
#include "platform/afx/Afx.h"

class CUIMainDlg : public CDialog {
public:
    // loaded: the state Load read, shown when the dialog opens.
    explicit CUIMainDlg(const CSettingsState& loaded = CSettingsState());
    ~CUIMainDlg() override;

    // True when the last OK's save failed (the user was told why) and the
    // dialog was then left with Cancel.
    bool SaveFailed() const { return m_bSaveFailed; }

protected:
    DECLARE_MESSAGE_MAP()

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();

    HICON m_hIcon;
    CSettingsState m_loaded;
    int m_bDisableAnimations;
    int m_bEnableAddIn;
    bool m_bSaveFailed;
};
