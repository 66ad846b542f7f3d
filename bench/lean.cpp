// The same window as flat.exe at its leanest: no application window (the
// window carries its own taskbar button and tray icon), the pages are group
// boxes with their controls on the window itself, and the window is shown and
// painted before the tray icon is added. What Talvix.exe's start-up is held to.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

namespace {

constexpr UINT kTrayMessage = WM_APP + 1;
constexpr UINT kShowNotice = WM_APP + 2;
enum { kForbidId = 10, kNoticeId, kMinimizeId, kShowId = 20, kHideId, kExitId };

HINSTANCE instance;
HWND form, tabs, forbid, notice;
// Each page's windows, its group box first.
HWND pages[2][10];
int pageCount[2];
HMENU trayMenu;
HFONT font;
int dpi = 96;
NOTIFYICONDATAW tray;
bool noticeOpen;

int Scale(int pixels) { return MulDiv(pixels, dpi, 96); }

HWND Child(const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h,
           int id = 0, int page = -1) {
    const DWORD visible = page == 1 ? 0 : WS_VISIBLE;
    HWND hwnd = CreateWindowExW(0, cls, text, WS_CHILD | visible | style, Scale(x), Scale(y),
                                Scale(w), Scale(h), form,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (page >= 0) pages[page][pageCount[page]++] = hwnd;
    return hwnd;
}

void ShowPage(int page) {
    for (int i = 0; i < pageCount[1 - page]; ++i) ShowWindow(pages[1 - page][i], SW_HIDE);
    for (int i = 0; i < pageCount[page]; ++i) ShowWindow(pages[page][i], SW_SHOW);
}

void CreateControls() {
    Child(L"BUTTON", L"最小化", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 272, 208, 75, 25, kMinimizeId);
    Child(L"BUTTON", L"关于", BS_PUSHBUTTON | WS_TABSTOP, 192, 208, 75, 25);
    Child(L"STATIC", L"Orvanne 强烈推荐", SS_LEFTNOWORDWRAP | SS_NOTIFY, 40, 216, 126, 12);

    Child(L"BUTTON", L"允许关闭计算机...", BS_GROUPBOX, 4, 24, 339, 173, 0, 0);
    HWND allow = Child(L"BUTTON", L"允许关闭/重启计算机", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP,
                       12, 48, 185, 17, 0, 0);
    SendMessageW(allow, BM_SETCHECK, BST_CHECKED, 0);
    forbid = Child(L"BUTTON", L"禁止关闭/重启计算机", BS_AUTORADIOBUTTON, 12, 72, 193, 17, kForbidId, 0);
    notice = Child(L"BUTTON", L"当禁止关闭/重启计算机时,进行提示", BS_AUTOCHECKBOX | WS_TABSTOP,
                   12, 96, 233, 17, kNoticeId, 0);
    SendMessageW(notice, BM_SETCHECK, BST_CHECKED, 0);
    Child(L"STATIC", L"Windows XP 专用版", SS_LEFTNOWORDWRAP | WS_GROUP, 228, 176, 102, 12, 0, 0);

    Child(L"BUTTON", L"", BS_GROUPBOX, 4, 24, 339, 173, 0, 1);
    Child(L"EDIT", L"1.0.20100830", ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP, 132, 61, 97, 20, 0, 1);
    Child(L"STATIC", L"Orvanne", SS_LEFTNOWORDWRAP, 28, 64, 96, 12, 0, 1);
    Child(L"STATIC", L"官方网站 orvanne.test", SS_LEFTNOWORDWRAP | SS_NOTIFY, 28, 88, 174, 12, 0, 1);
    Child(L"STATIC", L"电子邮箱 me@orvanne.test", SS_LEFTNOWORDWRAP, 28, 112, 144, 12, 0, 1);
    Child(L"STATIC", L"", SS_ETCHEDHORZ, 28, 160, 313, 1, 0, 1);
    Child(L"STATIC", L"伙伴一", SS_LEFTNOWORDWRAP | SS_NOTIFY, 60, 168, 60, 12, 0, 1);
    Child(L"STATIC", L"伙伴二", SS_LEFTNOWORDWRAP | SS_NOTIFY, 140, 168, 60, 12, 0, 1);
    Child(L"STATIC", L"伙伴三", SS_LEFTNOWORDWRAP | SS_NOTIFY, 220, 168, 48, 12, 0, 1);

    // Below everything it frames: the tab control, then the group boxes on it.
    tabs = Child(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS | WS_GROUP, 0, 0, 347, 201);
    const wchar_t* captions[] = {L"软件选项", L"关于我们"};
    for (int i = 0; i < 2; ++i) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(captions[i]);
        SendMessageW(tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
        SetWindowPos(pages[i][0], HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    SetWindowPos(tabs, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void Show() {
    ShowWindow(form, SW_HIDE);
    ShowWindow(form, SW_SHOW);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kTrayMessage:
            if (lParam == WM_LBUTTONUP) Show();
            if (lParam == WM_RBUTTONUP) {
                POINT at;
                GetCursorPos(&at);
                SetForegroundWindow(hwnd);
                const int chosen = TrackPopupMenu(trayMenu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x,
                                                  at.y, 0, hwnd, nullptr);
                PostMessageW(hwnd, WM_NULL, 0, 0);
                if (chosen == kShowId) Show();
                if (chosen == kHideId) ShowWindow(form, SW_HIDE);
                if (chosen == kExitId) DestroyWindow(form);
            }
            return 0;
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
            if (LOWORD(wParam) == kMinimizeId) ShowWindow(form, SW_HIDE);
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

}  // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, PWSTR, int) {
    instance = hInstance;
    // Its own name, so that it can run beside the real program.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"lean-title");
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 0;
    SetProcessShutdownParameters(0x3FF, 0);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    HICON icon = static_cast<HICON>(
        LoadImageW(instance, L"MAINICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    WNDCLASSW wc = {};
    wc.lpfnWndProc = FormProc;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"LeanForm";
    if (!RegisterClassW(&wc)) return 0;
    HDC screen = GetDC(nullptr);
    dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    font = CreateFontW(-Scale(12), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"宋体");

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPSIBLINGS;
    RECT frame = {0, 0, Scale(347), Scale(236)};
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_CONTROLPARENT);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    form = CreateWindowExW(WS_EX_CONTROLPARENT, L"LeanForm", L"Orvanne 1.0.20100830", style,
                           (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                           (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr,
                           nullptr, instance, nullptr);
    if (!form) return 0;
    CreateControls();
    ShowWindow(form, SW_SHOWNORMAL);
    UpdateWindow(form);

    trayMenu = CreatePopupMenu();
    AppendMenuW(trayMenu, MF_STRING, 1, L"检测更新");
    AppendMenuW(trayMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(trayMenu, MF_STRING, kShowId, L"显示窗口");
    AppendMenuW(trayMenu, MF_STRING, kHideId, L"隐藏窗口");
    AppendMenuW(trayMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(trayMenu, MF_STRING, kExitId, L"退出程序");
    tray.cbSize = NOTIFYICONDATAW_V2_SIZE;
    tray.hWnd = form;
    tray.uID = 1;
    tray.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    tray.uCallbackMessage = kTrayMessage;
    tray.hIcon = icon;
    lstrcpynW(tray.szTip, L"Orvanne", ARRAYSIZE(tray.szTip));
    Shell_NotifyIconW(NIM_ADD, &tray);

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
