// A top-level window built from a declarative description of its controls.
#pragma once
#include <windows.h>

#include <cstddef>

#include "handles.h"

namespace ui {

class Form;

// Events are plain functions so that a form description can be constant data.
using Event = void (*)(Form&);

template <auto Method>
struct EventThunk;
template <class F, void (F::*Method)()>
struct EventThunk<Method> {
    static void Call(Form& form) { (static_cast<F&>(form).*Method)(); }
};
// ui::On<&TMyForm::Button1Click> turns a handler method into an Event.
template <auto Method>
constexpr Event On = &EventThunk<Method>::Call;

enum class Kind : unsigned char { GroupBox, RadioButton, CheckBox, Label, Button };

enum Flag : unsigned {
    Checked = 1u << 0,
    TabStop = 1u << 1,
    Group = 1u << 2,  // first control of a keyboard group (arrow keys stay inside it)
};

struct ControlDesc {
    Kind kind;
    signed char parent;  // index of the parent control in the same table; -1 is the form
    short left, top, width, height;
    const wchar_t* caption;
    unsigned flags;
    Event onClick;
};

struct FormDesc {
    const wchar_t* className;
    const wchar_t* caption;
    short clientWidth, clientHeight;
    const wchar_t* fontFace;
    short fontHeight;
    const ControlDesc* controls;
    unsigned char controlCount;
};

struct Message {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
};

template <class F>
struct MessageBinding {
    UINT msg;
    void (F::*handler)(Message&);
};

template <class F, std::size_t N>
bool DispatchByTable(F& form, const MessageBinding<F> (&table)[N], Message& m) {
    for (const auto& b : table) {
        if (b.msg == m.msg) {
            (form.*b.handler)(m);
            return true;
        }
    }
    return false;
}

// A control as its form's handlers see it.
class Control {
public:
    explicit Control(HWND hwnd) : hwnd_(hwnd) {}
    HWND Handle() const { return hwnd_; }
    bool Checked() const;
    void Click() const;  // fires the control's click as a user's click would

private:
    HWND hwnd_;
};

class Form {
public:
    static constexpr int kMaxControls = 32;

    explicit Form(const FormDesc& desc) : desc_(desc) {}
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    HWND Handle() const { return hwnd_; }
    Control operator[](int index) const { return Control(controls_[index]); }
    void Close();
    // Runs `call` once the message being handled has been answered; a call
    // already waiting is not queued twice.
    void Post(Event call);

protected:
    virtual void DoCreate() {}
    virtual void DoDestroy() {}
    // The form's own message table; true when the message was handled.
    virtual bool Dispatch(Message&) { return false; }

private:
    friend class Application;
    bool Create(HINSTANCE instance, HWND owner);
    bool CreateControls(HINSTANCE instance);
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    void RunPosted();
    void OnCommand(HWND from);
    static LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    const FormDesc& desc_;
    HWND hwnd_ = nullptr;
    HWND controls_[kMaxControls] = {};
    HWND lastFocus_ = nullptr;
    Font font_;
    Event posted_[4] = {};
};

}  // namespace ui
