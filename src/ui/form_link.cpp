// Links: labels with a click event. The keyboard reaches them in the tab
// order and opens them with Enter or Space, as a click does; they draw the
// focus as Windows draws it on links, and tell screen readers they are links.
#include <oleacc.h>

#include <new>

#include "form.h"
#include "form_window.h"
#include "system.h"

namespace ui {
namespace {

// Sent by a link's accessible object, on the window's own thread: the form's
// words for what opening a link does.
constexpr UINT kAskAction = WM_APP + 0x3F10;
// Posted by it: a screen reader's call returns before the link opens, and
// whatever the opening shows cannot hold the reader up.
constexpr UINT kOpenLater = WM_APP + 0x3F11;

// What a link's object answers to: IUnknown, IDispatch and IAccessible.
// Written out here: the import library that carries them brings in more.
constexpr IID kInterfaces[] = {
    {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},
    {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},
    {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}},
};
constexpr const IID& kIAccessible = kInterfaces[2];

bool IsKeyThatOpens(WPARAM key) { return key == VK_RETURN || key == VK_SPACE; }

// All of it drawn again, background too.
void Repaint(HWND link) { RedrawWindow(link, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE); }

// Where the text is drawn: a label may be wider than its text. The focus
// rectangle frames this, and a screen reader points at it.
RECT TextRect(HWND link) {
    wchar_t chars[256];
    const int length = GetWindowTextW(link, chars, 256);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(link, WM_GETFONT, 0, 0));
    const SIZE text = form_window::TextExtent(link, font, chars, length);
    RECT r = {};
    GetClientRect(link, &r);
    if (text.cx < r.right) r.right = text.cx;
    if (text.cy < r.bottom) r.bottom = text.cy;
    return r;
}

// Focused, and the cues not hidden: hidden after a start by mouse until the
// keyboard is used, as every control of a dialog does.
bool ShowsFocus(HWND link) {
    return GetFocus() == link && !(SendMessageW(link, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS);
}

BSTR Copy(const wchar_t* text) {
    using Fn = BSTR(WINAPI*)(const OLECHAR*);
    const auto alloc = SystemLibraryFunction<Fn>(L"oleaut32.dll", "SysAllocString");
    return alloc ? alloc(text) : nullptr;
}

HRESULT Answer(BSTR* out, const wchar_t* text) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!text || !*text) return S_FALSE;
    *out = Copy(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// What a screen reader is handed for a link: its role, text, state and action
// are its own; where it sits among the window's objects is the system's
// standard object's to say. It holds the window, never the form, and asks
// again each time: a reader may keep it after either is gone.
class LinkAccessible final : public IAccessible {
public:
    explicit LinkAccessible(HWND link) : link_(link) {
        using Fn = HRESULT(WINAPI*)(HWND, LONG, REFIID, void**);
        const auto create = SystemLibraryFunction<Fn>(L"oleacc.dll", "CreateStdAccessibleObject");
        if (!create || FAILED(create(link, OBJID_CLIENT, kIAccessible, reinterpret_cast<void**>(&std_))))
            std_ = nullptr;
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        for (const IID& known : kInterfaces) {
            if (InlineIsEqualGUID(iid, known)) {
                *out = static_cast<IAccessible*>(this);
                AddRef();
                return S_OK;
            }
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) {
            this->~LinkAccessible();
            HeapFree(GetProcessHeap(), 0, this);
        }
        return left;
    }

    // IDispatch: readers use the interface itself.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible: the link's own.
    STDMETHODIMP get_accChildCount(long* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP get_accChild(VARIANT, IDispatch** child) override {
        if (!child) return E_POINTER;
        *child = nullptr;
        return E_INVALIDARG;
    }
    STDMETHODIMP get_accName(VARIANT child, BSTR* name) override {
        if (const HRESULT refused = Reach(child)) return refused;
        // The text of now: it follows the language of the window.
        wchar_t text[256];
        text[0] = L'\0';
        GetWindowTextW(link_, text, 256);
        return Answer(name, text);
    }
    STDMETHODIMP get_accRole(VARIANT child, VARIANT* role) override {
        if (!role) return E_POINTER;
        if (!IsSelf(child)) return E_INVALIDARG;
        role->vt = VT_I4;
        role->lVal = ROLE_SYSTEM_LINK;
        return S_OK;
    }
    STDMETHODIMP get_accState(VARIANT child, VARIANT* state) override {
        if (!state) return E_POINTER;
        if (const HRESULT refused = Reach(child)) return refused;
        LONG s = STATE_SYSTEM_LINKED;
        s |= IsWindowEnabled(link_) ? STATE_SYSTEM_FOCUSABLE : STATE_SYSTEM_UNAVAILABLE;
        if (!IsWindowVisible(link_)) s |= STATE_SYSTEM_INVISIBLE;
        if (GetFocus() == link_) s |= STATE_SYSTEM_FOCUSED;
        state->vt = VT_I4;
        state->lVal = s;
        return S_OK;
    }
    STDMETHODIMP get_accFocus(VARIANT* focus) override {
        if (!focus) return E_POINTER;
        const bool focused = GetFocus() == link_;
        focus->vt = focused ? VT_I4 : VT_EMPTY;
        focus->lVal = CHILDID_SELF;
        return focused ? S_OK : S_FALSE;
    }
    STDMETHODIMP get_accSelection(VARIANT* selection) override {
        if (!selection) return E_POINTER;
        selection->vt = VT_EMPTY;
        return S_FALSE;
    }
    STDMETHODIMP get_accDefaultAction(VARIANT child, BSTR* action) override {
        if (const HRESULT refused = Reach(child)) return refused;
        return Answer(action, reinterpret_cast<const wchar_t*>(SendMessageW(link_, kAskAction, 0, 0)));
    }
    STDMETHODIMP accDoDefaultAction(VARIANT child) override {
        if (const HRESULT refused = Reach(child)) return refused;
        return PostMessageW(link_, kOpenLater, 0, 0) ? S_OK : E_FAIL;
    }
    STDMETHODIMP accSelect(long flags, VARIANT child) override {
        if (flags != SELFLAG_TAKEFOCUS) return E_INVALIDARG;
        if (const HRESULT refused = Reach(child)) return refused;
        SetFocus(link_);
        return S_OK;
    }
    STDMETHODIMP accLocation(long* left, long* top, long* width, long* height,
                             VARIANT child) override {
        if (!left || !top || !width || !height) return E_POINTER;
        if (const HRESULT refused = Reach(child)) return refused;
        const RECT r = ScreenTextRect();
        *left = r.left;
        *top = r.top;
        *width = r.right - r.left;
        *height = r.bottom - r.top;
        return S_OK;
    }
    STDMETHODIMP accHitTest(long x, long y, VARIANT* at) override {
        if (!at) return E_POINTER;
        const RECT r = ScreenTextRect();
        const bool inside =
            IsWindow(link_) && x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        at->vt = inside ? VT_I4 : VT_EMPTY;
        at->lVal = CHILDID_SELF;
        return inside ? S_OK : S_FALSE;
    }
    STDMETHODIMP put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

    // IAccessible: the standard object's; a link's object is handed out only
    // with one.
    STDMETHODIMP get_accParent(IDispatch** parent) override {
        return std_->get_accParent(parent);
    }
    STDMETHODIMP accNavigate(long direction, VARIANT start, VARIANT* end) override {
        return std_->accNavigate(direction, start, end);
    }
    STDMETHODIMP get_accValue(VARIANT child, BSTR* value) override {
        return std_->get_accValue(child, value);
    }
    STDMETHODIMP get_accDescription(VARIANT child, BSTR* text) override {
        return std_->get_accDescription(child, text);
    }
    STDMETHODIMP get_accHelp(VARIANT child, BSTR* text) override {
        return std_->get_accHelp(child, text);
    }
    STDMETHODIMP get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        return std_->get_accHelpTopic(file, child, topic);
    }
    STDMETHODIMP get_accKeyboardShortcut(VARIANT child, BSTR* keys) override {
        return std_->get_accKeyboardShortcut(child, keys);
    }

    bool HasStandard() const { return std_ != nullptr; }

private:
    ~LinkAccessible() {
        if (std_) std_->Release();
    }

    // Why a question about `child` has no answer: it is not the link, or
    // the link's window is gone; S_OK when it has one.
    HRESULT Reach(const VARIANT& child) const {
        if (!IsSelf(child)) return E_INVALIDARG;
        return IsWindow(link_) ? S_OK : CO_E_OBJNOTCONNECTED;
    }

    RECT ScreenTextRect() const {
        RECT r = TextRect(link_);
        MapWindowPoints(link_, nullptr, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    const HWND link_;
    IAccessible* std_ = nullptr;
    LONG refs_ = 1;
};

// The answer to WM_GETOBJECT for a link's client area; 0 leaves it to the system.
LRESULT AccessibleAnswer(HWND link, WPARAM flags) {
    using Fn = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);
    // Loaded on the first question: most runs are never asked.
    const auto answer = SystemLibraryFunction<Fn>(L"oleacc.dll", "LresultFromObject");
    void* memory = answer ? HeapAlloc(GetProcessHeap(), 0, sizeof(LinkAccessible)) : nullptr;
    if (!memory) return 0;
    auto* object = new (memory) LinkAccessible(link);
    // Without the system's object to say where the link sits, a reader could
    // not find its way to it: the system's own answer serves better then.
    const LRESULT result = object->HasStandard() ? answer(kIAccessible, flags, object) : 0;
    object->Release();
    return result > 0 ? result : 0;
}

}  // namespace

bool Form::IsLink(int index) const {
    const ControlDesc& c = desc_.controls[index];
    return c.kind == Kind::Label && c.onClick;
}

LRESULT CALLBACK Form::LinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The form's window holds its controls' and is gone, or going, before them.
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(GetAncestor(hwnd, GA_ROOT), GWLP_USERDATA));
    switch (msg) {
        case WM_GETDLGCODE: {
            // The arrow keys would take the focus to the plain text beside
            // it, in its group: a link keeps them.
            LRESULT code = form_window::CallOwnProc(hwnd, msg, wParam, lParam) | DLGC_WANTARROWS;
            // Enter opens the link, not the default button.
            const auto* m = reinterpret_cast<const MSG*>(lParam);
            if (m && IsKeyThatOpens(wParam) && (m->message == WM_KEYDOWN || m->message == WM_CHAR))
                code |= DLGC_WANTMESSAGE;
            return code;
        }
        case WM_KEYDOWN:
            // A key held down opens it once.
            if (!IsKeyThatOpens(wParam)) break;
            if (!(lParam & (1 << 30)) && form) form->Click(form->IndexOf(hwnd));
            return 0;
        case WM_CHAR:
            if (IsKeyThatOpens(wParam)) return 0;
            break;
        case kOpenLater:
            if (form) form->Click(form->IndexOf(hwnd));
            return 0;
        case kAskAction:
            return reinterpret_cast<LRESULT>(form ? form->linkAction_ : L"");
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            Repaint(hwnd);
            break;
        case WM_UPDATEUISTATE: {
            const LRESULT result = form_window::CallOwnProc(hwnd, msg, wParam, lParam);
            if (GetFocus() == hwnd) Repaint(hwnd);
            return result;
        }
        case WM_PAINT: {
            if (wParam || !ShowsFocus(hwnd)) break;
            // All of it again: the rectangle inverts what is under it, so it
            // goes once over a label drawn afresh.
            Repaint(hwnd);
            const LRESULT result = form_window::CallOwnProc(hwnd, msg, wParam, lParam);
            if (HDC dc = GetDC(hwnd)) {
                const RECT r = TextRect(hwnd);
                DrawFocusRect(dc, &r);
                ReleaseDC(hwnd, dc);
            }
            return result;
        }
        case WM_GETOBJECT:
            if (static_cast<LONG>(lParam) != OBJID_CLIENT || !form) break;
            // Handing the object over goes through COM.
            form->com_.Enter();
            if (const LRESULT answer = AccessibleAnswer(hwnd, wParam)) return answer;
            break;
    }
    return form_window::CallOwnProc(hwnd, msg, wParam, lParam);
}

}  // namespace ui
