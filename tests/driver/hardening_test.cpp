// One guard on every Windows since XP: asked early, a reason on record while
// refusing, and the same answers where the newer functions do not exist.
#include <cstdio>

#include "talvix_fixture.h"

using namespace harness;

namespace {

// How Wine's trace prints a window handle and a string.
std::string TraceHandle(HWND hwnd) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)));
    return text;
}

std::string TraceString(const std::wstring& s) {
    std::string out = "L\"";
    for (wchar_t c : s) {
        char piece[8];
        if (c >= 0x20 && c < 0x7F && c != L'\\' && c != L'"')
            std::snprintf(piece, sizeof piece, "%c", static_cast<char>(c));
        else
            std::snprintf(piece, sizeof piece, "\\%04x", static_cast<unsigned>(c));
        out += piece;
    }
    return out + "\"";
}

const std::wstring kReason = L"禁止关闭计算机!";
const std::wstring kTraceChannels = WineDebug(L"-all,fixme+graphics,fixme+process");

// Forbid refuses and the program stays; Allow lets the session end and it ends.
void ExpectTheGuardWorks(Options& o, Process& p) {
    TalvixTest::Choose(o, /*forbid=*/true, /*notice=*/false);
    EXPECT_EQ(EndSession().exitCode, 1u);
    EXPECT_TRUE(p.Running());
    TalvixTest::Choose(o, /*forbid=*/false, /*notice=*/false);
    EXPECT_EQ(EndSession().exitCode, 0u);
    EXPECT_EQ(p.WaitExit(), 0u);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(TalvixTest, RegistersTheBlockReasonOnlyWhileForbidding) {
    const size_t start = WineTraceSize();
    Process* p;
    Options o = StartWithOptions(p, TalvixExe(), {kTraceChannels});
    ASSERT_TRUE(o.main);
    const std::string create =
        "ShutdownBlockReasonCreate (" + TraceHandle(o.main) + ", " + TraceString(kReason) + ")";
    const std::string destroy = "ShutdownBlockReasonDestroy (" + TraceHandle(o.main) + ")";

    // Asked before ordinary applications, and nothing on record under Allow.
    EXPECT_TRUE(WaitUntil([&] {
        return WineTraceSince(start).find("SetProcessShutdownParameters (000003ff, 00000000)") !=
               std::string::npos;
    })) << "the shutdown level was not set to 0x3FF";
    EXPECT_EQ(WineTraceSince(start).find("ShutdownBlockReasonCreate"), std::string::npos);

    Choose(o, /*forbid=*/true, /*notice=*/true);
    EXPECT_TRUE(WaitUntil([&] { return Count(WineTraceSince(start), create) == 1; }))
        << WineTraceSince(start);
    Choose(o, /*forbid=*/false, /*notice=*/true);
    EXPECT_TRUE(WaitUntil([&] { return Count(WineTraceSince(start), destroy) >= 1; }))
        << WineTraceSince(start);
    // Forbid again by keyboard: the reason is back.
    ClickUntilChecked(o.allow, true);
    PressKey(VK_DOWN);
    EXPECT_TRUE(WaitUntil([&] { return Count(WineTraceSince(start), create) == 2; }))
        << WineTraceSince(start);
}

// Forbid refuses and Allow allows, whatever Windows the program believes it is on.
class WindowsVersion : public TalvixTest, public ::testing::WithParamInterface<const wchar_t*> {
protected:
    void TearDown() override {
        TalvixTest::TearDown();
        RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine", L"Version");
    }
};

TEST_P(WindowsVersion, GivesTheSameAnswers) {
    const std::wstring version = GetParam();
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine", L"Version", REG_SZ,
                              version.c_str(),
                              static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    Process* p;
    Options o = StartWithOptions(p);
    ASSERT_TRUE(o.main);
    ExpectTheGuardWorks(o, *p);
}

INSTANTIATE_TEST_SUITE_P(Wine, WindowsVersion, ::testing::Values(L"winxp64", L"win10"),
                         [](const auto& info) {
                             return std::string(info.param, info.param + wcslen(info.param));
                         });

TEST_F(TalvixTest, WithoutBlockReasonFunctionsTheGuardStillWorks) {
    const size_t start = WineTraceSize();
    Process* p;
    Options o = StartWithOptions(p, TALVIX_EXE_NO_BLOCK_REASON, {kTraceChannels});
    ASSERT_TRUE(o.main);
    ExpectTheGuardWorks(o, *p);
    EXPECT_EQ(WineTraceSince(start).find("ShutdownBlockReason"), std::string::npos)
        << "the functions were found after all";
}
