// The framework's classes over the Win32 user-interface calls; the same text
// on Windows and on the Linux backend.
#include "platform/afx/Afx.h"

#include "platform/afx/DialogTextFit.h"

namespace {

// The application object constructed last; its destructor clears this again.
CWinApp* g_app = nullptr;

// Wrappers of control handles made by FromHandle, and the dialog objects by
// their window, for the dialog procedure.
std::map<HWND, CWnd*>& TemporaryWindows()
{
    // The map owns these wrappers until ForgetTemporaryWindows deletes them. Being a function's
    // static, it is built at first use, whatever the order in which global objects are
    // constructed.
    static std::map<HWND, CWnd*> windows;
    return windows;
}

std::map<HWND, CDialog*>& Dialogs()
{
    // Not owned: AfxDialogProc enters a dialog at WM_INITDIALOG and DoModal removes it.
    static std::map<HWND, CDialog*> dialogs;
    return dialogs;
}

const AFX_MSGMAP_ENTRY* FindEntry(const AFX_MSGMAP* map, UINT message)
{
    // Goes from the class's own map towards its bases, so the first match, the most derived one,
    // wins. A table must end in an AfxSig_end entry, since nothing else bounds the inner loop.
    for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry && entry->nSig != AfxSig_end; ++entry)
            if (entry->nMessage == message)
                return entry;
    }
    return nullptr;
}

// Drops the wrappers of a dialog's controls when the dialog ends.
void ForgetTemporaryWindows()
{
    // Pointers got from FromHandle or GetDlgItem die here, so none may be kept past the end of
    // DoModal.
    for (auto& entry : TemporaryWindows()) {
        entry.second->m_hWnd = nullptr;
        delete entry.second;
    }
    TemporaryWindows().clear();
}

} // namespace

// ---- message maps ------------------------------------------------------------------

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    // The root of every chain: no base getter and only the end entry, which stops FindEntry with
    // no match.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, AfxSig_end, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const
{
    return GetThisMessageMap();
}

const AFX_MSGMAP* CWnd::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = {{0, AfxSig_end, nullptr, nullptr}};
    // Holds the base's getter rather than its map, so the base's static tables are built when a
    // search first reaches them.
    static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const
{
    return GetThisMessageMap();
}

const AFX_MSGMAP* CDialog::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = {{0, AfxSig_end, nullptr, nullptr}};
    static const AFX_MSGMAP map = {&CWnd::GetThisMessageMap, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CDialog::GetMessageMap() const
{
    return GetThisMessageMap();
}

// TRUE means the message was handled and result holds the answer; on FALSE the caller must leave
// the message to the platform.
BOOL CWnd::OnWndMsg(UINT message, WPARAM, LPARAM, LRESULT* result)
{
    const AFX_MSGMAP_ENTRY* entry = FindEntry(GetMessageMap(), message);
    if (!entry)
        return FALSE;
    // Cleared before each handler, as Default may set it during the call. The handler has then
    // run, yet the message is reported as unhandled so that the platform acts too.
    m_defaultRequested = false;
    switch (entry->nSig) {
    // The signature tells which member pointer of the entry is valid; calling through the other
    // type would be undefined behaviour.
    case AfxSig_vv:
        (this->*(entry->pfn))();
        *result = 0;
        break;
    // The handler returns a handle, which becomes the message's answer, as WM_QUERYDRAGICON needs.
    case AfxSig_hv:
        *result = reinterpret_cast<LRESULT>((this->*(entry->pfnCursor))());
        break;
    default:
        return FALSE;
    }
    return m_defaultRequested ? FALSE : TRUE;
}

LRESULT CWnd::Default()
{
    // The dialog procedure answers FALSE, so the platform handles it.
    m_defaultRequested = true;
    return 0;
}

void CWnd::OnPaint()
{
    Default();
}

// Takes on the handle if the object has none yet. The answer stays 0 when no handler sets it.
LRESULT AfxCallWndProc(CWnd* window, HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!window->m_hWnd)
        window->m_hWnd = handle;
    LRESULT result = 0;
    window->OnWndMsg(message, wParam, lParam, &result);
    return result;
}

// ---- application -----------------------------------------------------------------

BOOL CWinThread::InitInstance()
{
    return FALSE;
}

int CWinThread::Run()
{
    // The framework's message loop is never entered by this program: its
    // InitInstance returns FALSE. Without windows there is nothing to run.
    return ExitInstance();
}

int CWinThread::ExitInstance()
{
    return 0;
}

CWinApp::CWinApp(LPCWSTR appName) : m_pszAppName(appName)
{
    g_app = this;
}

CWinApp::~CWinApp()
{
    // An application constructed later may have taken the place, and must keep it.
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

CWinApp* AfxGetApp()
{
    return g_app;
}

int AfxWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    // Set before InitInstance, because dialogs opened there find their resources through
    // AfxGetResourceHandle.
    app->m_hInstance = instance;
    if (!app->InitInstance()) {
        // The program ran in InitInstance; end without a message loop.
        return app->ExitInstance();
    }
    return app->Run();
}

void AfxEnableControlContainer(void*)
{
    // No ActiveX controls are hosted; nothing to prepare.
}

HINSTANCE AfxGetResourceHandle()
{
    CWinApp* app = AfxGetApp();
    return app && app->m_hInstance ? app->m_hInstance : GetModuleHandleW(nullptr);
}

HINSTANCE AfxFindResourceHandle(LPCWSTR, LPCWSTR)
{
    // One module holds every resource of this program.
    return AfxGetResourceHandle();
}

// ---- windows -----------------------------------------------------------------------

CWnd::~CWnd() = default;

// Gives the same object for a handle until the wrappers are dropped. The caller must not delete
// it: it belongs to the map or is the program's own dialog object.
CWnd* CWnd::FromHandle(HWND window)
{
    if (!window)
        return nullptr;
    auto& windows = TemporaryWindows();
    auto it = windows.find(window);
    if (it != windows.end())
        return it->second;
    // A running dialog is answered with its own object, not a plain wrapper, so its class's
    // overrides stay in effect.
    auto dialog = Dialogs().find(window);
    if (dialog != Dialogs().end())
        return dialog->second;
    CWnd* wrapper = new CWnd;
    wrapper->m_hWnd = window;
    windows[window] = wrapper;
    return wrapper;
}

CWnd* CWnd::GetDlgItem(int id) const
{
    // An id the dialog lacks gives a null handle and so a null pointer, which callers must check
    // for.
    return FromHandle(::GetDlgItem(m_hWnd, id));
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    return ::EnableWindow(m_hWnd, enable);
}

BOOL CWnd::ShowWindow(int command)
{
    return ::ShowWindow(m_hWnd, command);
}

BOOL CWnd::IsWindowEnabled() const
{
    return ::IsWindowEnabled(m_hWnd);
}

BOOL CWnd::IsWindowVisible() const
{
    return ::IsWindowVisible(m_hWnd);
}

BOOL CWnd::IsIconic() const
{
    return ::IsIconic(m_hWnd);
}

void CWnd::GetClientRect(LPRECT rect) const
{
    ::GetClientRect(m_hWnd, rect);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon)
{
    // WM_SETICON answers with the icon set before, or null if there was none. The window does not
    // take ownership, so the icon must outlive its use there.
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    // TRUE reads the controls into the members, FALSE writes the members to the controls.
    CDataExchange exchange(this, saveAndValidate);
    try {
        DoDataExchange(&exchange);
    } catch (const CUserException&) {
        // Fail ends the exchange midway: values moved before it stay moved, the later ones are
        // untouched. Other exceptions pass through.
        return FALSE;
    }
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

// ---- data exchange -------------------------------------------------------------------

HWND CDataExchange::PrepareCtrl(int id)
{
    // One missing control aborts the whole exchange, since Fail throws and does not return.
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    if (!control)
        Fail();
    return control;
}

void CDataExchange::Fail()
{
    throw CUserException();
}

void DDX_Check(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        // May be 2, the indeterminate state of a three-state box, so value is not a plain yes or
        // no.
        value = int(::SendMessageW(control, BM_GETCHECK, 0, 0));
    } else {
        // A check state is 0, 1 or 2; anything else shows unchecked.
        const int state = value < 0 || value > 2 ? 0 : value;
        ::SendMessageW(control, BM_SETCHECK, WPARAM(state), 0);
    }
}

// ---- dialogs -------------------------------------------------------------------------

namespace {

// As MFC does after WM_INITDIALOG: a dialog that its initialisation did not
// move is centred on the screen.
void CentreUnmoved(HWND window, const RECT& before)
{
    RECT now;
    if (!GetWindowRect(window, &now) || now.left != before.left || now.top != before.top)
        return;
    const int width = now.right - now.left, height = now.bottom - now.top;
    // On a screen 1920 wide a dialog of 400 goes to x = 760. One of 1000 on a screen of 800 would
    // get -100, which is raised to 0 below so that its left edge stays in view.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    SetWindowPos(window, nullptr, x > 0 ? x : 0, y > 0 ? y : 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

INT_PTR CALLBACK AfxDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // The pointer DoModal handed to DialogBoxParamW.
        CDialog* dialog = reinterpret_cast<CDialog*>(lParam);
        // Handle and map entry must be in place before OnInitDialog, whose UpdateData looks
        // controls up by m_hWnd and whose messages come back through this procedure.
        dialog->m_hWnd = window;
        Dialogs()[window] = dialog;
        AfxFitDialogTexts(window);
        RECT before = {0, 0, 0, 0};
        // Measured after the texts are fitted, so that only a move made by OnInitDialog keeps the
        // dialog from being centred.
        GetWindowRect(window, &before);
        const BOOL result = dialog->OnInitDialog();
        CentreUnmoved(window, before);
        // TRUE lets the platform set the first focus; FALSE says that OnInitDialog has set it.
        return result;
    }
    auto it = Dialogs().find(window);
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, when no object is known yet;
    // the platform handles them.
    if (it == Dialogs().end())
        return FALSE;
    // Comes before the message maps: what it takes, the dialog's handlers do not see.
    if (AfxDrawCheckBoxFocus(window, message, lParam))
        return TRUE;
    LRESULT result = 0;
    if (!it->second->OnWndMsg(message, wParam, lParam, &result))
        return FALSE;
    // WM_QUERYDRAGICON answers through the procedure's own result.
    return message == WM_QUERYDRAGICON ? INT_PTR(result) : TRUE;
}

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_parent(parent) {}

INT_PTR CDialog::DoModal()
{
    LPCWSTR name = MAKEINTRESOURCEW(m_templateId);
    HINSTANCE module = AfxFindResourceHandle(name, RT_DIALOG);
    // Returns only once the dialog has ended, with the value given to EndDialog. The object may
    // therefore live on the caller's stack.
    const INT_PTR result = DialogBoxParamW(module, name, m_parent ? m_parent->m_hWnd : nullptr,
                                           AfxDialogProc, reinterpret_cast<LPARAM>(this));
    // The handle is the key of this entry, so it is cleared only after the erase.
    Dialogs().erase(m_hWnd);
    ForgetTemporaryWindows();
    m_hWnd = nullptr;
    return result;
}

BOOL CDialog::OnInitDialog()
{
    // Fills the controls from the members. An override that needs filled controls must call this
    // first.
    UpdateData(FALSE);
    return TRUE;
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // OK and Cancel are taken before the message maps, so an entry there cannot replace them. Esc
    // and the close box also arrive as IDCANCEL.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
        case IDOK: OnOK(); *result = 0; return TRUE;
        case IDCANCEL: OnCancel(); *result = 0; return TRUE;
        default: break;
        }
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

void CDialog::OnOK()
{
    // A failed exchange keeps the dialog open.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int result)
{
    ::EndDialog(m_hWnd, result);
}

// ---- painting --------------------------------------------------------------------------

BOOL CDC::DrawIcon(int x, int y, HICON icon)
{
    return ::DrawIcon(m_hDC, x, y, icon);
}

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window->m_hWnd)
{
    // BeginPaint also marks the area as painted; without it WM_PAINT would keep coming. The
    // context is valid until the destructor's EndPaint, so all drawing must happen within this
    // object's life.
    m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
}
