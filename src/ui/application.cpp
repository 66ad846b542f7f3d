#include "application.h"

#include <commctrl.h>

#include "form.h"
#include "icon.h"
#include "text.h"
#include "window_class.h"

namespace ui {

Application application;

namespace {
constexpr wchar_t kClassName[] = L"TApplication";
constexpr UINT_PTR kWatchTimer = 1;
constexpr UINT kWatchTimerMs = 500;

// The minimized show its starter asked for, if it did: a shortcut set to run
// minimized, or `start /min`.
int MinimizedStart() {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    if (!(si.dwFlags & STARTF_USESHOWWINDOW)) return 0;
    switch (si.wShowWindow) {
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE:
            return si.wShowWindow;
    }
    return 0;
}
}  // namespace

Application::~Application() {
    if (handle_) DestroyWindow(handle_);
}

bool Application::Initialize(HINSTANCE instance) {
    instance_ = instance;
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    // The taskbar button's icons, each drawn for its size. Shared: the system
    // keeps them for the life of the process.
    const auto icon = static_cast<HICON>(
        LoadImageW(instance, kProgramIconName, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    const auto smallIcon = static_cast<HICON>(LoadImageW(instance, kProgramIconName, IMAGE_ICON,
                                                        GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    if (!RegisterClassOnce(instance, kClassName, WindowProc, icon, smallIcon)) return false;
    // Zero size in the middle of the screen: it exists for its taskbar button.
    handle_ = CreateWindowExW(0, kClassName, Title(), WS_POPUP | WS_CLIPSIBLINGS,
                              GetSystemMetrics(SM_CXSCREEN) / 2,
                              GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr, nullptr,
                              instance, nullptr);
    return handle_ != nullptr;
}

void Application::SetTitle(const wchar_t* title) {
    title_ = title;
    if (handle_) SetWindowTextW(handle_, title);
}

bool Application::CreateForm(Form& form) {
    const bool first = !mainForm_;
    if (!form.Create(instance_, handle_, /*endsLoop=*/first)) return false;
    if (first) mainForm_ = &form;
    return first || form.Finish();
}

void Application::Start(bool show) {
    if (started_) return;
    started_ = true;
    show = show && mainForm_ && mainForm_->Handle();
    // Windows gives the first show of a process the command its starter
    // asked for, whatever the call says. Minimized, it goes to the window
    // that carries the taskbar button: the form, owned, would be left as a
    // caption bar on the desktop.
    const int minimized = show ? MinimizedStart() : 0;
    if (minimized) {
        minimizedByStart_ = true;
        ShowWindow(handle_, minimized);
    } else if (show) {
        HWND form = mainForm_->Handle();
        ShowWindow(form, SW_SHOWNORMAL);
        // Asked to run maximized: the form keeps its one size.
        if (GetWindowLongW(form, GWL_STYLE) & WS_MAXIMIZE) ShowWindow(form, SW_SHOWNORMAL);
        // Painted now, not once the loop gets to it: what follows may wait
        // on other processes.
        RedrawWindow(form, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
    // A step may cancel one after it.
    for (int i = 0; i < stepCount_; ++i) {
        const Step s = steps_[i];
        if (s.step) s.step(s.context);
    }
    stepCount_ = 0;
    // Then the taskbar button: the shell draws it too, and the icon is the
    // way back that the program lives by.
    if (show && !minimized) ShowWindow(handle_, SW_SHOWNOACTIVATE);
    // Last, as none of it is on screen; a form that cannot be made whole
    // ends the program, as one that cannot be made at all does.
    if (mainForm_ && !mainForm_->Finish()) Terminate();
}

void Application::Restore() {
    if (GetWindowLongW(handle_, GWL_STYLE) & WS_MINIMIZE) ShowWindow(handle_, SW_SHOWNOACTIVATE);
}

bool Application::AfterStart(StartStep step, void* context) {
    if (started_) {
        step(context);
        return true;
    }
    if (stepCount_ == kMaxSteps) return false;
    steps_[stepCount_++] = {step, context};
    return true;
}

void Application::CancelAfterStart(void* context) {
    for (int i = 0; i < stepCount_; ++i)
        if (steps_[i].context == context) steps_[i].step = nullptr;
}

void Application::Dispatch(MSG& msg) {
    if (Form* form = mainForm_; form && form->Handle()) {
        if (form->PreTranslate(msg) || IsDialogMessageW(form->Handle(), &msg)) return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void Application::Run() {
    for (;;) {
        const DWORD count = static_cast<DWORD>(watchedCount_);
        const DWORD woke = MsgWaitForMultipleObjectsEx(count, watched_, INFINITE, QS_ALLINPUT,
                                                       MWMO_INPUTAVAILABLE);
        if (woke < WAIT_OBJECT_0 + count) {
            CheckWatched();
            continue;
        }
        if (woke != WAIT_OBJECT_0 + count) break;
        int code;
        if (!DispatchWaiting(code)) break;
    }
    if (mainForm_) mainForm_->Close();
}

bool Application::Watch(HANDLE handle, WaitEvent event, void* context) {
    if (!handle || watchedCount_ == kMaxWatched) return false;
    if (watchedCount_ == 0 && modal_ > 0 && !SetTimer(handle_, kWatchTimer, kWatchTimerMs, nullptr))
        return false;
    watched_[watchedCount_] = handle;
    watchers_[watchedCount_] = {event, context};
    ++watchedCount_;
    return true;
}

void Application::Unwatch(HANDLE handle) {
    for (int i = 0; i < watchedCount_; ++i) {
        if (watched_[i] != handle) continue;
        --watchedCount_;
        watched_[i] = watched_[watchedCount_];
        watchers_[i] = watchers_[watchedCount_];
        if (watchedCount_ == 0) KillTimer(handle_, kWatchTimer);
        return;
    }
}

void Application::CheckWatched() {
    for (;;) {
        const DWORD count = static_cast<DWORD>(watchedCount_);
        const DWORD signalled =
            count ? WaitForMultipleObjects(count, watched_, FALSE, 0) : WAIT_TIMEOUT;
        if (signalled >= WAIT_OBJECT_0 + count) return;
        // Forgotten first: a signalled object would wake every wait at once again.
        HANDLE handle = watched_[signalled - WAIT_OBJECT_0];
        const Watcher w = watchers_[signalled - WAIT_OBJECT_0];
        Unwatch(handle);
        w.event(w.context, handle);
    }
}

void Application::EnterModal() {
    if (modal_++ == 0 && watchedCount_ > 0) SetTimer(handle_, kWatchTimer, kWatchTimerMs, nullptr);
}

void Application::LeaveModal() {
    if (modal_ == 0 || --modal_ > 0) return;
    KillTimer(handle_, kWatchTimer);
    // What was signalled since the last tick is not left to the next wake.
    CheckWatched();
}

bool Application::DispatchWaiting(int& quitCode) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quitCode = static_cast<int>(msg.wParam);
            return false;
        }
        Dispatch(msg);
    }
    return true;
}

void Application::ProcessMessages() {
    // A quit is left for the message loop.
    if (int code; !DispatchWaiting(code)) PostQuitMessage(code);
}

void Application::Terminate() { PostQuitMessage(0); }

LRESULT CALLBACK Application::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT result = 0;
        application.hook_ && application.hook_(application.hookContext_, msg, wParam, lParam, result))
        return result;
    switch (msg) {
        case WM_TIMER:
            if (wParam == kWatchTimer) application.CheckWatched();
            return 0;
        case WM_SIZE:
            // Restored: the start's minimized show is over.
            if (wParam != SIZE_MINIMIZED) application.minimizedByStart_ = false;
            break;
        case WM_SHOWWINDOW:
            // Hidden: so is it.
            if (!wParam) application.minimizedByStart_ = false;
            break;
        case WM_ENDSESSION:
            // The session really ends: close down as if the user had quit.
            if (wParam) application.Terminate();
            return 0;
        case WM_SETFOCUS:
            // Activated through its taskbar button: the main form takes over.
            if (Form* form = application.mainForm_) {
                HWND main = form->Handle();
                if (main && IsWindowVisible(main) && IsWindowEnabled(main)) SetFocus(main);
            }
            return 0;
        case WM_SYSCOMMAND:
            switch (wParam & 0xFFF0) {
                case SC_RESTORE: {
                    // Restored from its taskbar button: the main form comes back.
                    const LRESULT result = DefWindowProcW(hwnd, msg, wParam, lParam);
                    if (Form* form = application.mainForm_; form && form->Handle())
                        ShowWindow(form->Handle(), SW_SHOW);
                    return result;
                }
                case SC_CLOSE:
                case SC_MINIMIZE:
                case SC_MAXIMIZE:
                case SC_SIZE:
                case SC_MOVE:
                    return 0;
            }
            break;
        case WM_CLOSE:
            // Closing this window would take the forms it owns with it.
            return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

namespace {

// Without an owner and task-modal: every window of the program is disabled
// while it is up, and it keeps a taskbar button of its own even when the
// program is hidden in the notification area.
int Box(const wchar_t* text, UINT type) {
    ModalLoop loop;
    // The buttons in the language of the texts, where Windows has it.
    return MessageBoxExW(nullptr, text, application.Title(), type | MB_TASKMODAL | MB_SETFOREGROUND,
                         TextLanguage());
}

}  // namespace

void ShowMessage(const wchar_t* text) { Box(text, MB_OK); }

bool Ask(const wchar_t* text) {
    return Box(text, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

}  // namespace ui
