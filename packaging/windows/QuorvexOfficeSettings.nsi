; The Windows installer of quorvex-office-settings.exe (the 32-bit program).
; makensis -DPROGRAM=<the .exe> -DICON=<its .ico> -DVERSION=1.0.0.1 -DOUTFILE=<setup.exe> this
;
; A 32-bit installer: on 64-bit Windows $PROGRAMFILES is "Program Files (x86)"
; and its HKLM keys are in the 32-bit view (Wow6432Node), the same view the
; program itself reads and writes. Its pages follow the user interface
; language: Japanese or English. /S installs and uninstalls without pages.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define PRODUCT "Quorvex Microsoft Office Setting"
!define PUBLISHER "Dravo Platform"
!define EXE "quorvex-office-settings.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvexOfficeSettings"

; The pages and the shortcut name the program as its dialog does in their
; language (set below, after the languages); the folder and the uninstall
; entry keep the one product name. The title says what the window does, not
; NSIS's "<name> Setup".
Name "$(ProductName)"
Caption "$(SetupCaption)"
UninstallCaption "$(UninstallCaption)"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${PRODUCT}"
BrandingText "$(ProductName) ${VERSION}"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; No "Run" on the finish page: the installer runs as administrator, and the
; program started from it would write with those rights.
!define MUI_WELCOMEPAGE_TITLE "$(WelcomeTitle)"
!define MUI_WELCOMEPAGE_TEXT "$(WelcomeText)"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first is the default for any other user interface language.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"
LangString ProductName ${LANG_ENGLISH} "${PRODUCT}"
LangString ProductName ${LANG_JAPANESE} "Quorvex Microsoft Office 設定"
LangString SetupCaption ${LANG_ENGLISH} "Installing ${PRODUCT}"
LangString SetupCaption ${LANG_JAPANESE} "Quorvex Microsoft Office 設定 のインストール"
LangString UninstallCaption ${LANG_ENGLISH} "Removing ${PRODUCT}"
LangString UninstallCaption ${LANG_JAPANESE} "Quorvex Microsoft Office 設定 のアンインストール"
LangString WelcomeTitle ${LANG_ENGLISH} "${PRODUCT}"
LangString WelcomeTitle ${LANG_JAPANESE} "Quorvex Microsoft Office 設定"
LangString WelcomeText ${LANG_ENGLISH} "This installs ${PRODUCT} ${VERSION} for every user of this computer. It turns off the animations of Microsoft Office and makes Excel load the Quorvex add-in for all users.$\r$\n$\r$\nEnabling Quorvex for all users needs administrator rights: start the program as an administrator for that.$\r$\n$\r$\nClick Next to continue."
LangString WelcomeText ${LANG_JAPANESE} "このコンピューターのすべてのユーザーに Quorvex Microsoft Office 設定 ${VERSION} をインストールします。Microsoft Office のアニメーションを無効にし、全ユーザーの Excel に Quorvex アドインを読み込ませるプログラムです。$\r$\n$\r$\n全ユーザーに対して Quorvex を有効にするには管理者権限が必要です。その場合は管理者としてプログラムを実行してください。$\r$\n$\r$\n続けるには [次へ] をクリックしてください。"

Section "Install" SecInstall
    SetOutPath "$INSTDIR"
    File "/oname=${EXE}" "${PROGRAM}"
    WriteUninstaller "$INSTDIR\uninst.exe"

    ; The shortcut for every user, as the program is for the whole machine.
    SetShellVarContext all
    CreateShortCut "$SMPROGRAMS\$(ProductName).lnk" "$INSTDIR\${EXE}"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninst.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninst.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ; The size "Apps & features" shows, in KiB: the section's files, as
    ; makensis counted them.
    SectionGetSize ${SecInstall} $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    ; The shortcut has the name of the language the installer ran in.
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\Quorvex Microsoft Office 設定.lnk"
    Delete "$INSTDIR\${EXE}"
    Delete "$INSTDIR\uninst.exe"
    ; Only when empty: never a folder the user filled.
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
