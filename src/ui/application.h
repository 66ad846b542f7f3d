// The application object: its zero-size window carries the taskbar button and
// owns the forms, so that hiding it removes the button without touching them.
#pragma once
#include <windows.h>

namespace ui {

class Form;

// Called on the window's thread once a watched object is signalled.
using WaitEvent = void (*)(void* context, HANDLE signalled);
// A step of the start that may wait until the window is on screen.
using StartStep = void (*)(void* context);
// Sees the application window's messages before it does; true when the
// message was handled, its answer in `result`.
using MessageHook = bool (*)(void* context, UINT msg, WPARAM wParam, LPARAM lParam,
                             LRESULT& result);

class Application {
public:
    Application() = default;
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    bool Initialize(HINSTANCE instance);
    void SetTitle(const wchar_t* title);
    const wchar_t* Title() const { return title_ ? title_ : L""; }
    HWND Handle() const { return handle_; }
    HINSTANCE Instance() const { return instance_; }
    Form* MainForm() const { return mainForm_; }

    // Creates the form, not yet shown; the first one becomes the main form.
    bool CreateForm(Form& form);
    // Shows the main form and paints it at once unless `show` is false; then
    // runs the steps that waited for that, shows the taskbar button with the
    // form, and finishes the form. A start asked to be minimized (a shortcut
    // set to run minimized, `start /min`) shows the taskbar button alone,
    // minimized, first; the form comes when the button is restored.
    void Start(bool show);
    // Minimized by its start and neither restored nor hidden since: the
    // taskbar button alone stands for the program.
    bool MinimizedByStart() const { return minimizedByStart_; }
    // Brings the taskbar button back from minimized without activating it.
    void Restore();
    // Runs `step` once the start is done, at once if it is: what need not
    // keep the person from the window (a call into the shell, say). Steps
    // run in the order asked; false when too many wait.
    bool AfterStart(StartStep step, void* context);
    // Forgets the steps still waiting with `context`.
    void CancelAfterStart(void* context);
    // Runs the message loop until the main form is gone or Terminate is called,
    // then destroys the main form.
    void Run();
    // Handles the messages waiting now, then returns.
    void ProcessMessages();
    void Terminate();

    // Waits for `handle` (a process, say) alongside the window's messages and,
    // once it is signalled, forgets it and calls `event`; false when too many
    // are watched. The handle must stay open while watched, and signalled
    // until `event` runs (a process; an event that resets manually).
    bool Watch(HANDLE handle, WaitEvent event, void* context);
    void Unwatch(HANDLE handle);
    // The same for the watched objects signalled by now.
    void CheckWatched();
    // A message box, a menu or a move of a window runs a loop of its own,
    // which waits for nothing watched: meanwhile a timer asks. Outside them
    // nothing ticks.
    void EnterModal();
    void LeaveModal();

    // One hook at a time; nullptr removes it.
    void HookMessages(MessageHook hook, void* context) {
        hook_ = hook;
        hookContext_ = context;
    }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void Dispatch(MSG& msg);
    // Dispatches the messages waiting now; false once it takes WM_QUIT, whose
    // code it gives.
    bool DispatchWaiting(int& quitCode);

    HINSTANCE instance_ = nullptr;
    HWND handle_ = nullptr;
    // Null until set, not L"": an object all zeros takes no room in the file.
    const wchar_t* title_ = nullptr;
    Form* mainForm_ = nullptr;
    // The message wait takes one object fewer than a plain wait.
    static constexpr int kMaxWatched = MAXIMUM_WAIT_OBJECTS - 1;
    HANDLE watched_[kMaxWatched] = {};
    struct Watcher {
        WaitEvent event;
        void* context;
    } watchers_[kMaxWatched] = {};
    int watchedCount_ = 0;
    int modal_ = 0;
    bool started_ = false;
    bool minimizedByStart_ = false;
    static constexpr int kMaxSteps = 4;
    struct Step {
        StartStep step;
        void* context;
    } steps_[kMaxSteps] = {};
    int stepCount_ = 0;
    MessageHook hook_ = nullptr;
    void* hookContext_ = nullptr;
};

extern Application application;

// Marks a loop of someone else's for as long as it lives.
class ModalLoop {
public:
    ModalLoop() { application.EnterModal(); }
    ~ModalLoop() { application.LeaveModal(); }
    ModalLoop(const ModalLoop&) = delete;
    ModalLoop& operator=(const ModalLoop&) = delete;
};

// Modal notice with one OK button, captioned with the application title.
void ShowMessage(const wchar_t* text);
// The same with Yes and No, No the default; true for Yes.
bool Ask(const wchar_t* text);

}  // namespace ui
