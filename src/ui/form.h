// A top-level window built from a declarative description of its controls.
#pragma once
#include <windows.h>

#include <cstddef>

#include "handles.h"
#include "text.h"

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

enum class Kind : unsigned char {
    Button,
    RadioButton,
    CheckBox,
    GroupBox,     // frames the controls that name it: they stand beside it, on its parent
    Label,
    Edit,
    Bevel,        // a horizontal rule along the bottom edge
    PageControl,  // its pages are the TabSheets that name it as parent, first one active
    TabSheet,
};

enum Flag : unsigned {
    Checked = 1u << 0,
    TabStop = 1u << 1,
    Group = 1u << 2,  // first control of a keyboard group (arrow keys stay inside it)
    ReadOnly = 1u << 3,
    HandCursor = 1u << 4,
    Fill = 1u << 5,  // takes its parent's whole client area
};
// A description keeps them in a byte.
static_assert(Fill < 0x100);

constexpr COLORREF kDefaultColor = CLR_INVALID;

// Controls are listed in keyboard order, each container followed by what it
// holds; a control's parent comes before it. Stored widest first, whatever
// the order given: no padding between the fields of a table of them.
struct ControlDesc {
    constexpr ControlDesc(Kind kind, signed char parent, short left, short top, short width,
                          short height, Caption caption, unsigned flags, COLORREF textColor,
                          Event onClick)
        : caption(caption),
          onClick(onClick),
          textColor(textColor),
          left(left),
          top(top),
          width(width),
          height(height),
          kind(kind),
          parent(parent),
          flags(static_cast<unsigned char>(flags)) {}

    Caption caption;
    Event onClick;
    COLORREF textColor;
    short left, top, width, height;  // pixels at 96 dpi
    Kind kind;
    signed char parent;  // index of the parent control in the same table; -1 is the form
    unsigned char flags;  // Flag bits
};

struct FormDesc {
    const wchar_t* className;
    const wchar_t* caption;
    short clientWidth, clientHeight;  // pixels at 96 dpi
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
    // Checks or clears it without a click: no event fires.
    void SetChecked(bool checked) const;
    // Copies the text, cut to fit and always terminated; returns its length.
    int Text(wchar_t* buffer, int size) const;

private:
    HWND hwnd_;
};

class Form {
public:
    static constexpr int kMaxControls = 32;

    explicit Form(const FormDesc& desc) : desc_(desc) {}
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // Makes the window and the controls of the pages on show, hidden, owned
    // by `owner`. Destroying a form made with `endsLoop` ends the thread's
    // message loop.
    bool Create(HINSTANCE instance, HWND owner, bool endsLoop);
    // Makes what may wait until the window is on screen: its icons, which
    // its caption does not show, and what the pages not shown at first hold.
    bool Finish();
    HWND Handle() const { return hwnd_; }
    // A control that waits for Finish is made when asked for; a const form
    // sees only those made.
    Control operator[](int index);
    Control operator[](int index) const { return Control(controls_[index]); }
    // Fires a control's click event, as a click on it would.
    void Click(int index);
    // Greys a control, or lets it be used again. The keyboard focus leaves a
    // control that goes grey for the next in the tab order, as in a dialog.
    void Enable(int index, bool enabled);
    int Caption(wchar_t* buffer, int size) const;
    void SetCaption(const wchar_t* caption);
    // What a screen reader says clicking a link does (a label with a click
    // event is a link); the text must outlive its use, it is read when asked.
    void SetLinkAction(const wchar_t* action) { linkAction_ = action; }
    // The font its controls use in place of the description's: `height` is
    // in pixels at 96 dpi, as there. Before Create, or followed by Retext.
    void SetFont(const wchar_t* face, int height);
    // Takes every caption from the string table again (its language may have
    // changed) and lays the controls out for them.
    void Retext();
    void Close();
    // Keyboard handling of the form's own before the dialog manager's; true
    // when the message was used.
    bool PreTranslate(const MSG& msg);
    // Runs `call` once the message being handled has been answered; a call
    // already waiting is not queued twice.
    void Post(Event call);

protected:
    // A form is never deleted through a pointer to its base.
    ~Form();
    virtual void DoCreate() {}
    virtual void DoDestroy() {}
    // The form's own message table; true when the message was handled.
    virtual bool Dispatch(Message&) { return false; }

private:
    // The controls on the pages not shown at first, or all the others.
    bool CreateControls(bool laterPages);
    bool CreateControl(int index);
    bool OnLaterPage(int index) const;
    // Whether a page is the first of its page control's.
    bool FirstPage(int index) const;
    // Which of its page control's pages a page is, from 0.
    int PageIndex(int index) const;
    int IndexOf(HWND hwnd) const;
    // The control whose window holds this one's, -1 for the form.
    int WindowParentOf(int index) const;
    // What a control draws its background with (WM_CTLCOLORSTATIC, ...).
    LRESULT ControlBackground(UINT msg, WPARAM dc, LPARAM control) const;
    // The same with the control's own text colour.
    LRESULT ControlColors(UINT msg, WPARAM dc, LPARAM control) const;
    // An owner-drawn bevel; false for any other item.
    bool DrawBevel(const DRAWITEMSTRUCT& item) const;
    int Scale(int pixels) const;
    SIZE FrameSize(int dpi) const;
    void PlaceFrame(int left, int top);
    Font MakeFont() const;
    HFONT FontInUse() const;
    struct Placement {
        int left, top, width, height;
    };
    // Where a control goes at the form's dpi, in the font in use.
    Placement Place(int index) const;
    void SetIcons();
    void ApplyDpi();
    // The controls with a bit in `which`.
    void Layout(unsigned which = ~0u);
    void ShowPage(HWND pageControl);
    void ShowKeyboardCues(const MSG& msg);
    HWND NextTabStop(HWND from, bool previous) const;
    void MoveFocus(HWND to);
    void OnCommand(int index, UINT code);
    // A label with a click event: a link, reached and opened by the keyboard
    // too, and shown as one to screen readers (form_link.cpp).
    bool IsLink(int index) const;
    static LRESULT CALLBACK LinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void RunPosted();
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    // The most used first and the arrays last: a member within 128 bytes of
    // the start is reached with a one-byte offset.
    const FormDesc& desc_;
    HINSTANCE instance_ = nullptr;
    HWND hwnd_ = nullptr;
    int dpi_ = 96;
    int fontHeight_ = 0;
    bool endsLoop_ = false;
    bool finished_ = false;
    HWND lastFocus_ = nullptr;
    Font font_;
    Event posted_[4] = {};
    const wchar_t* linkAction_ = L"";
    ComApartment com_;  // for the links' accessible objects
    HWND controls_[kMaxControls] = {};
    Icon icons_[2];  // ICON_SMALL, ICON_BIG
    wchar_t fontFace_[LF_FACESIZE] = {};
};

}  // namespace ui
