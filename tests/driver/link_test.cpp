// The web links: each trigger, clicked as a person would, hands exactly one
// link to the system's browser, which the tests replace with a recorder.
#include "talvix_fixture.h"

#include <objbase.h>

#include <algorithm>
#include <cstdlib>

#include "settings.h"

using namespace harness;

namespace {

std::wstring Link(const std::wstring& host) {
    return L"http://" + host + L"/?qq=Talvix1.0.20100830";
}

}  // namespace

class Links : public TalvixTest {
protected:
    void SetUp() override {
        TalvixTest::SetUp();
        DeleteFileW(UrlLog().c_str());
        UseBrowser(URL_RECORDER);
    }

    void Open(const std::wstring& exe = TalvixExe()) {
        options_ = StartWithOptions(process_, exe);
        ASSERT_TRUE(options_.main);
    }

    // Clicks, then expects exactly `link` to have been opened, once.
    void ExpectOpens(const std::function<void()>& click, const std::wstring& link,
                     const char* what) {
        SCOPED_TRACE(what);
        const size_t before = OpenedLinks().size();
        click();
        ASSERT_TRUE(WaitUntil([&] { return OpenedLinks().size() > before; }))
            << "no link was opened";
        std::vector<std::wstring> links = OpenedLinks();
        ASSERT_EQ(links.size(), before + 1);
        EXPECT_EQ(links.back(), link);
    }

    void ShowAboutPage() {
        HWND tabs = FindWindowExW(options_.main, nullptr, L"SysTabControl32", nullptr);
        HWND about = FindWindowExW(tabs, nullptr, L"#32770", L"关于我们");
        ClickTab(tabs, 1);
        ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(about) != FALSE; }));
    }

    void ChooseCheckForUpdates() { ChooseFromTray(process_->Id(), kCheckForUpdates); }

    // Every trigger with the host it must open.
    void ExpectEveryTriggerOpens(const std::wstring& maker, const std::wstring& partner1,
                                 const std::wstring& partner2, const std::wstring& partner3) {
        HWND main = options_.main;
        ExpectOpens([&] { ChooseCheckForUpdates(); }, Link(maker), "检测更新");
        ExpectOpens([&] { Click(ChildByText(main, L"关于")); }, Link(maker), "关于");
        ExpectOpens([&] { Click(ChildByText(main, ORVANNE_LABEL1_CAPTION)); }, Link(maker),
                    "Label1");
        ShowAboutPage();
        ExpectOpens([&] { Click(ChildByText(main, L"官方网站 " + maker)); }, Link(maker),
                    "Label2");
        ExpectOpens([&] { Click(ChildByText(main, PartnerSiteName1)); }, Link(partner1), "Label5");
        ExpectOpens([&] { Click(ChildByText(main, PartnerSiteName2)); }, Link(partner2), "Label6");
        ExpectOpens([&] { Click(ChildByText(main, PartnerSiteName3)); }, Link(partner3), "Label7");
        // Nothing else came in late, and the program carries on.
        DrainPosted(options_.allow);
        EXPECT_EQ(OpenedLinks().size(), 7u);
        EXPECT_TRUE(process_->Running());
    }

    Process* process_ = nullptr;
    Options options_;
};

TEST_F(Links, EveryTriggerOpensItsSiteWithTheVersion) {
    Open();
    ExpectEveryTriggerOpens(MakerSiteHost, PartnerSiteHost1, PartnerSiteHost2, PartnerSiteHost3);
}

TEST_F(Links, ABuildWithOtherHostsOpensThose) {
    Open(OtherHostsExe());
    ExpectEveryTriggerOpens(OTHER_MAKER_HOST, OTHER_PARTNER_HOST1, OTHER_PARTNER_HOST2,
                            OTHER_PARTNER_HOST3);
}

TEST_F(Links, CheckForUpdatesLeavesAHiddenWindowHidden) {
    Open();
    Click(ChildByText(options_.main, L"最小化"));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(options_.main); }));
    ExpectOpens([&] { ChooseCheckForUpdates(); }, Link(MakerSiteHost), "检测更新 while hidden");
    DrainPosted(options_.allow);
    EXPECT_FALSE(IsWindowVisible(options_.main));
}

TEST_F(Links, ABrowserThatFailsChangesNothingVisible) {
    UseBrowser(FAILING_BROWSER);
    Open();
    const std::vector<HWND> before = TopLevelWindows(process_->Id());
    // The browser writes down each link before it fails: each click reached the shell.
    Click(ChildByText(options_.main, L"关于"));
    EXPECT_TRUE(WaitUntil([] { return OpenedLinks().size() == 1; })) << "关于 did not reach the shell";
    ChooseCheckForUpdates();
    EXPECT_TRUE(WaitUntil([] { return OpenedLinks().size() == 2; }))
        << "检测更新 did not reach the shell";
    DrainPosted(options_.allow);
    EXPECT_TRUE(process_->Running());
    std::wstring appeared;
    for (HWND h : TopLevelWindows(process_->Id()))
        if (std::find(before.begin(), before.end(), h) == before.end())
            appeared += ClassOf(h) + L" \"" + TextOf(h) + L"\" ";
    EXPECT_TRUE(appeared.empty()) << "windows appeared: " << testing::PrintToString(appeared);
    EXPECT_TRUE(IsWindowVisible(options_.main));
    EXPECT_EQ(QueryEndSession(process_->Id(), 0).answer, 1) << "the program stopped answering";
}

TEST_F(Links, EnterComBeforeTheShellOpensALink) {
    // A browser may be registered as a handler that needs COM on the calling
    // thread: a single-threaded apartment, without OLE1's DDE, as Microsoft
    // asks of callers of ShellExecute. (Wine's input method enters COM on
    // every window thread by itself, without that flag.)
    const size_t start = WineTraceSize();
    options_ = StartWithOptions(process_, TalvixExe(), {WineDebug(L"-all,trace+ole,trace+exec")});
    ASSERT_TRUE(options_.main);
    const std::string thread = TraceThread(options_.main);
    ExpectOpens([&] { Click(ChildByText(options_.main, L"关于")); }, Link(MakerSiteHost), "关于");
    const std::string trace = WineTraceSince(start);
    const size_t open = trace.find(thread + "trace:exec:");
    ASSERT_NE(open, std::string::npos) << "no trace of the shell opening the link";
    // "CoInitializeEx <reserved>, <model>"
    const std::string call = thread + "trace:ole:CoInitializeEx ";
    size_t entered = std::string::npos;
    for (size_t at = trace.find(call); at < open; at = trace.find(call, at + 1)) {
        const size_t comma = trace.find(", ", at);
        if (comma > trace.find('\n', at)) continue;
        if (std::strtoul(trace.c_str() + comma + 2, nullptr, 16) ==
            (COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))
            entered = at;
    }
    EXPECT_NE(entered, std::string::npos) << "the program did not enter COM before opening the link";
}
