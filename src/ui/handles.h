// Small owners for Win32 handles: one type per kind of release call.
#pragma once
#include <windows.h>
#include <objbase.h>

#include "system.h"

namespace ui {

template <class T, void (*Release)(T)>
class Unique {
public:
    Unique() = default;
    explicit Unique(T h) : h_(h) {}
    ~Unique() { reset(); }
    Unique(Unique&& o) noexcept : h_(o.release()) {}
    Unique& operator=(Unique&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;

    T get() const { return h_; }
    explicit operator bool() const { return h_ != T{}; }
    T release() {
        T h = h_;
        h_ = T{};
        return h;
    }
    void reset(T h = T{}) {
        if (h_ != T{}) Release(h_);
        h_ = h;
    }

private:
    T h_{};
};

inline void CloseKernelHandle(HANDLE h) { ::CloseHandle(h); }
inline void DeleteFont(HFONT h) { ::DeleteObject(h); }
inline void DestroyIconHandle(HICON h) { ::DestroyIcon(h); }
inline void UnhookHook(HHOOK h) { ::UnhookWindowsHookEx(h); }
inline void DestroyWindowHandle(HWND h) { ::DestroyWindow(h); }

using KernelHandle = Unique<HANDLE, CloseKernelHandle>;
using Font = Unique<HFONT, DeleteFont>;
using Icon = Unique<HICON, DestroyIconHandle>;
using Hook = Unique<HHOOK, UnhookHook>;
using Window = Unique<HWND, DestroyWindowHandle>;

// The thread's COM apartment (single-threaded), entered on first need and
// left when this goes. COM itself is loaded only then: most runs never need
// it, and loading it at start costs every run.
class ComApartment {
public:
    ComApartment() = default;
    ~ComApartment() {
        if (leave_) leave_();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    void Enter() {
        if (leave_) return;
        using EnterFn = HRESULT(WINAPI*)(void*, DWORD);
        using LeaveFn = void(WINAPI*)();
        const auto enter = SystemLibraryFunction<EnterFn>(L"ole32.dll", "CoInitializeEx");
        const auto leave = SystemLibraryFunction<LeaveFn>(L"ole32.dll", "CoUninitialize");
        if (enter && leave &&
            SUCCEEDED(enter(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
            leave_ = leave;
    }

private:
    void(WINAPI* leave_)() = nullptr;
};

}  // namespace ui
