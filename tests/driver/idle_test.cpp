// Left alone, the program sleeps: once started it waits for the user, the
// shell or the session, with no timer running and nothing polled, whether its
// window is on screen or hidden with the icon in the notification area, and
// whether it allows, refuses, or holds until a time.
#include "talvix_fixture.h"

using namespace harness;

namespace {

// A person leaves the program alone this long; it is the behaviour under
// test, not a wait for something to happen.
constexpr DWORD kIdleMs = 60 * 1000;

// Wine's trace of the messages a thread takes from its queue, one line each
// whoever sent them, a timer's among them:
// "<thread>:trace:msg:peek_message got type 6 msg 113 (WM_TIMER) ...".
const std::wstring kMessagesTaken = WineDebug(L"-all,trace+msg");

size_t MessagesTaken(const std::string& trace, const std::string& thread) {
    size_t n = 0;
    for (const std::string& line : LinesWith(trace, ":trace:msg:peek_message got "))
        if (line.rfind(thread, 0) == 0) ++n;
    return n;
}

}  // namespace

class Idle : public RunningTalvix, public ::testing::WithParamInterface<const char*> {
protected:
    Idle() { environment_ = {kMessagesTaken}; }

    void SetUp() override {
        // The pointer rests where no window of the program or the shell is:
        // over a control, Wine would keep checking whether it has left.
        SetCursorPos(2, 2);
        RunningTalvix::SetUp();
    }
};

TEST_P(Idle, TakesNoMessageForAMinute) {
    const bool hidden = std::string(GetParam()) == "HiddenInTheTray";
    if (std::string(GetParam()) == "Forbidding") {
        // Refusing, it also watches the System log and the registry: by
        // their notifications, never by a timer. Chosen by a second start,
        // which moves no pointer over the window.
        EXPECT_EQ(Process::Start(TalvixExe(), L"/forbid").WaitExit(), 0u);
        ASSERT_TRUE(WaitUntil([&] { return Checked(options_.forbid); }));
    }
    if (std::string(GetParam()) == "TimedHold") {
        // A hold with an end time waits on one timer of the system's, which
        // wakes nothing before it ends. The start returns once it holds.
        EXPECT_EQ(Process::Start(TalvixExe(), L"/for 2h").WaitExit(), 0u);
    }
    HWND tray = TrayWindow(process_->Id());
    ASSERT_TRUE(tray) << "no window behind a tray icon";
    ASSERT_TRUE(WaitUntil([&] { return TrayIconRegistered(tray); })) << "no icon in the tray";
    if (hidden) {
        // With 最小化, which has the focus, pressed by the keyboard: the pointer
        // stays away from the icon, whose moves the shell passes on to the
        // program, late when it is busy. Space presses a button as its key
        // comes up, so that no key is still to come.
        PressKey(VK_SPACE);
        ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(options_.main); }))
            << "最小化 did not hide the window";
    }
    const std::string thread = TraceThread(options_.main);
    const size_t before = WineTraceSize();
    // Whatever this test asked of the program has been handled, and shows in
    // the trace: the trace sees the program's messages.
    DrainPosted(options_.allow);
    ASSERT_GT(MessagesTaken(WineTraceSince(before), thread), 0u)
        << "Wine's trace shows no message of the program's thread";
    const size_t start = WineTraceSize();

    EXPECT_EQ(WaitForSingleObject(process_->Handle(), kIdleMs), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the program ended while left alone";

    const std::string trace = WineTraceSince(start);
    EXPECT_EQ(MessagesTaken(trace, thread), 0u)
        << "messages taken while idle:\n" << testing::PrintToString(LinesWith(trace, thread));
    EXPECT_EQ(IsWindowVisible(options_.main) != FALSE, !hidden);
    EXPECT_TRUE(TrayIconRegistered(tray));
}

INSTANTIATE_TEST_SUITE_P(Window, Idle,
                         ::testing::Values("Shown", "HiddenInTheTray", "Forbidding", "TimedHold"),
                         [](const auto& info) { return std::string(info.param); });
