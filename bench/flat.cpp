// The same window as Talvix.exe written flat: the same controls, captions and
// 宋体 font, the same manifest (visual styles, dpi), two tab pages, the tray
// icon with its menu, one copy per session and the refused session-end query,
// all in plain CreateWindowEx calls without a framework. Measured against
// Talvix.exe, it shows what the framework costs.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

namespace {

constexpr UINT kTrayMessage = WM_APP + 1;
constexpr UINT kShowNotice = WM_APP + 2;
enum { kForbidId = 10, kNoticeId, kMinimizeId, kShowId = 20, kHideId, kExitId };

HINSTANCE instance;
HWND app, form, tabs, pages[2], forbid, notice;
HMENU trayMenu;
HFONT font;
int dpi = 96;
NOTIFYICONDATAW tray;
bool noticeOpen;

int Scale(int pixels) { return MulDiv(pixels, dpi, 96); }

HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w,
           int h, int id = 0) {
    HWND hwnd = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, Scale(x), Scale(y),
                                Scale(w), Scale(h), parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return hwnd;
}

void ShowPage(int page) {
    ShowWindow(pages[page], SW_SHOW);
    ShowWindow(pages[1 - page], SW_HIDE);
}

void CreateControls() {
    Child(form, L"BUTTON", L"最小化", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 272, 208, 75, 25, kMinimizeId);
    Child(form, L"BUTTON", L"关于", BS_PUSHBUTTON | WS_TABSTOP, 192, 208, 75, 25);
    tabs = Child(form, WC_TABCONTROLW, L"", WS_CLIPSIBLINGS | WS_GROUP, 0, 0, 347, 201);
    const wchar_t* captions[] = {L"软件选项", L"关于我们"};
    for (int i = 0; i < 2; ++i) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(captions[i]);
        SendMessageW(tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
        pages[i] = CreateWindowExW(WS_EX_CONTROLPARENT, L"FlatPage", captions[i], WS_CHILD,
                                   Scale(4), Scale(24), Scale(339), Scale(173), form, nullptr,
                                   instance, nullptr);
    }
    HWND options = Child(pages[0], L"BUTTON", L"允许关闭计算机...", BS_GROUPBOX, 0, 0, 339, 173);
    HWND allow = Child(pages[0], L"BUTTON", L"允许关闭/重启计算机",
                       BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 8, 24, 185, 17);
    SendMessageW(allow, BM_SETCHECK, BST_CHECKED, 0);
    forbid = Child(pages[0], L"BUTTON", L"禁止关闭/重启计算机", BS_AUTORADIOBUTTON, 8, 48, 193, 17, kForbidId);
    notice = Child(pages[0], L"BUTTON", L"当禁止关闭/重启计算机时,进行提示",
                   BS_AUTOCHECKBOX | WS_TABSTOP, 8, 72, 233, 17, kNoticeId);
    SendMessageW(notice, BM_SETCHECK, BST_CHECKED, 0);
    Child(pages[0], L"STATIC", L"Windows XP 专用版", SS_LEFTNOWORDWRAP | WS_GROUP, 224, 152, 102, 12);
    SetWindowPos(options, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

    Child(pages[1], L"BUTTON", L"", BS_GROUPBOX, 0, 0, 339, 173);
    Child(pages[1], L"EDIT", L"1.0.20100830", ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP, 128, 37, 97, 20);
    Child(pages[1], L"STATIC", L"Orvanne", SS_LEFTNOWORDWRAP, 24, 40, 96, 12);
    Child(pages[1], L"STATIC", L"官方网站 orvanne.test", SS_LEFTNOWORDWRAP | SS_NOTIFY, 24, 64, 174, 12);
    Child(pages[1], L"STATIC", L"电子邮箱 me@orvanne.test", SS_LEFTNOWORDWRAP, 24, 88, 144, 12);
    Child(pages[1], L"STATIC", L"", SS_ETCHEDHORZ, 24, 136, 313, 1);
    Child(pages[1], L"STATIC", L"伙伴一", SS_LEFTNOWORDWRAP | SS_NOTIFY, 56, 144, 60, 12);
    Child(pages[1], L"STATIC", L"伙伴二", SS_LEFTNOWORDWRAP | SS_NOTIFY, 136, 144, 60, 12);
    Child(pages[1], L"STATIC", L"伙伴三", SS_LEFTNOWORDWRAP | SS_NOTIFY, 216, 144, 48, 12);
    Child(form, L"STATIC", L"Orvanne 强烈推荐", SS_LEFTNOWORDWRAP | SS_NOTIFY, 40, 216, 126, 12);
    ShowPage(0);
}

void Hide() {
    ShowWindow(app, SW_HIDE);
    SetWindowLongW(app, GWL_EXSTYLE, GetWindowLongW(app, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
    ShowWindow(form, SW_HIDE);
}

void Show() {
    ShowWindow(form, SW_HIDE);
    ShowWindow(form, SW_SHOW);
}

LRESULT CALLBACK PageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND || message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN)
        return SendMessageW(form, message, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK AppProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTrayMessage) {
        if (lParam == WM_LBUTTONUP) Show();
        if (lParam == WM_RBUTTONUP) {
            POINT at;
            GetCursorPos(&at);
            SetForegroundWindow(hwnd);
            const int chosen = TrackPopupMenu(trayMenu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x,
                                              at.y, 0, hwnd, nullptr);
            PostMessageW(hwnd, WM_NULL, 0, 0);
            if (chosen == kShowId) Show();
            if (chosen == kHideId) Hide();
            if (chosen == kExitId) DestroyWindow(form);
        }
        return 0;
    }
    if (message == WM_CLOSE) return 0;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            if (SendMessageW(forbid, BM_GETCHECK, 0, 0) != BST_CHECKED) return TRUE;
            if (SendMessageW(notice, BM_GETCHECK, 0, 0) == BST_CHECKED)
                PostMessageW(hwnd, kShowNotice, 0, 0);
            return FALSE;
        case kShowNotice:
            if (!noticeOpen) {
                noticeOpen = true;
                MessageBoxW(nullptr, L"禁止关闭计算机!", L"Orvanne", MB_OK | MB_TASKMODAL);
                noticeOpen = false;
            }
            return 0;
        case WM_NOTIFY:
            if (reinterpret_cast<NMHDR*>(lParam)->code == static_cast<UINT>(TCN_SELCHANGE))
                ShowPage(static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0)));
            return 0;
        case WM_COMMAND:
            if (LOWORD(wParam) == kMinimizeId) Hide();
            return 0;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            Shell_NotifyIconW(NIM_DELETE, &tray);
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool Register(const wchar_t* name, WNDPROC proc, HICON icon) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    return RegisterClassW(&wc) != 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, PWSTR, int) {
    instance = hInstance;
    // Its own name, so that it can run beside the real program.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"flat-title");
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 0;
    SetProcessShutdownParameters(0x3FF, 0);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    HICON icon = static_cast<HICON>(
        LoadImageW(instance, L"MAINICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    if (!Register(L"FlatApp", AppProc, icon) || !Register(L"FlatForm", FormProc, icon) ||
        !Register(L"FlatPage", PageProc, nullptr))
        return 0;
    HDC screen = GetDC(nullptr);
    dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    font = CreateFontW(-Scale(12), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"宋体");

    app = CreateWindowExW(0, L"FlatApp", L"Orvanne", WS_POPUP, GetSystemMetrics(SM_CXSCREEN) / 2,
                          GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr, nullptr, instance, nullptr);
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPSIBLINGS;
    RECT frame = {0, 0, Scale(347), Scale(236)};
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_CONTROLPARENT);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    form = CreateWindowExW(WS_EX_CONTROLPARENT, L"FlatForm", L"Orvanne 1.0.20100830", style,
                           (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                           (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, app,
                           nullptr, instance, nullptr);
    if (!app || !form) return 0;
    CreateControls();

    trayMenu = CreatePopupMenu();
    AppendMenuW(trayMenu, MF_STRING, 1, L"检测更新");
    AppendMenuW(trayMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(trayMenu, MF_STRING, kShowId, L"显示窗口");
    AppendMenuW(trayMenu, MF_STRING, kHideId, L"隐藏窗口");
    AppendMenuW(trayMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(trayMenu, MF_STRING, kExitId, L"退出程序");
    tray.cbSize = NOTIFYICONDATAW_V2_SIZE;
    tray.hWnd = app;
    tray.uID = 1;
    tray.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    tray.uCallbackMessage = kTrayMessage;
    tray.hIcon = icon;
    lstrcpynW(tray.szTip, L"Orvanne", ARRAYSIZE(tray.szTip));
    Shell_NotifyIconW(NIM_ADD, &tray);

    ShowWindow(app, SW_SHOWNOACTIVATE);
    ShowWindow(form, SW_SHOWNORMAL);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(form, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DestroyMenu(trayMenu);
    DeleteObject(font);
    return 0;
}
