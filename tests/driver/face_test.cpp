// The face the program shows: the display language of Windows, or the one
// /lang names. The same table runs in the lanes' Chinese Windows and, as the
// English set, in an English one (tests/CMakeLists.txt).
#include "jobs.h"
#include "settings.h"

using namespace harness;

namespace {

// ChildByText compares whole texts, so these must match the program's controls character for
// character; refusal is only searched for within the notice's text.
struct FaceTexts {
    const wchar_t* allow;
    const wchar_t* forbid;
    const wchar_t* notice;
    const wchar_t* refusal;
    const wchar_t* button;  // the notice's, drawn by Windows
};
const FaceTexts kChinese = {L"允许关闭/重启计算机", L"禁止关闭/重启计算机",
                            L"当禁止关闭/重启计算机时,进行提示", L"禁止关闭计算机!", L"确定"};
const FaceTexts kEnglish = {L"Allow shutdown/restart", L"Forbid shutdown/restart",
                            L"Show a notice when refusing", L"Shutting down is forbidden!", L"OK"};

// One row says what Windows speaks, what the program is told and which face must come of it. The
// name ends up in the test's name and in the screenshots' file names, so it takes letters and
// digits only and must be unique within its suite.
struct FaceCase {
    const char* name;
    WORD windows;  // the primary language of the Windows it runs in
    const wchar_t* arguments;
    const FaceTexts* face;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the struct's bytes.
void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.name; }

class Face : public TalvixTest, public ::testing::WithParamInterface<FaceCase> {
protected:
    // Set in the constructor because GoogleTest runs that before SetUp; GetParam is already valid
    // here.
    Face() { language_ = GetParam().windows; }
};

// The controls are looked up by the expected face's texts, so finding all three is itself the
// check of the window; the refused session end then brings up the notice to be read.
TEST_P(Face, SpeaksInTheWindowAndInTheNoticeDownToItsButton) {
    const FaceCase& c = GetParam();
    const std::wstring name(c.name, c.name + strlen(c.name));
    const std::wstring windows = c.windows == LANG_CHINESE ? L"zh" : L"en";
    Process& p = Start(c.arguments);
    Options o;
    o.main = WaitMainWindow(p);
    ASSERT_TRUE(o.main) << "no main window appeared";
    o.allow = ChildByText(o.main, c.face->allow);
    o.forbid = ChildByText(o.main, c.face->forbid);
    o.notice = ChildByText(o.main, c.face->notice);
    // Taken before the assertion, so that a window with the wrong face still leaves a picture.
    SaveScreenshot(L"face-" + windows + L"-" + name + L".bmp");
    ASSERT_TRUE(o.allow && o.forbid && o.notice) << "the window shows another face";
    Choose(o, /*forbid=*/true, /*notice=*/true);

    // An exit code of 1 means that the end of the session was refused.
    EXPECT_EQ(EndSession().exitCode, 1u);
    HWND box = WaitNotice(p.Id());
    ASSERT_TRUE(box) << "no notice appeared";
    SaveBoxScreenshot(box, L"face-notice-" + windows + L"-" + name + L".bmp");
    EXPECT_NE(BoxText(box).find(c.face->refusal), std::wstring::npos) << Utf8(BoxText(box));
    const std::vector<HWND> buttons = VisibleButtons(box);
    ASSERT_EQ(buttons.size(), 1u);
    // With /lang en on a Chinese Windows this must read OK, so the button has to follow the face
    // and not the language of Windows.
    EXPECT_EQ(TextOf(buttons[0]), c.face->button) << Utf8(TextOf(buttons[0]));
}

// The suite's name starts the test's full name, as in Chinese/Face, so a filter can pick the set
// that fits the Windows at hand.
INSTANTIATE_TEST_SUITE_P(Chinese, Face,
                         ::testing::Values(FaceCase{"OfWindows", LANG_CHINESE, L"", &kChinese},
                                           FaceCase{"LangEn", LANG_CHINESE, L"/lang en", &kEnglish}),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(English, Face,
                         ::testing::Values(FaceCase{"OfWindows", LANG_ENGLISH, L"", &kEnglish},
                                           FaceCase{"LangZh", LANG_ENGLISH, L"/lang zh", &kChinese},
                                           FaceCase{"LangEn", LANG_ENGLISH, L"/lang en", &kEnglish}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The English face at each dpi a lane's session is started at (ORVANNE_DPI,
// as for HighDpi; 96 without it): every text whole in its control, in the
// dialog font of that Windows, no control over another, and no Chinese.
class EnglishHighDpi : public TalvixTest {
protected:
    EnglishHighDpi() { language_ = LANG_ENGLISH; }
};

namespace {

// Depth first, each window before its own children. Hidden windows are included, so pages that are
// not in front are measured too.
std::vector<HWND> Descendants(HWND parent) {
    std::vector<HWND> all;
    for (HWND child : Children(parent)) {
        all.push_back(child);
        for (HWND inner : Descendants(child)) all.push_back(inner);
    }
    return all;
}

// The height already carries the dpi; being negative, it asks for the character height and not the
// cell height.
SIZE Extent(const std::wstring& text, const wchar_t* face, int height) {
    HDC dc = GetDC(nullptr);
    HFONT font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, face);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    return size;
}

}  // namespace

TEST_F(EnglishHighDpi, NoTextIsCutAndNoneIsChinese) {
    wchar_t wanted[8] = {};
    // An unset variable gives 0 characters and so 96.
    const int dpi = GetEnvironmentVariableW(L"ORVANNE_DPI", wanted, 8) ? _wtoi(wanted) : 96;
    HDC screen = GetDC(nullptr);
    ASSERT_EQ(GetDeviceCaps(screen, LOGPIXELSY), dpi) << "the session is not at that dpi";
    ReleaseDC(nullptr, screen);
    Process& p = Start(L"");
    HWND main = WaitMainWindow(p);
    ASSERT_TRUE(main);
    // The other page's controls are made once the window is on screen.
    ASSERT_TRUE(WaitUntil([&] { return ChildByText(main, PartnerSiteName3) != nullptr; }));
    // The low byte is the major version: 5 for Windows XP, 6 from Vista on.
    const bool vista = LOBYTE(LOWORD(GetVersion())) >= 6;
    const wchar_t* face = vista ? L"Segoe UI" : L"Tahoma";
    // MulDiv rounds to the nearest: 11 at 120 dpi is 13.75 and becomes 14, 12 becomes 15.
    const int height = -MulDiv(vista ? 12 : 11, dpi, 96);
    for (HWND c : Descendants(main)) {
        const std::wstring text = TextOf(c);
        const std::wstring kind = ClassOf(c);
        if (text.empty() || kind == L"Edit" || kind == L"#32770") continue;
        SCOPED_TRACE(Utf8(text));
        // The partner sites' names are the build's settings, in their own language.
        EXPECT_FALSE(HasCjk(WithoutNames(text, {PartnerSiteName1, PartnerSiteName2, PartnerSiteName3})));
        RECT r = {};
        GetClientRect(c, &r);
        SIZE needed = Extent(text, face, height);
        // The button types are values and not single bits, so they are compared whole after
        // masking. Each type needs room beside its text: 16 pixels at 96 dpi for a check box are
        // 24 at 144.
        const LONG type = GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK;
        if (kind == L"Button" && (type == BS_AUTORADIOBUTTON || type == BS_AUTOCHECKBOX))
            needed.cx += MulDiv(16, dpi, 96);
        else if (kind == L"Button" && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON))
            needed.cx += MulDiv(8, dpi, 96);
        else if (kind == L"Button" && type == BS_GROUPBOX)
            needed.cx += MulDiv(16, dpi, 96);
        EXPECT_LE(needed.cx, r.right) << "text cut off";
        // The frame of a group box encloses other controls, so its height says nothing about its
        // caption.
        if (!(kind == L"Button" && type == BS_GROUPBOX)) EXPECT_LE(needed.cy, r.bottom) << "text cut off";
    }
    // Side by side, never one over another: a group box frames its own.
    for (HWND parent : std::vector<HWND>{main, GetParent(ChildByText(main, L"Allow shutdown/restart")),
                                         GetParent(ChildByText(main, PartnerSiteName3))}) {
        // A text that was not found ends up here as a null parent.
        ASSERT_TRUE(parent);
        RECT inside = {};
        GetClientRect(parent, &inside);
        MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&inside), 2);
        std::vector<HWND> shown;
        for (HWND c : Children(parent)) {
            const RECT at = ScreenRect(c);
            RECT within = {};
            IntersectRect(&within, &at, &inside);
            // Cutting a control to its parent's area leaves it unchanged only if it lies wholly
            // inside: 10 to 50 cut to 0 to 40 gives 10 to 40 and fails.
            EXPECT_TRUE(EqualRect(&within, &at)) << Utf8(TextOf(c)) << " is cut by the edge of what holds it";
            // Left out only after the edge check, since it overlaps the controls it frames.
            if (ClassOf(c) == L"Button" && (GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX) continue;
            shown.push_back(c);
        }
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j) {
                const RECT a = ScreenRect(shown[i]), b = ScreenRect(shown[j]);
                RECT both = {};
                // Touching is allowed: a right edge of 50 against a left edge of 50 shares no
                // pixel.
                EXPECT_FALSE(IntersectRect(&both, &a, &b))
                    << Utf8(TextOf(shown[i])) << " runs into " << Utf8(TextOf(shown[j]));
            }
    }
    SaveScreenshot(L"english-" + std::to_wstring(dpi) + L"dpi.bmp");
}

// Handed /lang, a running copy takes the other face at once, and back.
TEST_F(TalvixTest, ARunningCopyTakesTheFaceItIsHanded) {
    Process& p = Start(L"");
    HWND main = WaitMainWindow(p);
    ASSERT_TRUE(main) << "no main window appeared";
    // Confirms the starting face; from an English one the first step would pass without any
    // change.
    ASSERT_TRUE(ChildByText(main, kChinese.allow));
    const std::pair<const wchar_t*, const FaceTexts*> steps[] = {{L"/lang en", &kEnglish},
                                                                 {L"/lang zh", &kChinese}};
    for (const auto& [arguments, face] : steps) {
        SCOPED_TRACE(Utf8(arguments));
        Process& s = Start(arguments);
        ASSERT_EQ(s.WaitExit(), 0u);
        // Polled, because the exit of the second copy does not by itself show that the window has
        // changed.
        EXPECT_TRUE(WaitUntil([&] {
            return ChildByText(main, face->allow) && ChildByText(main, face->forbid) &&
                   ChildByText(main, face->notice);
        })) << "the window did not take the face";
    }
}
