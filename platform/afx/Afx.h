// A small framework in the shape of MFC, with only what the application
// calls: the application object and its entry, modal dialogs from a template
// with dialog data exchange and a message map, controls by id, and painting.
// It is written against the Win32 user-interface calls, which are the real
// ones on Windows and the backend in platform/afx/posix elsewhere.
#pragma once

#include <string>

#include "platform/Win32.h"

#ifdef _WIN32
#include <commctrl.h>
#else
#include "platform/afx/posix/UserMessages.h"
#endif

#include <map>
#include <vector>

#define afx_msg

class CCmdTarget;
class CWnd;
class CDataExchange;

// ---- message maps ------------------------------------------------------------

// How a handler is called: the signatures the maps of this program use.
enum AfxSig {
    AfxSig_end = 0,
    AfxSig_vv, // void handler()
    AfxSig_hv, // HCURSOR handler()
};

typedef void (CCmdTarget::*AFX_PMSG)();
typedef HCURSOR (CCmdTarget::*AFX_PMSG_CURSOR)();

// One handler per entry, in the member of its signature.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nSig;
    AFX_PMSG pfn;
    AFX_PMSG_CURSOR pfnCursor;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const AFX_MSGMAP* GetThisMessageMap();                                                  \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }              \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                                \
    {                                                                                              \
        typedef theClass ThisClass;                                                                \
        typedef baseClass TheBaseClass;                                                            \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                          \
        {0, AfxSig_end, nullptr, nullptr}};                                                        \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
        return &messageMap;                                                                        \
    }

#define ON_WM_PAINT()                                                                              \
    {WM_PAINT, AfxSig_vv, static_cast<AFX_PMSG>(&ThisClass::OnPaint), nullptr},

#define ON_WM_QUERYDRAGICON()                                                                      \
    {WM_QUERYDRAGICON, AfxSig_hv, nullptr, static_cast<AFX_PMSG_CURSOR>(&ThisClass::OnQueryDragIcon)},

// ---- the class tree ------------------------------------------------------------

class CObject {
public:
    virtual ~CObject() = default;

protected:
    CObject() = default;
};

class CCmdTarget : public CObject {
public:
    // The message map's root: no entries, no base.
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

class CWinThread : public CCmdTarget {
public:
    CWnd* m_pMainWnd = nullptr;

    virtual BOOL InitInstance();
    virtual int Run();
    virtual int ExitInstance();
};

class CWinApp : public CWinThread {
public:
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;

    BOOL InitInstance() override;

    LPCWSTR m_pszAppName = nullptr;
    HINSTANCE m_hInstance = nullptr;
};

CWinApp* AfxGetApp();

class CDC {
public:
    HDC m_hDC = nullptr;

    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon);
};

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;

    HWND m_hWnd = nullptr;

    HWND GetSafeHwnd() const { return m_hWnd; }
    // The wrapper of a window handle, made on first use and kept until the
    // handle's dialog ends.
    static CWnd* FromHandle(HWND window);

    CWnd* GetDlgItem(int id) const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL ShowWindow(int command);
    BOOL IsWindowEnabled() const;
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    void GetClientRect(LPRECT rect) const;
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    HICON SetIcon(HICON icon, BOOL bigIcon);

    // Dialog data exchange: FALSE when a DDX routine failed.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    static const AFX_MSGMAP* GetThisMessageMap();
    const AFX_MSGMAP* GetMessageMap() const override;

    // Runs a message through the message map; FALSE when no entry takes it
    // (or its handler asked for the default handling).
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

protected:
    virtual void DoDataExchange(CDataExchange* dx);
    // The platform's own handling of the current message.
    LRESULT Default();
    afx_msg void OnPaint();

    bool m_defaultRequested = false;
};

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);

    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();

    static const AFX_MSGMAP* GetThisMessageMap();
    const AFX_MSGMAP* GetMessageMap() const override;

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

protected:
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int result);

private:
    friend INT_PTR CALLBACK AfxDialogProc(HWND, UINT, WPARAM, LPARAM);
    UINT m_templateId;
    CWnd* m_parent;
};

// Thrown by a DDX routine that fails; UpdateData turns it into FALSE.
class CUserException {};

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    // The control's handle; fails the exchange when the dialog has no such control.
    HWND PrepareCtrl(int id);
    [[noreturn]] void Fail();

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

void DDX_Check(CDataExchange* dx, int id, int& value);

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    PAINTSTRUCT m_ps;

private:
    HWND m_hWnd;
};

// ---- free functions --------------------------------------------------------------

int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);
void AfxEnableControlContainer(void* manager = nullptr);
HINSTANCE AfxGetResourceHandle();
HINSTANCE AfxFindResourceHandle(LPCWSTR name, LPCWSTR type);
// True where the registry is the files of a Wine prefix (the Linux backend),
// false on Windows: for messages that must say where a setting is kept.
bool AfxRegistryInWinePrefix();
// What the platform can name of a registry failure beyond its error, for a
// message: on Linux, for a prefix whose wineserver runs, the Wine command
// that was tried (ERROR_SERVICE_NOT_ACTIVE, ERROR_REVISION_MISMATCH) or the
// Flatpak bottle that holds the prefix (ERROR_LOCK_VIOLATION); empty when
// there is nothing to add, and always on Windows.
std::basic_string<WCHAR> AfxRegistryFailureSubject(DWORD error);
// Whether a change of the machine's hive made now will be on disk before a
// change of the user's made after it: 0 where each write is on disk when its
// call returns (Windows; a Wine prefix with no server running). Through a
// running wineserver, which saves later, only when its save of system.reg
// can succeed; else why not (ERROR_WRITE_PROTECT, ERROR_DISK_FULL).
DWORD AfxRegistryMachineSaveCheck();
// The full path of the file that holds the machine's hive (machine) or the
// current user's, for a message that must name the file that refused: on
// Linux the Wine prefix's system.reg or user.reg; empty on Windows, where the
// registry is no file of the user's.
std::basic_string<WCHAR> AfxRegistryHiveFile(bool machine);
// The system's text of a Win32 error (FormatMessageW), in the user interface
// language where the system has it, else in English, without its line end;
// empty when the system knows no text for it.
std::basic_string<WCHAR> AfxSystemErrorText(DWORD error);

// ---- the command line ----------------------------------------------------------
// What the program's command-line mode asks of the platform. The entry
// hands a program with arguments to the application before any window
// toolkit starts, so none of these needs a display.

typedef std::basic_string<WCHAR> AfxText;

// The program's arguments after its own name, as the system gave them
// (UTF-8 on Linux, UTF-16 on Windows); empty without.
std::vector<AfxText> AfxCommandLineArguments();
// Writes text to the standard output (or error) the process inherited: as
// UTF-8 bytes, or to a Windows console as its own text. A Windows program
// with no such handle attaches to its parent's console first. false when
// nothing could be written.
bool AfxWriteStandardStream(const AfxText& text, bool toErrors);

// Which registries the command line works on. On Linux, the Wine prefixes:
// named (--prefix), every one that holds Office (--all-prefixes), else
// WINEPREFIX, else the one that holds Office as the dialog finds it (Wine's
// ~/.wine when none does). On Windows, the one registry ("" in place of a
// folder), and neither a named prefix nor all of them can be asked for.
struct AfxRegistryChoice {
    std::vector<AfxText> prefixes; // absolute folders; {""} on Windows
    AfxText problem;               // why there are none: one line for the user
    bool usage = false;            // the problem is the caller's asking (Windows: --prefix)
};
AfxRegistryChoice AfxChooseCommandLineRegistries(const AfxText& named, bool all);
// Makes the registry calls work on one of the prefixes chosen (nothing on
// Windows); the registry bridge of a previous one is ended.
void AfxUseRegistryPrefix(const AfxText& prefix);

// Calls a window's message handling as the platform would for a message.
LRESULT AfxCallWndProc(CWnd* window, HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
