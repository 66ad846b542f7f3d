// The application object: its zero-size window carries the taskbar button and
// owns the forms, so that hiding it removes the button without touching them.
#pragma once
#include <windows.h>

namespace ui {

class Form;

class Application {
public:
    Application() = default;
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    bool Initialize(HINSTANCE instance);
    void SetTitle(const wchar_t* title);
    const wchar_t* Title() const { return title_; }
    HWND Handle() const { return handle_; }
    HINSTANCE Instance() const { return instance_; }
    Form* MainForm() const { return mainForm_; }

    // Creates and shows the form; the first one becomes the main form.
    bool CreateForm(Form& form);
    // Runs the message loop until the main form is gone or Terminate is called,
    // then destroys the main form.
    void Run();
    // Handles the messages waiting now, then returns.
    void ProcessMessages();
    void Terminate();

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void Dispatch(MSG& msg);

    HINSTANCE instance_ = nullptr;
    HWND handle_ = nullptr;
    const wchar_t* title_ = L"";
    Form* mainForm_ = nullptr;
};

extern Application application;

// Modal notice with one OK button, captioned with the application title.
void ShowMessage(const wchar_t* text);

}  // namespace ui
