// The window's links for the keyboard and for screen readers: each label that
// opens a site is a stop in the page's tab order (the whole order is walked in
// main_window_test.cpp), shows the focus as Windows does on links once the
// keyboard is used, opens with Enter or Space as with a click, and a screen
// reader finds a link there that it can name, point at and open.
#include "talvix_fixture.h"

#include <oleacc.h>

#include <cstdio>
#include <cstring>

#include "settings.h"

using namespace harness;

namespace {

struct LinkCase {
    const char* name;
    const wchar_t* text;
    const wchar_t* host;
    COLORREF colour;  // CLR_INVALID: the window text's
    bool onAboutPage;
    int tabs;  // Tab presses from 最小化, the focus at start, on its page
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const LinkCase kLinks[] = {
    {"Label1", ORVANNE_LABEL1_CAPTION, MakerSiteHost, RGB(0, 128, 0), false, 5},
    {"Label2", ORVANNE_LABEL2_CAPTION, MakerSiteHost, CLR_INVALID, true, 4},
    {"Label5", PartnerSiteName1, PartnerSiteHost1, RGB(0, 0, 255), true, 5},
    {"Label6", PartnerSiteName2, PartnerSiteHost2, RGB(0, 0, 255), true, 6},
    {"Label7", PartnerSiteName3, PartnerSiteHost3, RGB(0, 0, 255), true, 7},
};
// clang-format on

std::wstring Url(const LinkCase& c) {
    return L"http://" + std::wstring(c.host) + L"/?qq=Talvix1.0.20100830";
}

HFONT SongFont() {
    return CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"宋体");
}

// Where the text of the label is drawn, in its client area: what the focus
// rectangle frames.
RECT TextRect(HWND link) {
    const RECT window = ScreenRect(link);
    RECT r = {};
    Canvas probe(1, 1);
    HFONT font = SongFont();
    HGDIOBJ old = SelectObject(probe.dc(), font);
    DrawTextW(probe.dc(), TextOf(link).c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(probe.dc(), old);
    DeleteObject(font);
    const RECT client = {0, 0, window.right - window.left, window.bottom - window.top};
    IntersectRect(&r, &r, &client);
    return r;
}

// Whether the label on screen is its text in its colour, the same as ever,
// with or without a focus rectangle around the text; drawn here as Windows
// draws them, and compared as main_window_test.cpp compares fonts.
bool Shows(HWND link, COLORREF colour, bool focusFrame) {
    const RECT r = ScreenRect(link);
    const std::vector<DWORD> shown = ScreenPixels(r);
    Canvas drawn(r.right - r.left, r.bottom - r.top);
    RECT all = {0, 0, r.right - r.left, r.bottom - r.top};
    FillRect(drawn.dc(), &all, GetSysColorBrush(COLOR_BTNFACE));
    HFONT font = SongFont();
    HGDIOBJ old = SelectObject(drawn.dc(), font);
    SetTextColor(drawn.dc(), colour == CLR_INVALID ? GetSysColor(COLOR_WINDOWTEXT) : colour);
    SetBkMode(drawn.dc(), TRANSPARENT);
    DrawTextW(drawn.dc(), TextOf(link).c_str(), -1, &all, DT_LEFT | DT_NOPREFIX | DT_SINGLELINE);
    SelectObject(drawn.dc(), old);
    DeleteObject(font);
    if (focusFrame) {
        const RECT frame = TextRect(link);
        DrawFocusRect(drawn.dc(), &frame);
    }
    const std::vector<DWORD> expected = drawn.Pixels();
    for (size_t i = 0; i < shown.size(); ++i)
        if (!ColoursClose(shown[i], expected[i], 24)) return false;
    return true;
}

// A screen reader's view of a window's client area, released when it goes.
class Accessible {
public:
    explicit Accessible(HWND hwnd) {
        result_ = AccessibleObjectFromWindow(hwnd, OBJID_CLIENT, IID_IAccessible,
                                             reinterpret_cast<void**>(&object_));
    }
    ~Accessible() {
        if (object_) object_->Release();
    }
    Accessible(const Accessible&) = delete;
    Accessible& operator=(const Accessible&) = delete;

    HRESULT Result() const { return result_; }
    IAccessible* operator->() const { return object_; }

    long Role() const { return Number(&IAccessible::get_accRole); }
    long State() const { return Number(&IAccessible::get_accState); }
    std::wstring Name() const { return Text(&IAccessible::get_accName); }
    std::wstring DefaultAction() const { return Text(&IAccessible::get_accDefaultAction); }
    RECT Location() const {
        long x = 0, y = 0, w = 0, h = 0;
        if (FAILED(object_->accLocation(&x, &y, &w, &h, Self()))) return {};
        return {x, y, x + w, y + h};
    }
    static VARIANT Self() {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = CHILDID_SELF;
        return v;
    }

private:
    long Number(HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, VARIANT*)) const {
        VARIANT out;
        VariantInit(&out);
        if (FAILED((object_->*get)(Self(), &out)) || out.vt != VT_I4) return -1;
        return out.lVal;
    }
    std::wstring Text(HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*)) const {
        BSTR out = nullptr;
        if (FAILED((object_->*get)(Self(), &out)) || !out) return L"<none>";
        std::wstring text(out, SysStringLen(out));
        SysFreeString(out);
        return text;
    }

    IAccessible* object_ = nullptr;
    HRESULT result_ = E_FAIL;
};

}  // namespace

class LinksByKeyboard : public RunningTalvix {
protected:
    void SetUp() override {
        DeleteFileW(UrlLog().c_str());
        UseBrowser(URL_RECORDER);
        RunningTalvix::SetUp();
        if (HasFatalFailure()) return;
        button1_ = ChildByText(options_.main, L"最小化");
        tabs_ = FindWindowExW(options_.main, nullptr, L"SysTabControl32", nullptr);
        about_ = FindWindowExW(tabs_, nullptr, L"#32770", L"关于我们");
        ASSERT_TRUE(button1_ && tabs_ && about_);
        ASSERT_TRUE(WaitUntil([&] { return FocusOf(options_.main) == button1_; }));
    }

    HWND Link(const LinkCase& c) { return ChildByText(options_.main, c.text); }

    // The page the link is on, turned by the keyboard: the focus stays on 最小化.
    void ShowPageOf(const LinkCase& c) {
        if (!c.onAboutPage) return;
        PressKey(VK_TAB, /*ctrl=*/true);
        ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(about_) != FALSE; }));
    }

    // `press` opens exactly `url`, once.
    void ExpectOpens(const std::function<void()>& press, const std::wstring& url, const char* what) {
        SCOPED_TRACE(what);
        const size_t before = OpenedLinks().size();
        press();
        ASSERT_TRUE(WaitUntil([&] { return OpenedLinks().size() > before; })) << "no link was opened";
        DrainPosted(button1_);
        const std::vector<std::wstring> links = OpenedLinks();
        ASSERT_EQ(links.size(), before + 1);
        EXPECT_EQ(links.back(), url);
    }

    HWND button1_ = nullptr, tabs_ = nullptr, about_ = nullptr;
};

class EachLink : public LinksByKeyboard, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(EachLink, TabReachesItShowsTheFocusAndEnterOrSpaceOpensIt) {
    const LinkCase& c = GetParam();
    HWND link = Link(c);
    ASSERT_TRUE(link);
    ShowPageOf(c);
    ASSERT_TRUE(WaitUntil([&] { return Shows(link, c.colour, false); })) << "not drawn as before";
    for (int i = 0; i < c.tabs; ++i) PressKey(VK_TAB);
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(options_.main) == link; })) << "Tab did not reach it";
    // A dotted frame around the text, nothing else changed.
    EXPECT_TRUE(WaitUntil([&] { return Shows(link, c.colour, true); }))
        << "no focus rectangle around the text";
    SaveScreenshot(L"link-focused-" + std::wstring(c.name, c.name + std::strlen(c.name)) + L".bmp");

    // The link opens, not a button: the window stays, and only its site opens.
    ExpectOpens([] { PressKey(VK_RETURN); }, Url(c), "Enter");
    ExpectOpens([] { PressKey(VK_SPACE); }, Url(c), "Space");
    EXPECT_TRUE(IsWindowVisible(options_.main));
    EXPECT_EQ(FocusOf(options_.main), link);

    // The frame goes with the focus.
    PressKey(VK_TAB);
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(options_.main) != link; }));
    EXPECT_TRUE(WaitUntil([&] { return Shows(link, c.colour, false); }))
        << "the focus rectangle stayed";
}

INSTANTIATE_TEST_SUITE_P(Links, EachLink, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinksByKeyboard, AClickOpensALinkAndShowsNoFocus) {
    // Before and after the keyboard was used: the focus stays where it was
    // and the link looks as it did.
    const LinkCase& c = kLinks[0];
    HWND link = Link(c);
    ASSERT_TRUE(link);
    DWORD clicked = 0;
    for (bool keyboardUsed : {false, true}) {
        SCOPED_TRACE(keyboardUsed ? "after Tab" : "after a start by mouse");
        // A second click this soon would be a double click, which a label
        // does not take as a click.
        ASSERT_TRUE(WaitUntil([&] { return !clicked || GetTickCount() - clicked > GetDoubleClickTime(); }));
        if (keyboardUsed) {
            PressKey(VK_TAB);
            PressKey(VK_TAB, false, /*shift=*/true);
            ASSERT_TRUE(WaitUntil([&] { return FocusOf(options_.main) == button1_; }));
        }
        ExpectOpens([&] { Click(link); clicked = GetTickCount(); }, Url(c), "click");
        EXPECT_EQ(FocusOf(options_.main), button1_);
        EXPECT_TRUE(WaitUntil([&] { return Shows(link, c.colour, false); }))
            << "the link does not look as before";
    }
    SaveScreenshot(L"link-clicked.bmp");
}

// Focus rectangles stay hidden after a start by mouse until the keyboard is
// used, as in a dialog. Wine keeps no such state (every window reads as
// showing them), so its trace shows that the link asks before it draws one.
class LinkCues : public LinksByKeyboard {
protected:
    LinkCues() { environment_ = {WineDebug(L"-all,trace+message")}; }
};

TEST_F(LinkCues, TheLinkAsksWhetherTheCuesShowBeforeDrawingTheFocus) {
    HWND link = Link(kLinks[0]);
    ASSERT_TRUE(link);
    const std::string thread = TraceThread(options_.main);
    // As the trace names the window the message went to.
    char asked[32];
    std::snprintf(asked, sizeof asked, "(0x%llx)",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(link)));
    const size_t start = WineTraceSize();
    auto askedNow = [&] {
        for (const std::string& line : LinesWith(WineTraceSince(start), "WM_QUERYUISTATE sent from self"))
            if (line.rfind(thread, 0) == 0 && line.find(asked) != std::string::npos) return true;
        return false;
    };
    PressKey(VK_TAB, false, /*shift=*/true);
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(options_.main) == link; }));
    EXPECT_TRUE(WaitUntil(askedNow)) << "the link drew its focus without asking";
}

class LinksForScreenReaders : public LinksByKeyboard {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        LinksByKeyboard::SetUp();
    }
    void TearDown() override {
        LinksByKeyboard::TearDown();
        CoUninitialize();
    }
};

TEST_F(LinksForScreenReaders, EachIsALinkWithItsTextThatItsActionOpens) {
    for (const LinkCase& c : kLinks) {
        SCOPED_TRACE(c.name);
        HWND link = Link(c);
        ASSERT_TRUE(link);
        Accessible a(link);
        ASSERT_EQ(a.Result(), S_OK);
        EXPECT_EQ(a.Role(), ROLE_SYSTEM_LINK);
        EXPECT_EQ(a.Name(), TextOf(link));
        const long state = a.State();
        EXPECT_EQ(state & (STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_LINKED),
                  STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_LINKED);
        EXPECT_FALSE(state & STATE_SYSTEM_FOCUSED);
        EXPECT_EQ(a.DefaultAction(), L"打开");
        // Where the text is on screen, for a reader to point at.
        RECT text = TextRect(link);
        MapWindowPoints(link, nullptr, reinterpret_cast<POINT*>(&text), 2);
        const RECT at = a.Location();
        EXPECT_TRUE(EqualRect(&at, &text))
            << "at " << at.left << "," << at.top << " " << at.right - at.left << "x"
            << at.bottom - at.top << ", text at " << text.left << "," << text.top << " "
            << text.right - text.left << "x" << text.bottom - text.top;
        ExpectOpens([&] { EXPECT_EQ(a->accDoDefaultAction(Accessible::Self()), S_OK); }, Url(c),
                    "the default action");
    }
    EXPECT_TRUE(IsWindowVisible(options_.main));
}

TEST_F(LinksForScreenReaders, TheNameAndFocusAreThoseOfNow) {
    const LinkCase& c = kLinks[0];
    HWND link = Link(c);
    ASSERT_TRUE(link);
    Accessible a(link);
    ASSERT_EQ(a.Result(), S_OK);
    // Focused by the keyboard, which the reader hears of as it asks.
    PressKey(VK_TAB, false, /*shift=*/true);
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(options_.main) == link; }));
    EXPECT_TRUE(a.State() & STATE_SYSTEM_FOCUSED);
    // Another text, as another language gives it: the name follows.
    const std::wstring other = L"Another text";
    SetWindowTextW(link, other.c_str());
    EXPECT_EQ(a.Name(), other);
    PressKey(VK_TAB);
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(options_.main) == button1_; }));
    EXPECT_FALSE(a.State() & STATE_SYSTEM_FOCUSED);
    // A label that opens nothing is left to the system.
    Accessible plain(ChildByText(options_.main, L"Windows XP 专用版"));
    ASSERT_EQ(plain.Result(), S_OK);
    EXPECT_NE(plain.Role(), ROLE_SYSTEM_LINK);
}

// The English set: an English Windows hears the same links in English, the
// text a link shows and "open" as what its action does.
class EnglishLinks : public TalvixTest {
protected:
    EnglishLinks() { language_ = LANG_ENGLISH; }
    void SetUp() override {
        TalvixTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override {
        TalvixTest::TearDown();
        CoUninitialize();
    }
};

TEST_F(EnglishLinks, AreReadAsLinksWithTheirEnglishText) {
    Process& p = Start(L"");
    HWND main = WaitMainWindow(p);
    ASSERT_TRUE(main);
    const std::wstring texts[] = {L"Visit " + std::wstring(MakerSiteName),
                                  L"Website: " + std::wstring(MakerSiteHost), PartnerSiteName1};
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(Utf8(text));
        HWND link = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (link = ChildByText(main, text)) != nullptr; }))
            << "no link shows this text";
        Accessible a(link);
        ASSERT_EQ(a.Result(), S_OK);
        EXPECT_EQ(a.Role(), ROLE_SYSTEM_LINK);
        EXPECT_EQ(a.Name(), text);
        EXPECT_EQ(a.State() & STATE_SYSTEM_LINKED, STATE_SYSTEM_LINKED);
        EXPECT_EQ(a.DefaultAction(), L"open");
    }
}
