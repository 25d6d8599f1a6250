// Resource ids of quorvex-office-settings, shared by the resource script and
// the code.
#pragma once

#define IDR_MAINFRAME 128
#define IDD_QUORVEX_DIALOG 102
#define IDC_DISABLE_ANIMATIONS 1000
#define IDC_ENABLE_ADDIN 1001
#define IDC_ADMIN_NOTE 1002
