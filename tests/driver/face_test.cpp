// The face the program shows: the display language of Windows, or the one
// /lang names. The same table runs in the lanes' Chinese Windows and, as the
// English set, in an English one (tests/CMakeLists.txt).
#include "jobs.h"

using namespace harness;

namespace {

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
                            L"Tell me when a shutdown is refused", L"Shutting down is forbidden!", L"OK"};

struct FaceCase {
    const char* name;
    WORD windows;  // the primary language of the Windows it runs in
    const wchar_t* arguments;
    const FaceTexts* face;
};

void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.name; }

class Face : public TalvixTest, public ::testing::WithParamInterface<FaceCase> {
protected:
    Face() { language_ = GetParam().windows; }
};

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
    SaveScreenshot(L"face-" + windows + L"-" + name + L".bmp");
    ASSERT_TRUE(o.allow && o.forbid && o.notice) << "the window shows another face";
    Choose(o, /*forbid=*/true, /*notice=*/true);

    EXPECT_EQ(EndSession().exitCode, 1u);
    HWND box = WaitNotice(p.Id());
    ASSERT_TRUE(box) << "no notice appeared";
    SaveBoxScreenshot(box, L"face-notice-" + windows + L"-" + name + L".bmp");
    EXPECT_NE(BoxText(box).find(c.face->refusal), std::wstring::npos) << Utf8(BoxText(box));
    const std::vector<HWND> buttons = VisibleButtons(box);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(TextOf(buttons[0]), c.face->button) << Utf8(TextOf(buttons[0]));
}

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
