// The main window as a person and assistive tools see it: every control with
// its class, parent, text, place and size, the keyboard, the look at other dpi.
#include "talvix_fixture.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <map>
#include <thread>

#include "settings.h"

using namespace harness;

namespace {

constexpr int kNoButtonType = -1;

// How a control's place is decided.
enum class Place {
    Fixed,     // the box, scaled to the dpi
    Label,     // the box, or what its text takes if that is more
    Page,      // its page control's display area, below the tab strip
    FillsParent,
};

struct Expected {
    const char* name;
    // What holds it, "" the main window. A group box frames its controls:
    // they stand beside it on its own parent, above it, as in a dialog.
    const char* parent;
    const wchar_t* windowClass;
    int buttonType;  // BS_* for BUTTON-class controls
    const wchar_t* text;
    Box box;  // pixels at 96 dpi, relative to the parent's client area
    Place place;
};

// clang-format off
const Expected kControls[] = {
    // Focused at start, so the default button: the one Enter presses.
    {"Button1", "", L"Button", BS_DEFPUSHBUTTON, L"最小化", {272, 208, 75, 25}, Place::Fixed},
    {"Button2", "", L"Button", BS_PUSHBUTTON, L"关于", {192, 208, 75, 25}, Place::Fixed},
    {"Label1", "", L"Static", kNoButtonType, ORVANNE_LABEL1_CAPTION, {40, 216, 126, 12}, Place::Label},
    {"PageControl1", "", L"SysTabControl32", kNoButtonType, L"", {0, 0, 347, 201}, Place::Fixed},
    {"TabSheet1", "PageControl1", L"#32770", kNoButtonType, L"软件选项", {4, 24, 339, 173}, Place::Page},
    {"GroupBox1", "TabSheet1", L"Button", BS_GROUPBOX, L"允许关闭计算机...", {0, 0, 339, 173}, Place::FillsParent},
    {"RadioButton1", "GroupBox1", L"Button", BS_AUTORADIOBUTTON, L"允许关闭/重启计算机", {8, 24, 185, 17}, Place::Fixed},
    {"RadioButton2", "GroupBox1", L"Button", BS_AUTORADIOBUTTON, L"禁止关闭/重启计算机", {8, 48, 193, 17}, Place::Fixed},
    {"CheckBox_Hits", "GroupBox1", L"Button", BS_AUTOCHECKBOX, L"当禁止关闭/重启计算机时,进行提示", {8, 72, 233, 17}, Place::Fixed},
    {"Label8", "GroupBox1", L"Static", kNoButtonType, L"Windows XP 专用版", {224, 152, 102, 12}, Place::Label},
    {"TabSheet3", "PageControl1", L"#32770", kNoButtonType, L"关于我们", {4, 24, 339, 173}, Place::Page},
    {"GroupBox3", "TabSheet3", L"Button", BS_GROUPBOX, L"", {0, 0, 339, 173}, Place::FillsParent},
    {"Label4", "GroupBox3", L"Static", kNoButtonType, L"Orvanne", {24, 40, 96, 12}, Place::Label},
    {"Edit_Ver", "GroupBox3", L"Edit", kNoButtonType, L"1.0.20100830", {128, 37, 97, 20}, Place::Fixed},
    {"Label2", "GroupBox3", L"Static", kNoButtonType, ORVANNE_LABEL2_CAPTION, {24, 64, 174, 12}, Place::Label},
    {"Label3", "GroupBox3", L"Static", kNoButtonType, ORVANNE_LABEL3_CAPTION, {24, 88, 144, 12}, Place::Label},
    {"Bevel1", "GroupBox3", L"Static", kNoButtonType, L"", {24, 120, 313, 17}, Place::Fixed},
    {"Label5", "GroupBox3", L"Static", kNoButtonType, PartnerSiteName1, {56, 144, 60, 12}, Place::Label},
    {"Label6", "GroupBox3", L"Static", kNoButtonType, PartnerSiteName2, {136, 144, 60, 12}, Place::Label},
    {"Label7", "GroupBox3", L"Static", kNoButtonType, PartnerSiteName3, {216, 144, 48, 12}, Place::Label},
};
// clang-format on

using Controls = std::map<std::string, HWND>;

bool IsGroupBox(HWND hwnd) {
    return ClassOf(hwnd) == L"Button" && (GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

HWND HolderOf(const Expected& e, HWND main, Controls& c) { return *e.parent ? c[e.parent] : main; }

// Finds every control of the table by its parent, class and text.
Controls FindControls(HWND main) {
    Controls found;
    for (const Expected& e : kControls) {
        HWND parent = HolderOf(e, main, found);
        if (parent && IsGroupBox(parent)) parent = GetParent(parent);
        if (!parent) continue;
        for (HWND child : Children(parent)) {
            if (ClassOf(child) == e.windowClass && TextOf(child) == e.text) {
                found[e.name] = child;
                break;
            }
        }
    }
    return found;
}

int Scaled(long pixels, int dpi) { return MulDiv(pixels, dpi, 96); }

// True when the label on screen is exactly what its text looks like in the
// given font: the font in use, read back from the pixels.
bool DrawnInFont(HWND label, const wchar_t* face, int height) {
    RECT r = ScreenRect(label);
    std::vector<DWORD> shown = ScreenPixels(r);
    Canvas drawn(r.right - r.left, r.bottom - r.top);
    HFONT font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, face);
    HGDIOBJ old = SelectObject(drawn.dc(), font);
    RECT all = {0, 0, r.right - r.left, r.bottom - r.top};
    FillRect(drawn.dc(), &all, GetSysColorBrush(COLOR_BTNFACE));
    SetTextColor(drawn.dc(), GetSysColor(COLOR_WINDOWTEXT));
    SetBkMode(drawn.dc(), TRANSPARENT);
    DrawTextW(drawn.dc(), TextOf(label).c_str(), -1, &all, DT_LEFT | DT_NOPREFIX | DT_SINGLELINE);
    std::vector<DWORD> expected = drawn.Pixels();
    SelectObject(drawn.dc(), old);
    DeleteObject(font);
    // The same glyphs in the same places; the shades of their smoothed edges
    // may differ a little between a 32-bit and a 64-bit font renderer.
    for (size_t i = 0; i < shown.size(); ++i)
        if (!ColoursClose(shown[i], expected[i], 24)) return false;
    return true;
}

// The width the text takes in 宋体, and how far down its ink reaches.
SIZE TextSize(const std::wstring& text, int fontHeight) {
    HFONT font = CreateFontW(fontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, L"宋体");
    SIZE extent = {};
    {
        Canvas probe(1, 1);
        HGDIOBJ old = SelectObject(probe.dc(), font);
        GetTextExtentPoint32W(probe.dc(), text.c_str(), static_cast<int>(text.size()), &extent);
        SelectObject(probe.dc(), old);
    }
    Canvas canvas(extent.cx, extent.cy);
    HGDIOBJ old = SelectObject(canvas.dc(), font);
    RECT all = {0, 0, extent.cx, extent.cy};
    FillRect(canvas.dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(canvas.dc(), TRANSPARENT);
    TextOutW(canvas.dc(), 0, 0, text.c_str(), static_cast<int>(text.size()));
    std::vector<DWORD> pixels = canvas.Pixels();
    SelectObject(canvas.dc(), old);
    DeleteObject(font);
    long inkBottom = 0;
    for (long y = 0; y < extent.cy; ++y)
        for (long x = 0; x < extent.cx; ++x)
            if ((pixels[y * extent.cx + x] & 0xFFFFFF) != 0xFFFFFF) inkBottom = y + 1;
    return {extent.cx, inkBottom};
}

// What a label takes: its size in the description, or its text's, if larger.
Box LabelBox(const Expected& e, int dpi) {
    HDC dc = GetDC(nullptr);
    HFONT font = CreateFontW(-Scaled(12, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"宋体");
    HGDIOBJ old = SelectObject(dc, font);
    SIZE text = {};
    GetTextExtentPoint32W(dc, e.text, lstrlenW(e.text), &text);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    return {Scaled(e.box.x, dpi), Scaled(e.box.y, dpi), std::max<long>(Scaled(e.box.width, dpi), text.cx),
            std::max<long>(Scaled(e.box.height, dpi), text.cy)};
}

Box ToBox(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// Where the control must be at this dpi.
Box ExpectedBox(const Expected& e, HWND hwnd, int dpi) {
    RECT parent = {};
    GetClientRect(GetParent(hwnd), &parent);
    switch (e.place) {
        case Place::Label: return LabelBox(e, dpi);
        case Place::Page: return ToBox(AskRect(GetParent(hwnd), TCM_ADJUSTRECT, FALSE, parent));
        case Place::FillsParent: return ToBox(parent);
        case Place::Fixed: break;
    }
    return {Scaled(e.box.x, dpi), Scaled(e.box.y, dpi), Scaled(e.box.width, dpi), Scaled(e.box.height, dpi)};
}

// A page must not cover any part of its tab strip, whatever the font.
void ExpectBelowTheTabStrip(HWND page) {
    HWND tabs = GetParent(page);
    const RECT strip = AskRect(tabs, TCM_GETITEMRECT, 0);
    EXPECT_GT(strip.bottom, 0);
    EXPECT_GE(BoxInParent(page).y, strip.bottom) << "the page covers the tab strip";
}

}  // namespace

class MainWindow : public RunningTalvix {
protected:
    void SetUp() override {
        RunningTalvix::SetUp();
        if (HasFatalFailure()) return;
        c_ = FindControls(options_.main);
    }

    Controls c_;
};

TEST_F(MainWindow, MatchesItsDescriptionAt96Dpi) {
    HWND main = options_.main;
    for (const Expected& e : kControls) {
        SCOPED_TRACE(e.name);
        HWND hwnd = c_[e.name];
        ASSERT_TRUE(hwnd) << "not found under its parent with its class and text";
        if (e.buttonType != kNoButtonType)
            EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & BS_TYPEMASK, e.buttonType);
        // Labels size themselves to their text; with 宋体 itself that is the
        // description's size, a substitute font may be taller. A page takes
        // what its tab control leaves below the strip.
        EXPECT_EQ(BoxIn(hwnd, HolderOf(e, main, c_)), ExpectedBox(e, hwnd, 96));
        if (e.place == Place::Page) ExpectBelowTheTabStrip(hwnd);
    }
    // Nothing else is there.
    EXPECT_EQ(Children(main).size(), 4u);
    for (const char* box : {"GroupBox1", "GroupBox3"}) {
        SCOPED_TRACE(box);
        const std::vector<HWND> page = Children(GetParent(c_[box]));
        EXPECT_EQ(page.size(), std::string(box) == "GroupBox1" ? 5u : 9u);
        // Beneath what it frames, and clipped by it, so that it never draws over it.
        EXPECT_EQ(page.back(), c_[box]);
        EXPECT_TRUE(GetWindowLongW(c_[box], GWL_STYLE) & WS_CLIPSIBLINGS);
        EXPECT_TRUE(Children(c_[box]).empty());
    }

    // Fixed single border, no title-bar buttons, client 347 x 236, centred.
    const LONG style = GetWindowLongW(main, GWL_STYLE);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_FALSE(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    RECT client = {};
    GetClientRect(main, &client);
    EXPECT_EQ(client.right, 347);
    EXPECT_EQ(client.bottom, 236);
    RECT frame = ScreenRect(main);
    EXPECT_NEAR((frame.left + frame.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR((frame.top + frame.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);

    // The caption carries the version; the taskbar button the title alone.
    EXPECT_EQ(TextOf(main), L"Orvanne 1.0.20100830");
    EXPECT_EQ(TextOf(GetWindow(main, GW_OWNER)), L"Orvanne");

    const LONG editStyle = GetWindowLongW(c_["Edit_Ver"], GWL_STYLE);
    EXPECT_TRUE(editStyle & ES_READONLY);
    EXPECT_FALSE(editStyle & WS_BORDER);
    EXPECT_FALSE(GetWindowLongW(c_["Edit_Ver"], GWL_EXSTYLE) & WS_EX_CLIENTEDGE);

    // The options page is active, "最小化" has the focus.
    EXPECT_EQ(CurrentTab(c_["PageControl1"]), 0);
    EXPECT_TRUE(IsWindowVisible(c_["TabSheet1"]));
    EXPECT_FALSE(IsWindowVisible(c_["TabSheet3"]));
    EXPECT_TRUE(WaitUntil([&] { return FocusOf(main) == c_["Button1"]; }));

    // The font in use is 宋体 at 12 pixels: the label's pixels say so, and
    // would not match another font.
    EXPECT_TRUE(DrawnInFont(c_["Label8"], L"宋体", -12));
    EXPECT_FALSE(DrawnInFont(c_["Label8"], L"Tahoma", -11));
    EXPECT_TRUE(WaitUntil([&] { return ShowsColour(c_["Label1"], RGB(0, 128, 0)); }, 5s))
        << "Label1 is not green";
    SaveScreenshot(L"main-options.bmp");

    ClickTab(c_["PageControl1"], 1);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(c_["TabSheet3"]) != FALSE; }));
    for (const char* name : {"Label5", "Label6", "Label7"})
        EXPECT_TRUE(WaitUntil([&] { return ShowsColour(c_[name], RGB(0, 0, 255)); }, 5s))
            << name << " is not blue";
    SaveScreenshot(L"main-about.bmp");
}

class Keyboard : public MainWindow {
protected:
    bool FocusIs(const char* name) {
        HWND main = options_.main;
        if (WaitUntil([&] { return FocusOf(main) == c_[name]; }, 5s)) return true;
        HWND f = FocusOf(main);
        ADD_FAILURE() << "focus is on " << testing::PrintToString(ClassOf(f)) << " "
                      << testing::PrintToString(TextOf(f)) << ", not " << name;
        return false;
    }

    // Tab goes round the order and back to where it started, Shift+Tab the
    // other way round; the focus starts on order[at].
    void WalkRound(const std::vector<const char*>& order, size_t at) {
        const size_t n = order.size();
        for (size_t step = 1; step <= n; ++step) {
            PressKey(VK_TAB);
            EXPECT_TRUE(FocusIs(order[(at + step) % n])) << "Tab, step " << step;
        }
        for (size_t step = 1; step <= n; ++step) {
            PressKey(VK_TAB, false, /*shift=*/true);
            EXPECT_TRUE(FocusIs(order[(at + n - step) % n])) << "Shift+Tab, step " << step;
        }
    }

    // What the dialog manager is told is the default button, if any.
    HWND DefaultButton() {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(options_.main, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
        if (HIWORD(answer) != DC_HASDEFID) return nullptr;
        for (const char* name : {"Button1", "Button2"})
            if (GetDlgCtrlID(c_[name]) == LOWORD(answer)) return c_[name];
        return nullptr;
    }
};

TEST_F(Keyboard, TabWalksTheWholeOrderOnBothPages) {
    HWND tabs = c_["PageControl1"];
    ASSERT_TRUE(FocusIs("Button1"));
    // The buttons, the tab strip, the controls of the page on show, then the
    // link below the page: a label that opens something is a stop too.
    WalkRound({"Button1", "Button2", "PageControl1", "RadioButton1", "CheckBox_Hits", "Label1"}, 0);

    // On the strip the arrow keys turn the pages, and the focus stays there.
    PressKey(VK_TAB);
    PressKey(VK_TAB);
    ASSERT_TRUE(FocusIs("PageControl1"));
    PressKey(VK_RIGHT);
    ASSERT_TRUE(WaitUntil([&] { return CurrentTab(tabs) == 1; }, 5s)) << "Right did not turn the page";
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(c_["TabSheet3"]) != FALSE; }, 5s));
    EXPECT_FALSE(IsWindowVisible(c_["TabSheet1"]));
    EXPECT_TRUE(FocusIs("PageControl1"));
    WalkRound({"Button1", "Button2", "PageControl1", "Edit_Ver", "Label2", "Label5", "Label6",
               "Label7", "Label1"},
              2);
    PressKey(VK_LEFT);
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(c_["TabSheet1"]) != FALSE; }, 5s))
        << "Left did not turn the page back";
    EXPECT_EQ(CurrentTab(tabs), 0);

    // Ctrl+Tab turns the pages from anywhere in the window.
    PressKey(VK_TAB, false, /*shift=*/true);
    PressKey(VK_TAB, false, /*shift=*/true);
    ASSERT_TRUE(FocusIs("Button1"));
    PressKey(VK_TAB, /*ctrl=*/true);
    ASSERT_TRUE(WaitUntil([&] { return CurrentTab(tabs) == 1; }, 5s));
    EXPECT_TRUE(IsWindowVisible(c_["TabSheet3"]));
    EXPECT_FALSE(IsWindowVisible(c_["TabSheet1"]));
    PressKey(VK_TAB, /*ctrl=*/true, /*shift=*/true);
    EXPECT_TRUE(WaitUntil([&] { return CurrentTab(tabs) == 0; }, 5s));
}

TEST_F(Keyboard, ArrowKeysStayInsideAGroup) {
    ASSERT_TRUE(FocusIs("Button1"));
    PressKey(VK_RIGHT);
    EXPECT_TRUE(FocusIs("Button2"));
    PressKey(VK_LEFT);
    EXPECT_TRUE(FocusIs("Button1"));
    PressKey(VK_TAB);
    PressKey(VK_TAB);
    PressKey(VK_TAB);
    ASSERT_TRUE(FocusIs("RadioButton1"));
    PressKey(VK_DOWN);
    EXPECT_TRUE(FocusIs("RadioButton2"));
    EXPECT_TRUE(WaitUntil([&] { return Checked(options_.forbid); }, 5s));
    EXPECT_FALSE(Checked(options_.allow));
    // The checked option is where Tab enters the group.
    PressKey(VK_TAB);
    PressKey(VK_TAB, false, /*shift=*/true);
    EXPECT_TRUE(FocusIs("RadioButton2"));
    PressKey(VK_UP);
    EXPECT_TRUE(FocusIs("RadioButton1"));
    EXPECT_TRUE(WaitUntil([&] { return Checked(options_.allow); }, 5s));
}

// Focus rectangles and access keys stay hidden after a mouse start, as in a
// dialog, and show as soon as the keyboard moves about or Alt is pressed: the
// window is told to clear the hidden state. Wine keeps no such state, so its
// trace of the messages the program sends shows it.
struct CueKey {
    const char* name;
    WORD key;
    bool ctrl, shift;
    WORD cleared;  // the UISF_ flags the key shows
};

void PrintTo(const CueKey& k, std::ostream* os) { *os << k.name; }

class KeyboardCues : public Keyboard, public ::testing::WithParamInterface<CueKey> {
protected:
    KeyboardCues() { environment_ = {WineDebug(L"-all,trace+message")}; }
};

TEST_P(KeyboardCues, ShowOnceTheKeyboardIsUsed) {
    const CueKey& k = GetParam();
    ASSERT_TRUE(FocusIs("Button1"));
    char clear[64];
    std::snprintf(clear, sizeof clear, "WM_CHANGEUISTATE sent from self wp=%08x",
                  static_cast<unsigned>(MAKEWPARAM(UIS_CLEAR, k.cleared)));
    const std::string thread = TraceThread(options_.main);
    const size_t start = WineTraceSize();
    auto told = [&] {
        for (const std::string& line : LinesWith(WineTraceSince(start), clear))
            if (line.rfind(thread, 0) == 0) return true;
        return false;
    };
    ASSERT_FALSE(told());
    PressKey(k.key, k.ctrl, k.shift);
    EXPECT_TRUE(WaitUntil(told)) << "the window was not told to show " << k.cleared;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyboardCues,
    ::testing::Values(CueKey{"Tab", VK_TAB, false, false, UISF_HIDEFOCUS},
                      CueKey{"ShiftTab", VK_TAB, false, true, UISF_HIDEFOCUS},
                      CueKey{"CtrlTab", VK_TAB, true, false, UISF_HIDEFOCUS},
                      CueKey{"Right", VK_RIGHT, false, false, UISF_HIDEFOCUS},
                      CueKey{"Down", VK_DOWN, false, false, UISF_HIDEFOCUS},
                      CueKey{"Alt", VK_MENU, false, false, UISF_HIDEFOCUS | UISF_HIDEACCEL}),
    [](const auto& info) { return std::string(info.param.name); });

// Enter and Space press the focused button, as in any dialog; elsewhere they
// press nothing.
class ButtonKeys : public Keyboard, public ::testing::WithParamInterface<WORD> {};

TEST_P(ButtonKeys, PressTheFocusedButton) {
    const WORD key = GetParam();
    DeleteFileW(UrlLog().c_str());
    UseBrowser(URL_RECORDER);
    ASSERT_TRUE(FocusIs("Button1"));
    EXPECT_EQ(DefaultButton(), c_["Button1"]);

    PressKey(VK_TAB);
    ASSERT_TRUE(FocusIs("Button2"));
    EXPECT_EQ(DefaultButton(), c_["Button2"]) << "the focused button is not the default one";
    EXPECT_EQ(GetWindowLongW(c_["Button2"], GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetWindowLongW(c_["Button1"], GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    PressKey(key);
    EXPECT_TRUE(WaitUntil([] { return OpenedLinks().size() == 1; })) << "关于 was not pressed";

    // On the tab strip and on an option there is no default button.
    PressKey(VK_TAB);
    ASSERT_TRUE(FocusIs("PageControl1"));
    EXPECT_EQ(DefaultButton(), nullptr);
    PressKey(VK_TAB);
    ASSERT_TRUE(FocusIs("RadioButton1"));
    PressKey(key);
    DrainPosted(options_.allow);
    EXPECT_EQ(OpenedLinks().size(), 1u);
    EXPECT_TRUE(IsWindowVisible(options_.main));
    EXPECT_TRUE(Checked(options_.allow));

    PressKey(VK_TAB);
    PressKey(VK_TAB);
    PressKey(VK_TAB);
    ASSERT_TRUE(FocusIs("Button1"));
    PressKey(key);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(options_.main); })) << "最小化 was not pressed";
    EXPECT_EQ(OpenedLinks().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Keys, ButtonKeys, ::testing::Values(WORD(VK_RETURN), WORD(VK_SPACE)),
                         [](const auto& info) { return info.param == VK_RETURN ? "Enter" : "Space"; });

// Whether the rule's etched line is on screen along its bottom edge.
bool RuleDrawn(HWND bevel) {
    const RECT r = ScreenRect(bevel);
    const long width = r.right - r.left;
    std::vector<DWORD> pixels = ScreenPixels(r);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    const DWORD want = (GetRValue(shadow) << 16) | (GetGValue(shadow) << 8) | GetBValue(shadow);
    long dark = 0;
    for (long x = 0; x < width; ++x)
        if ((pixels[(r.bottom - r.top - 2) * width + x] & 0xFFFFFF) == want) ++dark;
    return dark * 10 >= width * 9;
}

TEST_F(MainWindow, ItsOwnNotificationsCountInsideTheShellsCall) {
    // The shell's call about a right click on the icon: the menu, and its
    // loop, run inside it. Away from the window, so that the menu covers none of it.
    HWND tray = TrayWindow(process_->Id());
    ASSERT_TRUE(tray);
    const POINT away = {GetSystemMetrics(SM_CXSCREEN) - 60, GetSystemMetrics(SM_CYSCREEN) - 90};
    SendMouse(away, 0, 0);
    ASSERT_TRUE(WaitUntil([&] {
        POINT at = {};
        return GetCursorPos(&at) && at.x == away.x && at.y == away.y;
    })) << "the pointer did not move";
    std::thread shell([&] {
        // A release of the right button, then the menu it asks for (version 4).
        const WPARAM at = MAKEWPARAM(away.x, away.y);
        SendMessageTimeoutW(tray, WM_APP + 1, at, MAKELPARAM(WM_RBUTTONUP, 1), SMTO_NORMAL, 60000, nullptr);
        SendMessageTimeoutW(tray, WM_APP + 1, at, MAKELPARAM(WM_CONTEXTMENU, 1), SMTO_NORMAL, 60000,
                            nullptr);
    });
    HWND menu = nullptr;
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<HWND> open = OpenMenus(process_->Id());
        if (!open.empty()) menu = open.back();
        return menu != nullptr;
    })) << "no menu";

    // The page control tells the form of a new page, and the rule on that
    // page is the form's to draw, both in messages of the program's own.
    PostMessageW(c_["PageControl1"], TCM_SETCURFOCUS, 1, 0);
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(c_["TabSheet3"]) != FALSE; }))
        << "the page does not follow its tab";
    EXPECT_TRUE(WaitUntil([&] { return RuleDrawn(c_["Bevel1"]); }, 5s)) << "the rule is blank";
    SaveScreenshot(L"main-about-from-menu.bmp");

    // Another program's, even naming the rule, is not acted on.
    Canvas canvas(8, 8);
    DRAWITEMSTRUCT item = {};
    item.CtlType = ODT_STATIC;
    item.CtlID = GetDlgCtrlID(c_["Bevel1"]);
    item.hwndItem = c_["Bevel1"];
    item.hDC = canvas.dc();
    item.rcItem = {0, 0, 8, 8};
    DWORD_PTR drawn = 0;
    SendMessageTimeoutW(options_.main, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item),
                        SMTO_ABORTIFHUNG, 5000, &drawn);
    EXPECT_EQ(drawn, 0u) << "a foreign WM_DRAWITEM was acted on";

    ClickAt({10, 10});
    EXPECT_TRUE(WaitUntil([&] { return menu && !IsWindowVisible(menu); })) << "the menu stayed";
    shell.join();
    EXPECT_EQ(CurrentTab(c_["PageControl1"]), 1);
    EXPECT_TRUE(process_->Running());
}

TEST_F(MainWindow, VersionTextCanBeSelectedButNotEdited) {
    ClickTab(c_["PageControl1"], 1);
    HWND edit = c_["Edit_Ver"];
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(edit) != FALSE; }));
    Click(edit);
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(options_.main) == edit; }, 5s));
    for (WORD key : {WORD('A'), WORD('7'), WORD(VK_BACK), WORD(VK_DELETE), WORD(VK_SPACE)})
        PressKey(key);
    PressKey('X', /*ctrl=*/true);
    PressKey('V', /*ctrl=*/true);
    PressKey(VK_HOME);
    PressKey(VK_END, false, /*shift=*/true);
    EXPECT_TRUE(WaitUntil([&] {
        DWORD_PTR selection = 0;
        SendMessageTimeoutW(edit, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &selection);
        return HIWORD(selection) - LOWORD(selection) == 12;
    }, 5s)) << "the version text cannot be selected";
    EXPECT_EQ(TextOf(edit), L"1.0.20100830");
    EXPECT_EQ(TextOf(options_.main), L"Orvanne 1.0.20100830");
}

TEST_F(MainWindow, SwitchingPagesChangesNoOption) {
    Choose(options_, /*forbid=*/true, /*notice=*/false);
    HWND tabs = c_["PageControl1"];
    ClickTab(tabs, 1);
    ASSERT_TRUE(WaitUntil([&] { return CurrentTab(tabs) == 1; }));
    ClickTab(tabs, 0);
    ASSERT_TRUE(WaitUntil([&] { return CurrentTab(tabs) == 0; }));
    EXPECT_TRUE(IsWindowVisible(c_["TabSheet1"]));
    EXPECT_FALSE(IsWindowVisible(c_["TabSheet3"]));
    EXPECT_TRUE(Checked(options_.forbid));
    EXPECT_FALSE(Checked(options_.allow));
    EXPECT_FALSE(Checked(options_.notice));
    EXPECT_EQ(QueryEndSession(process_->Id(), 0).answer, 0);
}

// At this dpi: the client area and every control as the description scaled
// to it says, the font in use 宋体 at that size, and no text cut off.
void ExpectLayoutAt(HWND main, Controls& c, int dpi) {
    RECT client = {};
    GetClientRect(main, &client);
    EXPECT_EQ(client.right, Scaled(347, dpi));
    EXPECT_EQ(client.bottom, Scaled(236, dpi));
    EXPECT_TRUE(WaitUntil([&] { return DrawnInFont(c["Label8"], L"宋体", -Scaled(12, dpi)); }, 5s))
        << "Label8 is not drawn in 宋体 at this dpi";
    for (const Expected& e : kControls) {
        SCOPED_TRACE(e.name);
        HWND hwnd = c[e.name];
        ASSERT_TRUE(hwnd);
        HWND holder = HolderOf(e, main, c);
        Box box = BoxIn(hwnd, holder);
        EXPECT_EQ(box, ExpectedBox(e, hwnd, dpi));
        if (e.place == Place::Page) ExpectBelowTheTabStrip(hwnd);
        // Inside what holds it.
        RECT parent = {};
        GetClientRect(holder, &parent);
        EXPECT_LE(box.x + box.width, parent.right);
        EXPECT_LE(box.y + box.height, parent.bottom);
        // Its text fits, ink and all: beside the box of a check box or radio button.
        const std::wstring text = TextOf(hwnd);
        if (text.empty() || e.buttonType == BS_GROUPBOX) continue;
        SIZE needed = TextSize(text, -Scaled(12, dpi));
        if (e.buttonType == BS_AUTOCHECKBOX || e.buttonType == BS_AUTORADIOBUTTON)
            needed.cx += Scaled(16, dpi);
        if (e.buttonType == BS_PUSHBUTTON || e.buttonType == BS_DEFPUSHBUTTON)
            needed.cx += Scaled(8, dpi);
        EXPECT_LE(needed.cx, box.width) << "text cut off";
        EXPECT_LE(needed.cy, box.height) << "text cut off";
    }
}

// Under a visual style a tab's pages show the tab's body, as property sheets
// do (a gradient on Windows XP, white from Vista on): the page, its group box
// and what stands on them, with no band of the window's colour among them.
TEST_F(MainWindow, PagesShowTheTabBodyUnderAVisualStyle) {
    if (!IsThemeActive()) GTEST_SKIP() << "no visual style in use";
    for (const char* page : {"TabSheet1", "TabSheet3"}) {
        SCOPED_TRACE(page);
        if (std::string(page) == "TabSheet3") ClickTab(c_["PageControl1"], 1);
        HWND sheet = c_[page];
        ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(sheet) != FALSE; }));
        // The spots below are the body's colour before the controls paint too:
        // wait for a control's own ink, so that the picture shows the page drawn.
        if (std::string(page) == "TabSheet3")
            ASSERT_TRUE(WaitUntil([&] { return ShowsColour(c_["Label7"], RGB(0, 0, 255)); }))
                << "the page is not drawn";
        const RECT r = ScreenRect(sheet);
        const int width = r.right - r.left, height = r.bottom - r.top;
        // The body as the theme draws it over the page, from the page's corner.
        Canvas body(width, height);
        HTHEME theme = OpenThemeData(nullptr, L"Tab");
        ASSERT_TRUE(theme);
        RECT all = {0, 0, width, height};
        DrawThemeBackground(theme, body.dc(), TABP_BODY, 0, &all, nullptr);
        CloseThemeData(theme);
        const std::vector<DWORD> want = body.Pixels();
        // Places with nothing on them: inside the group box, and inside the
        // boxes of the controls, past their text.
        std::vector<POINT> spots = {{width / 2, height - 8}, {width - 12, height / 2}};
        for (HWND child : Children(sheet)) {
            if (IsGroupBox(child)) continue;
            // A label's box may end where its text does.
            if (ClassOf(child) == L"Static" &&
                (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_OWNERDRAW)
                continue;
            const RECT c = ScreenRect(child);
            spots.push_back({c.right - 2 - r.left, (c.top + c.bottom) / 2 - r.top});
        }
        ASSERT_TRUE(WaitUntil([&] {
            const std::vector<DWORD> shown = ScreenPixels(r);
            for (POINT at : spots) {
                if (!ColoursClose(shown[at.y * width + at.x], want[at.y * width + at.x], 4)) return false;
            }
            return true;
        })) << "some of the page is not the tab's body";
    }
    SaveScreenshot(L"themed-about.bmp");
}

// At other dpi the whole layout and its font scale in proportion, and no text
// is cut off. The lane runs this test in a Wine session started at each dpi it
// names in ORVANNE_DPI: newer Wines read the dpi when the session starts, not
// when a program does.
class HighDpi : public TalvixTest {};

TEST_F(HighDpi, ScalesTheWholeLayoutWithoutCuttingText) {
    wchar_t wanted[8] = {};
    if (!GetEnvironmentVariableW(L"ORVANNE_DPI", wanted, 8)) GTEST_SKIP() << "no dpi given";
    const int dpi = _wtoi(wanted);
    HDC screen = GetDC(nullptr);
    const int screenDpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    ASSERT_EQ(screenDpi, dpi) << "the session is not at that dpi";
    Process* p;
    Options o = StartWithOptions(p);
    ASSERT_TRUE(o.main);
    Controls c = FindControls(o.main);
    ExpectLayoutAt(o.main, c, dpi);

    // The notification area shows the icon's own image for its size at this
    // dpi, not the 32-pixel one shrunk.
    const int small = GetSystemMetrics(SM_CXSMICON);
    double own = 0, shrunk = 0;
    ASSERT_TRUE(WaitUntil([&] {
        own = TrayIconLikeness(TalvixExe(), small, small);
        shrunk = TrayIconLikeness(TalvixExe(), 32, small);
        return own >= 0.97;
    })) << "the tray icon is not the " << small << "-pixel image: " << own << " of it agrees";
    std::printf("tray icon at %d pixels: %.3f like its own image, %.3f like the 32-pixel one shrunk\n",
                small, own, shrunk);
    if (small != 32) EXPECT_GT(own, shrunk);

    // A variant build (ORVANNE_VARIANT) keeps its own pictures.
    wchar_t variant[64] = {};
    GetEnvironmentVariableW(L"ORVANNE_VARIANT", variant, 64);
    const std::wstring at = std::to_wstring(dpi) + L"dpi" + (*variant ? L"-" : L"") + variant + L".bmp";
    SaveScreenshot(L"main-" + at);

    // What a person sees at this dpi: the other page, the tray menu, the notice.
    ClickTab(c["PageControl1"], 1);
    ASSERT_TRUE(WaitUntil([&] { return ShowsColour(c["Label7"], RGB(0, 0, 255)); }))
        << "the other page is not drawn";
    SaveScreenshot(L"about-" + at);
    HWND menu = OpenTrayMenu(p->Id());
    ASSERT_TRUE(menu) << "the tray menu did not open";
    ASSERT_TRUE(WaitUntil([&] { return ShowsColour(menu, GetSysColor(COLOR_MENUTEXT)); }))
        << "the menu is not drawn";
    SaveScreenshot(L"tray-" + at);
    ASSERT_TRUE(ClickMenuItem(menu, kShowWindow));
    ClickTab(c["PageControl1"], 0);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(c["TabSheet1"]) != FALSE; }));
    Choose(o, /*forbid=*/true, /*notice=*/true);
    EXPECT_EQ(QueryEndSession(p->Id(), ENDSESSION_LOGOFF).answer, 0);
    HWND box = WaitNotice(p->Id());
    ASSERT_TRUE(box) << "no notice";
    SaveScreenshot(L"notice-" + at);
}

// Moved to a screen of another dpi, the window lays itself out for that one,
// as it would start there; and moved back, it is exactly as it was.
TEST_F(MainWindow, FollowsTheDpiOfItsScreenAndComesBackExactly) {
    HWND main = options_.main;
    std::map<std::string, Box> start;
    for (const Expected& e : kControls) start[e.name] = BoxInParent(c_[e.name]);
    const RECT frame = ScreenRect(main);
    for (int dpi : {120, 144, 192, 96}) {
        SCOPED_TRACE(dpi);
        // As Windows tells it: the new dpi, and the rectangle it offers the
        // window there, whose corner the window takes.
        const RECT offered = {frame.left - dpi / 4, frame.top - dpi / 8, frame.right, frame.bottom};
        AskRect(main, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), offered);
        const RECT now = ScreenRect(main);
        EXPECT_EQ(now.left, offered.left);
        EXPECT_EQ(now.top, offered.top);
        ExpectLayoutAt(main, c_, dpi);
        SaveScreenshot(L"main-moved-" + std::to_wstring(dpi) + L"dpi.bmp");
    }
    for (const Expected& e : kControls) EXPECT_EQ(BoxInParent(c_[e.name]), start[e.name]) << e.name;
    SetWindowPos(main, nullptr, frame.left, frame.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT back = ScreenRect(main);
    EXPECT_EQ(back.right - back.left, frame.right - frame.left);
    EXPECT_EQ(back.bottom - back.top, frame.bottom - frame.top);
}
