// The main window's watch beyond the question, while it refuses: countdowns
// that the System log records, and what refusing cannot stop.
#include "Unit1.h"
#include "Unit_Record.h"
#include "texts.h"
#include "ui/application.h"

void TForm1::ForcedChanged(void* context) {
    auto& self = *static_cast<TForm1*>(context);
    const unsigned now = self.refusing_ ? ForcedEnds::Now() : 0;
    const unsigned appeared = now & ~self.forced_;
    self.forced_ = now;
    self.UpdateTip();
    if (!appeared) return;
    // Told once when the answer turns to no, and once when each appears.
    wchar_t text[512];
    constexpr int size = sizeof text / sizeof text[0];
    int length = 0;
    text[0] = L'\0';
    if (appeared & kAutoEndTasks) length = AppendText(text, size, length, ui::Text(IDS_BALLOON_AUTOENDTASKS));
    if (length && (appeared & kUpdateRestart)) length = AppendText(text, size, length, L"\n");
    if (appeared & kUpdateRestart) AppendText(text, size, length, ui::Text(IDS_BALLOON_UPDATE_RESTART));
    self.TrayIcon1.ShowBalloon(ui::Text(IDS_CANNOT_STOP), text);
}

void TForm1::ShutdownRecorded(void* context, const ShutdownRequest& request) {
    auto& self = *static_cast<TForm1*>(context);
    if (!self.refusing_) return;
    self.lastRequest_ = request;
    self.lastRequestAt_ = GetTickCount();
    // Windows records every request, the ordinary ones too; only a countdown
    // can be aborted. An ordinary one asks, and is answered no.
    self.CountdownAborted(request, AbortCountdown());
}

void TForm1::StopRunningCountdown() {
    const DWORD error = AbortCountdown();
    const Countdown countdown = CountdownAfterAbort(error);
    // Whether one runs cannot be told from a failed abort; Wine's abort says
    // yes whether or not one runs: only a request on record since Windows
    // started is said.
    if (countdown != Countdown::kStopped && countdown != Countdown::kUnderWay) return;
    ShutdownRequest request;
    if (!shutdownRecords_.Newest(&request)) return;
    CountdownAborted(request, error);
}

void TForm1::CountdownAborted(const ShutdownRequest& request, DWORD error) {
    if (CountdownAfterAbort(error) == Countdown::kNone) return;
    RecordCountdown(request, error);
    countdown_ = request;
    countdownError_ = error;
    // A countdown that goes on is told whatever the notice flag says.
    if (error != ERROR_SUCCESS || NoticeChosen()) Post(&TForm1::ShowCountdownNotice);
}

void TForm1::WatchChanged(void* context) {
    auto& self = *static_cast<TForm1*>(context);
    if (!self.refusing_) return;
    self.watchOff_ = !self.shutdownRecords_.Watching();
    self.UpdateTip();
    if (self.watchOff_) {
        self.RecordWithGuard(EVENTLOG_ERROR_TYPE, kRecordWatchOff, nullptr, 0, 3,
                             self.shutdownRecords_.Error());
        self.TrayIcon1.ShowBalloon(ui::Text(IDS_CANNOT_STOP), ui::Text(IDS_BALLOON_WATCH_OFF));
        return;
    }
    self.RecordWithGuard(EVENTLOG_INFORMATION_TYPE, kRecordWatchOn, nullptr, 0, 2, 0);
    // What began while nothing watched.
    self.StopRunningCountdown();
}

void TForm1::RecordCountdown(const ShutdownRequest& request, DWORD error) {
    // As Countdown's values; the abort's answer goes last where it failed or
    // was too late.
    struct Kind {
        WORD type, id, count;
    };
    static constexpr Kind kKinds[] = {
        /* kStopped  */ {EVENTLOG_WARNING_TYPE, kRecordCountdownStopped, 7},
        /* kNone     */ {},
        /* kUnderWay */ {EVENTLOG_WARNING_TYPE, kRecordCountdownUnderWay, 8},
        /* kGoesOn   */ {EVENTLOG_ERROR_TYPE, kRecordCountdownNotStopped, 8},
    };
    static_assert(static_cast<int>(Countdown::kStopped) == 0 && static_cast<int>(Countdown::kNone) == 1 &&
                  static_cast<int>(Countdown::kUnderWay) == 2 && static_cast<int>(Countdown::kGoesOn) == 3);
    const Kind& kind = kKinds[static_cast<int>(CountdownAfterAbort(error))];
    const wchar_t* inserts[] = {
        OrUnknown(request.kind),
        OrUnknown(request.process),
        OrUnknown(request.user),
        OrUnknown(request.reason),
        request.comment[0] ? request.comment : ui::Text(IDS_NONE),
    };
    RecordWithGuard(kind.type, kind.id, inserts, 5, kind.count, error);
}

void TForm1::ShowCountdownNotice(ui::Form& form) {
    auto& self = static_cast<TForm1&>(form);
    if (self.countdownOpen_) return;
    const ShutdownRequest& r = self.countdown_;
    wchar_t text[1024];
    constexpr int size = sizeof text / sizeof text[0];
    int n = 0;
    const Countdown countdown = CountdownAfterAbort(self.countdownError_);
    if (countdown == Countdown::kStopped) n = AppendText(text, size, n, ui::Text(IDS_REFUSAL));
    n = AppendText(text, size, n,
                   ui::Text(countdown == Countdown::kStopped    ? IDS_COUNTDOWN_STOPPED
                            : countdown == Countdown::kUnderWay ? IDS_COUNTDOWN_UNDER_WAY
                                                                : IDS_COUNTDOWN_GOES_ON));
    n = AppendText(text, size, n, OrUnknown(r.kind));
    const wchar_t* lines[][2] = {{ui::Text(IDS_LINE_PROCESS), r.process},
                                 {ui::Text(IDS_LINE_USER), r.user},
                                 {ui::Text(IDS_LINE_REASON), r.reason},
                                 {ui::Text(IDS_LINE_COMMENT), r.comment}};
    for (const auto& line : lines) {
        if (!line[1][0]) continue;
        n = AppendText(text, size, AppendText(text, size, n, line[0]), line[1]);
    }
    if (countdown == Countdown::kUnderWay) {
        n = AppendText(text, size, n, ui::Text(IDS_UNDER_WAY_NOTE));
    } else if (countdown == Countdown::kGoesOn) {
        n = AppendText(text, size, n, L"\n\n");
        ui::SystemText(self.countdownError_, text + n, size - n);
    }
    self.countdownOpen_ = true;
    ui::ShowMessage(text);
    self.countdownOpen_ = false;
}
