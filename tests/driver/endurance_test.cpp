// Endurance and odd input: many queries, many hide/show cycles, many starts
// at once, and messages the program never expects.
#include "talvix_fixture.h"

#include <shellapi.h>

#include <algorithm>
#include <fstream>

using namespace harness;

namespace {

// Growth of the working set that still counts as flat: allocator and
// font-cache noise, far below what a leak per query or cycle would add.
constexpr size_t kFlat = 512 * 1024;

void CloseNotice(DWORD pid) {
    HWND box = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        auto boxes = NoticeBoxes(pid);
        box = boxes.size() == 1 ? boxes[0] : nullptr;
        return box != nullptr;
    })) << "no notice";
    std::vector<HWND> buttons = VisibleButtons(box);
    ASSERT_EQ(buttons.size(), 1u);
    ASSERT_TRUE(ClickToClose(buttons[0])) << "OK did not close the notice";
}

}  // namespace

class Endurance : public RunningTalvix {};

TEST_F(Endurance, AThousandQueriesAreAllAnsweredRightAndLeakNothing) {
    size_t settled = 0;
    int wrong = 0, firstWrong = -1;
    for (int i = 0; i < 1000; ++i) {
        // Allow and Forbid alternate; the notice is on for two, off for two.
        const bool forbid = i % 2 == 1;
        const bool notice = (i / 2) % 2 == 0;
        ClickUntilChecked(forbid ? options_.forbid : options_.allow, true);
        ClickUntilChecked(options_.notice, notice);
        const Query q = QueryEndSession(process_->Id(), i % 3 == 0 ? ENDSESSION_LOGOFF : 0,
                                        /*othersRefused=*/true);
        if (!q.answered || q.answer != (forbid ? 0 : 1)) {
            ++wrong;
            if (firstWrong < 0) firstWrong = i;
        }
        if (forbid && notice) CloseNotice(process_->Id());
        if (HasFatalFailure()) return;
        if (i == 99) settled = WorkingSet(*process_);
    }
    EXPECT_EQ(wrong, 0) << "first wrong answer at query " << firstWrong;
    const size_t end = WorkingSet(*process_);
    std::printf("working set after 100 queries %zu KB, after 1000 %zu KB\n", settled / 1024,
                end / 1024);
    EXPECT_LE(end, settled + kFlat);
    EXPECT_TRUE(process_->Running());
}

TEST_F(Endurance, TwoHundredHideShowCyclesLeaveTheIconAndMemoryAsTheyWere) {
    size_t settled = 0;
    POINT icon;
    ASSERT_TRUE(FindTrayIcon(&icon));
    for (int i = 0; i < 200; ++i) {
        // Hidden by the button or the menu, shown by the menu or the icon.
        if (i % 2 == 0) {
            const RECT b = ScreenRect(ChildByText(options_.main, L"最小化"));
            ClickUntil({(b.left + b.right) / 2, (b.top + b.bottom) / 2},
                       [&] { return !IsWindowVisible(options_.main); });
        } else {
            ChooseFromTray(kHideWindow);
        }
        ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(options_.main); })) << "cycle " << i;
        if (i % 4 < 2) {
            ChooseFromTray(kShowWindow);
        } else {
            ClickUntil(icon, [&] { return IsWindowVisible(options_.main) != FALSE; });
        }
        ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(options_.main) != FALSE; })) << "cycle " << i;
        if (i == 19) settled = WorkingSet(*process_);
    }
    const size_t end = WorkingSet(*process_);
    std::printf("working set after 20 cycles %zu KB, after 200 %zu KB\n", settled / 1024,
                end / 1024);
    EXPECT_LE(end, settled + kFlat);
    EXPECT_TRUE(TrayIconRegistered(TrayWindow(process_->Id())));
    EXPECT_TRUE(FindTrayIcon(nullptr));
    EXPECT_EQ(TrayIconCount(), 1u);
}

TEST_F(TalvixTest, TwentyStartsAtOnceLeaveExactlyOneCopy) {
    std::vector<Process*> starts;
    for (int i = 0; i < 20; ++i) starts.push_back(&Start());
    for (Process* p : starts) ASSERT_TRUE(*p) << "Wine did not start a copy: error " << p->StartError();
    auto running = [&] {
        return std::count_if(starts.begin(), starts.end(), [](Process* p) { return p->Running(); });
    };
    ASSERT_TRUE(WaitUntil([&] { return running() == 1; }, 60s)) << running() << " copies run";
    for (Process* p : starts)
        if (!p->Running()) EXPECT_EQ(p->WaitExit(0ms), 0u);
    Process* survivor = *std::find_if(starts.begin(), starts.end(), [](Process* p) { return p->Running(); });
    EXPECT_TRUE(WaitMainWindow(*survivor));
    EXPECT_TRUE(WaitUntil([] { return TrayIconCount() == 1; })) << TrayIconCount() << " icons";
    EXPECT_TRUE(WaitUntil([] { return TaskbarButtons() == 2; }))
        << TaskbarButtons() - 1 << " taskbar buttons";
}

class OddInput : public Endurance {};

TEST_F(OddInput, EveryCombinationOfQueryFlagsGetsTheCurrentAnswer) {
    const LPARAM flags[] = {ENDSESSION_CLOSEAPP, static_cast<LPARAM>(ENDSESSION_CRITICAL),
                            static_cast<LPARAM>(ENDSESSION_LOGOFF)};
    for (bool forbid : {false, true}) {
        TalvixTest::Choose(options_, forbid, /*notice=*/false);
        for (int mask = 0; mask < 8; ++mask) {
            LPARAM lParam = 0;
            for (int bit = 0; bit < 3; ++bit)
                if (mask & (1 << bit)) lParam |= flags[bit];
            const Query q = QueryEndSession(process_->Id(), lParam, /*othersRefused=*/true);
            EXPECT_TRUE(q.answered);
            // An installer closing the program (CLOSEAPP) is agreed to whatever the choice.
            const bool refused = forbid && !(lParam & ENDSESSION_CLOSEAPP);
            EXPECT_EQ(q.answer, refused ? 0 : 1) << "flags " << std::hex << lParam;
        }
    }
    EXPECT_TRUE(process_->Running());
}

TEST_F(OddInput, UnknownCommandsAndStrayMessagesChangeNothing) {
    UseBrowser(URL_RECORDER);
    DeleteFileW(UrlLog().c_str());
    TalvixTest::Choose(options_, /*forbid=*/true, /*notice=*/false);

    HWND app = GetWindow(options_.main, GW_OWNER);
    HWND tray = TrayWindow(process_->Id());
    for (HWND target : {options_.main, app, tray}) {
        for (WPARAM id : {0u, 1u, 2u, 3u, 6u, 99u, 100u, 119u, 120u, 0xFFFFu}) {
            SendMessageTimeoutW(target, WM_COMMAND, id, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
            // A click notification naming a window that is not one of its controls.
            SendMessageTimeoutW(target, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                reinterpret_cast<LPARAM>(GetDesktopWindow()), SMTO_ABORTIFHUNG,
                                5000, nullptr);
            PostMessageW(target, WM_APP + 0x3F00, id, id);
        }
        // Messages whose parameter points into the sender's memory, from
        // another program: nothing in them may be trusted, or even read.
        for (UINT message : {UINT(WM_NOTIFY), UINT(WM_DRAWITEM)}) {
            SendMessageTimeoutW(target, message, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
            SendMessageTimeoutW(target, message, 100, 0x1234, SMTO_ABORTIFHUNG, 5000, nullptr);
        }
        // Tray notifications the icon never sends (in the layout of version
        // 4, which the program asks for): unknown ids and events, and a
        // release whose press was not on the icon.
        for (WORD event : {WORD{0}, WORD{1}, WORD{WM_MOUSEMOVE}, WORD{0xFFFF}, WORD{WM_LBUTTONUP},
                           WORD{NIN_KEYSELECT}, WORD{WM_CONTEXTMENU}})
            SendMessageTimeoutW(target, WM_APP + 1, 0, MAKELPARAM(event, 7), SMTO_ABORTIFHUNG, 5000, nullptr);
        for (WORD event : {WORD{WM_LBUTTONUP}, WORD{NIN_SELECT}})
            SendMessageTimeoutW(target, WM_APP + 1, 0, MAKELPARAM(event, 1), SMTO_ABORTIFHUNG, 5000, nullptr);
    }
    DrainPosted(options_.allow);

    EXPECT_TRUE(process_->Running());
    EXPECT_TRUE(IsWindowVisible(options_.main));
    EXPECT_TRUE(Checked(options_.forbid));
    EXPECT_FALSE(Checked(options_.notice));
    EXPECT_TRUE(NoticeBoxes(process_->Id()).empty());
    EXPECT_EQ(TaskbarButtons(), 2u) << "the taskbar button went away";
    EXPECT_EQ(QueryEndSession(process_->Id(), 0, true).answer, 0);
    EXPECT_TRUE(OpenedLinks().empty()) << "a link was opened";
}

TEST_F(OddInput, ClicksFasterThanTheMenuOpensGiveOneMenu) {
    POINT icon;
    ASSERT_TRUE(WaitUntil([&] { return FindTrayIcon(&icon); }));
    SendMouse(icon, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, 6);
    auto menus = [&] { return OpenMenus(process_->Id()).size(); };
    ASSERT_TRUE(WaitUntil([&] { return menus() >= 1; })) << "no menu opened";
    DrainPosted(options_.allow);
    EXPECT_EQ(menus(), 1u);

    // A query while the menu is open gets its answer, and the menu goes on.
    Query q = QueryEndSession(process_->Id(), 0, /*othersRefused=*/true);
    EXPECT_TRUE(q.answered);
    EXPECT_EQ(q.answer, 1);
    EXPECT_EQ(menus(), 1u);

    // Escape reaches the menu while the program is in front. Under some Wines
    // a click on the taskbar makes it the foreground window: the clicks that
    // come before the menu is up take the foreground from the program, which
    // took it for its menu, and Wine, unlike Windows, keeps that menu open
    // without the keyboard or clicks elsewhere. Its items still take a click.
    DWORD front = 0;
    GetWindowThreadProcessId(GetForegroundWindow(), &front);
    if (front == process_->Id()) {
        PressKey(VK_ESCAPE);
        EXPECT_TRUE(WaitUntil([&] { return menus() == 0; })) << "Escape did not close the menu";
    } else {
        const std::vector<HWND> open = OpenMenus(process_->Id());
        EXPECT_TRUE(ClickMenuItem(open.empty() ? nullptr : open.back(), kShowWindow)) << "choosing an item left the menu open";
        EXPECT_EQ(menus(), 0u);
    }
    EXPECT_TRUE(process_->Running());
}
