// One guard on every Windows since XP: asked early, a reason on record while
// refusing, and the same answers where the newer functions do not exist.
#include <cstdio>

#include "talvix_fixture.h"

using namespace harness;

namespace {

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

// Wine has these functions whatever Windows it reports, Windows XP too: there
// this checks the 32-bit build's calls themselves; what the program does where
// they are missing is the next test's.
TEST_F(TalvixTest, RegistersTheBlockReasonOnlyWhileForbidding) {
    const size_t start = WineTraceSize();
    Process* p;
    Options o = StartWithOptions(p, TalvixExe(), {kTraceChannels});
    ASSERT_TRUE(o.main);
    const std::string create =
        "ShutdownBlockReasonCreate (" + TraceHandle(o.main, *p) + ", " + TraceString(kReason) + ")";
    const std::string destroy = "ShutdownBlockReasonDestroy (" + TraceHandle(o.main, *p) + ")";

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
    void SetUp() override {
        TalvixTest::SetUp();
        DWORD size = sizeof lanesVersion_;
        if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Wine", L"Version", RRF_RT_REG_SZ, nullptr,
                         lanesVersion_, &size) != ERROR_SUCCESS)
            lanesVersion_[0] = L'\0';
    }
    // Back to the version the lane reports, or to Wine's own choice.
    void TearDown() override {
        TalvixTest::TearDown();
        if (lanesVersion_[0])
            SetVersion(lanesVersion_);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine", L"Version");
    }
    static LSTATUS SetVersion(const std::wstring& version) {
        return RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine", L"Version", REG_SZ,
                               version.c_str(),
                               static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
    }

private:
    wchar_t lanesVersion_[32] = {};
};

TEST_P(WindowsVersion, GivesTheSameAnswers) {
    ASSERT_EQ(SetVersion(GetParam()), ERROR_SUCCESS);
    Process* p;
    Options o = StartWithOptions(p);
    ASSERT_TRUE(o.main);
    ExpectTheGuardWorks(o, *p);
}

INSTANTIATE_TEST_SUITE_P(Wine, WindowsVersion, ::testing::Values(L"winxp64", L"win10"),
                         [](const auto& info) {
                             return std::string(info.param, info.param + wcslen(info.param));
                         });

// Reporting Windows XP does not take the functions away under Wine, so a build
// of its own looks them up where they do not exist, as on Windows XP.
TEST_F(TalvixTest, WithoutBlockReasonFunctionsTheGuardStillWorks) {
    const size_t start = WineTraceSize();
    Process* p;
    Options o = StartWithOptions(p, NoBlockReasonExe(), {kTraceChannels});
    ASSERT_TRUE(o.main);
    ExpectTheGuardWorks(o, *p);
    EXPECT_EQ(WineTraceSince(start).find("ShutdownBlockReason"), std::string::npos)
        << "the functions were found after all";
}
