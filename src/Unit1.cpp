#include "Unit1.h"

#include <shellapi.h>

#include <utility>

#include "Unit_Face.h"
#include "Unit_Function.h"
#include "Unit_Record.h"
#include "Unit_Status.h"
#include "settings.h"
#include "texts.h"
#include "ui/application.h"
#include "ui/data.h"

namespace {

// Creation order: parents first, then tab order within each parent.
enum : int {
    Button1,
    Button2,
    PageControl1,
    TabSheet1,
    GroupBox1,
    RadioButton1,
    RadioButton2,
    CheckBox_Hits,
    Label8,
    TabSheet3,
    GroupBox3,
    Edit_Ver,
    Label4,
    Label2,
    Label3,
    Bevel1,
    Label5,
    Label6,
    Label7,
    Label1,
    ControlCount
};

using ui::Kind;

constexpr COLORREF kDefault = ui::kDefaultColor;
constexpr COLORREF clGreen = RGB(0, 128, 0);
constexpr COLORREF clBlue = RGB(0, 0, 255);
constexpr unsigned kTab = ui::TabStop | ui::Group;

constexpr DWORD kPolicySaidAgainMs = 60 * 1000;
// A shutdown request this recent is taken to be the one the question is about.
constexpr DWORD kRequestRecentMs = 60 * 1000;

// clang-format off
constexpr ui::ControlDesc kControls[] = {
    /* Button1       */ {Kind::Button, -1, 272, 208, 75, 25, IDS_MINIMIZE, kTab, kDefault,
                         ui::On<&TForm1::Button1Click>},
    /* Button2       */ {Kind::Button, -1, 192, 208, 75, 25, IDS_ABOUT, ui::TabStop, kDefault,
                         ui::On<&TForm1::Button2Click>},
    /* PageControl1  */ {Kind::PageControl, -1, 0, 0, 347, 201, nullptr, kTab, kDefault, nullptr},
    /* TabSheet1     */ {Kind::TabSheet, PageControl1, 4, 24, 339, 173, IDS_OPTIONS_PAGE, 0, kDefault, nullptr},
    /* GroupBox1     */ {Kind::GroupBox, TabSheet1, 0, 0, 339, 173, IDS_ALLOW_GROUP, ui::Fill, kDefault,
                         nullptr},
    /* RadioButton1  */ {Kind::RadioButton, GroupBox1, 8, 24, 185, 17, IDS_ALLOW,
                         ui::Checked | kTab, kDefault, ui::On<&TForm1::RadioButton1Click>},
    /* RadioButton2  */ {Kind::RadioButton, GroupBox1, 8, 48, 193, 17, IDS_FORBID, 0,
                         kDefault, ui::On<&TForm1::RadioButton2Click>},
    /* CheckBox_Hits */ {Kind::CheckBox, GroupBox1, 8, 72, 233, 17, IDS_NOTICE,
                         ui::Checked | kTab, kDefault, ui::On<&TForm1::CheckBox_HitsClick>},
    /* Label8        */ {Kind::Label, GroupBox1, 224, 152, 102, 12, IDS_XP_EDITION, ui::Group,
                         kDefault, nullptr},
    /* TabSheet3     */ {Kind::TabSheet, PageControl1, 4, 24, 339, 173, IDS_ABOUT_PAGE, 0, kDefault, nullptr},
    /* GroupBox3     */ {Kind::GroupBox, TabSheet3, 0, 0, 339, 173, nullptr, ui::Fill, kDefault, nullptr},
    /* Edit_Ver      */ {Kind::Edit, GroupBox3, 128, 37, 97, 20, ORVANNE_VERSION_TEXT, ui::ReadOnly | kTab,
                         kDefault, nullptr},
    /* Label4        */ {Kind::Label, GroupBox3, 24, 40, 96, 12, L"Orvanne", ui::Group, kDefault, nullptr},
    /* Label2        */ {Kind::Label, GroupBox3, 24, 64, 174, 12, {IDS_WEBSITE, MakerSiteHost}, ui::HandCursor,
                         kDefault, ui::On<&TForm1::Label2Click>},
    /* Label3        */ {Kind::Label, GroupBox3, 24, 88, 144, 12, {IDS_EMAIL, ContactEmail}, 0, kDefault, nullptr},
    /* Bevel1        */ {Kind::Bevel, GroupBox3, 24, 120, 313, 17, nullptr, 0, kDefault, nullptr},
    /* Label5        */ {Kind::Label, GroupBox3, 56, 144, 60, 12, PartnerSiteName1, ui::HandCursor, clBlue,
                         ui::On<&TForm1::Label5Click>},
    /* Label6        */ {Kind::Label, GroupBox3, 136, 144, 60, 12, PartnerSiteName2, ui::HandCursor, clBlue,
                         ui::On<&TForm1::Label6Click>},
    /* Label7        */ {Kind::Label, GroupBox3, 216, 144, 48, 12, PartnerSiteName3, ui::HandCursor, clBlue,
                         ui::On<&TForm1::Label7Click>},
    /* Label1        */ {Kind::Label, -1, 40, 216, 126, 12, {IDS_RECOMMENDED, MakerSiteName}, ui::HandCursor, clGreen,
                         ui::On<&TForm1::Label1Click>},
};
// clang-format on
static_assert(sizeof kControls / sizeof kControls[0] == ControlCount);

constexpr ui::FormDesc kForm = {
    kMainFormClass, L"Orvanne", 347, 236, L"宋体", -12, kControls, ControlCount,
};

enum : int { Aboutme, N2, ShowME, HideME, EndTimedHolds, N1, CloseMe };

// A link: scheme, host, query key, the program identifier, the version text.
constexpr wchar_t kScheme[] = L"http://";
constexpr wchar_t kQuery[] = L"/?qq=";
constexpr wchar_t kProgramId[] = L"Talvix";

template <std::size_t N>
constexpr int Length(const wchar_t (&)[N]) {
    return static_cast<int>(N) - 1;
}

constexpr ui::MenuItemDesc kPopupMenu1[] = {
    /* Aboutme */ {IDS_CHECK_UPDATES, ui::On<&TForm1::AboutmeClick>},
    /* N2      */ {L"-", nullptr},
    /* ShowME  */ {IDS_SHOW_WINDOW, ui::On<&TForm1::ShowMEClick>},
    /* HideME  */ {IDS_HIDE_WINDOW, ui::On<&TForm1::HideMEClick>},
    // Shown only while a hold has an end time.
    /* EndTimedHolds */ {IDS_END_TIMED, ui::On<&TForm1::EndTimedHoldsClick>},
    /* N1      */ {L"-", nullptr},
    /* CloseMe */ {IDS_EXIT, ui::On<&TForm1::CloseMeClick>},
};

constexpr ui::MessageBinding<TForm1> kMessages[] = {
    {WM_QUERYENDSESSION, &TForm1::WMQueryEndSession},
    {WM_ENDSESSION, &TForm1::WMEndSession},
    {WM_COPYDATA, &TForm1::WMCopyData},
};

}  // namespace

TForm1::TForm1()
    : ui::Form(kForm), holds_(HoldEnded, this), PopupMenu1(*this, kPopupMenu1), TrayIcon1(*this) {
    PopupMenu1.SetShown(EndTimedHolds, false);
    TakeFaceFont();
}

void TForm1::TakeFaceFont() {
    int height;
    const wchar_t* face = FaceFont(&height);
    SetFont(face, height);
    SetLinkAction(ui::Text(IDS_LINK_ACTION));
}

const wchar_t* TForm1::OrUnknown(const wchar_t* text) { return text[0] ? text : ui::Text(IDS_UNKNOWN); }

void TForm1::SetFace(Face face) {
    if (face == FaceInUse()) return;
    UseFace(face);
    TakeFaceFont();
    Retext();
    PopupMenu1.Retext();
    // The reason on record and the tip are in the face's words too.
    UpdateShutdownBlockReason();
}

bool TForm1::Dispatch(ui::Message& m) {
    // A registered message: its number is known only at run time.
    if (IsStatusQuestion(m)) {
        WMStatus(m);
        return true;
    }
    return ui::DispatchByTable(*this, kMessages, m);
}

void TForm1::FormCreate() {
    wchar_t caption[128];
    int length = Caption(caption, 64);
    TrayIcon1.SetHint(caption);
    TrayIcon1.SetProgramIcon();
    TrayIcon1.SetPopupMenu(&PopupMenu1);
    TrayIcon1.SetOnClick(ui::On<&TForm1::TrayIcon1Click>);
    TrayIcon1.SetOnChange(ui::On<&TForm1::TrayIcon1Change>);
    // Added once the window is on screen, or at once for a start in the tray.
    TrayIcon1.SetVisible(true);
    // No message filter is opened for a second start's switches: a copy run
    // as administrator takes them only from starts run as administrator too.
    // /status changes nothing: any start may ask.
    ui::AcceptMessage(Handle(), StatusQuestion());

    caption[length++] = L' ';
    (*this)[Edit_Ver].Text(caption + length, static_cast<int>(sizeof caption / sizeof caption[0]) - length);
    SetCaption(caption);

    // Watched before the first look: a change in between is not missed.
    policyWatch_.Start(PolicyChanged, this);
    policy_ = ReadPolicy();
    if (ShowChoices()) UpdateShutdownBlockReason();
}

void TForm1::PolicyChanged(void* context) {
    auto& self = *static_cast<TForm1*>(context);
    const Policy now = ReadPolicy();
    if (now == self.policy_) return;
    const bool refused = self.Refusing();
    self.policy_ = now;
    if (self.ShowChoices()) self.UpdateShutdownBlockReason();
    self.Changed();
    // A forbid turned off by the administrator is said: a person hidden in
    // the tray would not know the guard went. Group Policy deletes and writes
    // its values again as it refreshes: said once a minute at most.
    if (!refused || self.Refusing()) return;
    const DWORD tick = GetTickCount();
    if (self.policyAllowed_ && tick - self.policyAllowedAt_ < kPolicySaidAgainMs) return;
    self.policyAllowed_ = true;
    self.policyAllowedAt_ = tick;
    self.TrayIcon1.ShowBalloon(ui::Text(IDS_POLICY_ALLOWS_TITLE), ui::Text(IDS_POLICY_ALLOWS));
}

bool TForm1::ShowChoices() {
    const bool forbid = policy_.forbid >= 0 ? policy_.forbid == 1 : ownForbid_;
    const bool changed = (*this)[RadioButton2].Checked() != forbid;
    (*this)[RadioButton2].SetChecked(forbid);
    (*this)[RadioButton1].SetChecked(!forbid);
    (*this)[CheckBox_Hits].SetChecked(policy_.notice >= 0 ? policy_.notice == 1 : ownNotice_);
    // The focus leaves a greyed control for the next one that is not.
    Enable(RadioButton2, policy_.forbid < 0);
    Enable(RadioButton1, policy_.forbid < 0);
    Enable(CheckBox_Hits, policy_.notice < 0);
    PopupMenu1.SetEnabled(CloseMe, policy_.exit != 0);
    return changed;
}

void TForm1::WMQueryEndSession(ui::Message& m) {
    if (m.lParam & ENDSESSION_CLOSEAPP) {
        // An installer closing the program to replace it, not the end of the
        // session: refusing would leave the old copy running and the update
        // waiting for a restart. It comes back as it was, holds and all.
        closePending_ = true;
        RegisterRestartAsNow();
        m.result = 1;
        return;
    }
    if ((*this)[RadioButton1].Checked()) m.result = 1;
    if (!Refusing()) return;
    m.result = 0;
    // Windows must have its answer at once: a query left waiting on the user
    // gets the system's end-task prompt, which would let the shutdown through.
    // The record is written after the answer too: the log is another process.
    refusedFlags_ = m.lParam;
    ++refusalsToRecord_;
    Post(&TForm1::RecordRefusal);
    if (NoticeChosen()) Post(&TForm1::ShowRefusalNotice);
}

void TForm1::RecordRefusal(ui::Form& form) {
    auto& self = static_cast<TForm1&>(form);
    const bool recent = self.lastRequest_.process[0] &&
                        GetTickCount() - self.lastRequestAt_ < kRequestRecentMs;
    const wchar_t* what = (self.refusedFlags_ & ENDSESSION_LOGOFF) ? ui::Text(IDS_LOGOFF)
                          : recent && self.lastRequest_.kind[0] ? self.lastRequest_.kind
                                                                : ui::Text(IDS_SHUTDOWN_OR_RESTART);
    const wchar_t* inserts[] = {
        what,
        OrUnknown(recent ? self.lastRequest_.process : L""),
        OrUnknown(recent ? self.lastRequest_.user : L""),
    };
    for (; self.refusalsToRecord_ > 0; --self.refusalsToRecord_)
        self.RecordWithGuard(EVENTLOG_INFORMATION_TYPE, kRecordQueryRefused, inserts, 3, 5, 0);
}

void TForm1::RecordWithGuard(WORD type, DWORD id, const wchar_t* const* first, int count, int total,
                             DWORD code) const {
    const wchar_t* inserts[8];
    for (int i = 0; i < count; ++i) inserts[i] = first[i];
    const bool forbid = (*this)[RadioButton2].Checked();
    if (policy_.forbid >= 0)
        inserts[count] = ui::Text(forbid ? IDS_FORBID_BY_POLICY : IDS_ALLOW_BY_POLICY);
    else
        inserts[count] = ui::Text(forbid ? IDS_FORBID : IDS_ALLOW);
    wchar_t holds[Holds::kNamesMax];
    constexpr int size = sizeof holds / sizeof holds[0];
    holds[0] = L'\0';
    if (holds_.Names(holds, size, 0) == 0) lstrcpynW(holds, ui::Text(IDS_NONE), size);
    inserts[count + 1] = holds;
    wchar_t number[21];
    Decimal(code, number);
    inserts[count + 2] = number;
    WriteRecord(type, id, inserts, total);
}

bool TForm1::NoticeChosen() const { return (*this)[CheckBox_Hits].Checked(); }

bool TForm1::Refusing() const { return (*this)[RadioButton2].Checked() || holds_.Count() > 0; }

void TForm1::UpdateGuard() {
    // Watched only while the answer is no: in allow nothing is stopped or
    // said, and nothing is loaded for it.
    if (const bool refusing = Refusing(); refusing != refusing_) {
        refusing_ = refusing;
        forced_ = 0;
        watchOff_ = false;
        if (refusing) {
            // Where no log can be watched, countdowns go unseen and that is
            // said; the question is still answered.
            shutdownRecords_.Start(ShutdownRecorded, WatchChanged, this);
            forcedEnds_.Start(ForcedChanged, this);
            ForcedChanged(this);
            StopRunningCountdown();
        } else {
            shutdownRecords_.Stop();
            forcedEnds_.Stop();
        }
    }
    UpdateTip();
}

unsigned TForm1::Warnings() const {
    static_assert(+kWarnAutoEndTasks == +kAutoEndTasks && +kWarnUpdateRestart == +kUpdateRestart);
    return forced_ | (watchOff_ ? kWarnWatchOff : 0u);
}

void TForm1::UpdateTip() {
    // The warnings first, whole; the names of the jobs are cut to fit.
    wchar_t warnings[128];
    constexpr int warningsSize = sizeof warnings / sizeof warnings[0];
    int w = 0;
    warnings[0] = L'\0';
    // As the warnings' bits.
    static constexpr int kLines[] = {IDS_TIP_AUTOENDTASKS, IDS_TIP_UPDATE_RESTART, IDS_TIP_WATCH_OFF};
    const unsigned warned = Warnings();
    for (int i = 0; i < static_cast<int>(sizeof kLines / sizeof kLines[0]); ++i) {
        if (!(warned & (1u << i))) continue;
        w = AppendText(warnings, warningsSize, AppendText(warnings, warningsSize, w, L"\n"),
                       ui::Text(kLines[i]));
    }
    wchar_t tip[128];
    constexpr int size = sizeof tip / sizeof tip[0];
    const int length = holds_.Count() == 0 ? AppendText(tip, size - w, 0, kForm.caption)
                                           : holds_.Reason(tip, size - w);
    AppendText(tip, size, length, warnings);
    TrayIcon1.SetHint(tip);
}

void TForm1::WMEndSession(ui::Message& m) {
    // The close did not happen after all: an ordinary restart later must not
    // bring the program back with the choices of this moment.
    if (m.wParam) return;
    closePending_ = false;
    if (restartRegistered_) UnregisterRestart();
    restartRegistered_ = false;
}

void TForm1::RegisterRestartAsNow() {
    // The whole state, shown or hidden included: a copy that /while started
    // meanwhile may be the one that takes it. A copy that ran only for holds
    // comes back only for those it carries, hidden, and a line without
    // choices says so.
    wchar_t line[RESTART_MAX_CMD_LINE];
    constexpr int size = sizeof line / sizeof line[0];
    int length = 0;
    if (!heldOnly_ || used_) {
        length = AppendText(line, size, 0, IsWindowVisible(Handle()) ? L"/show" : L"/tray");
        // The person's own choices, not a policy's: it may be gone by then.
        // Where one decides, they may go against it, and are not refused.
        if (policy_.forbid >= 0 || policy_.notice >= 0) length = AppendText(line, size, length, L" /own");
        if (ownForbid_) length = AppendText(line, size, length, L" /forbid");
        if (!ownNotice_) length = AppendText(line, size, length, L" /nonotice");
    }
    // A face that /lang chose comes back; one that Windows chose follows Windows then.
    if (faceChosen_) {
        if (length) length = AppendText(line, size, length, L" ");
        length = AppendText(line, size, length, FaceInUse() == Face::Chinese ? L"/lang zh" : L"/lang en");
    }
    length = holds_.AppendRestartHolds(line, size, length);
    if (length > 0) {
        RegisterRestart(line);
        restartRegistered_ = true;
    } else if (restartRegistered_) {
        // Nothing left to come back for: an empty line would bring back a plain start.
        UnregisterRestart();
        restartRegistered_ = false;
    }
}

void TForm1::Changed() {
    if (closePending_) RegisterRestartAsNow();
}

void TForm1::ShowRefusalNotice(ui::Form& form) {
    auto& self = static_cast<TForm1&>(form);
    if (self.noticeOpen_) return;
    self.noticeOpen_ = true;
    ui::ShowMessage(ui::Text(IDS_REFUSAL));
    self.noticeOpen_ = false;
}

void TForm1::FormDestroy() {
    policyWatch_.Stop();
    shutdownRecords_.Stop();
    forcedEnds_.Stop();
    holds_.LetSleep();
    TrayIcon1.Destroy();
}

void TForm1::TrayIcon1Click() { PopupMenu1.Click(ShowME); }

void TForm1::TrayIcon1Change() {
    // While the window is hidden there is always a way back to it: the icon
    // when the notification area shows it, else the taskbar button. Started
    // minimized, the button stays where the person asked for it.
    if (IsWindowVisible(Handle()) || ui::application.MinimizedByStart()) return;
    if (TrayIcon1.InTray())
        HideTaskbarButton();
    else
        ShowTaskbarButton();
}

void TForm1::Button1Click() { PopupMenu1.Click(HideME); }

void TForm1::ShowMEClick() { ShowMainWindow(); }

void TForm1::HideMEClick() { HideMainWindow(); }

void TForm1::CloseMeClick() {
    // Grey while a policy says so.
    if (policy_.exit == 0) return;
    if (holds_.Count() > 0) {
        // Ending the copy ends the holds too: the person decides, once told
        // which jobs and times then go unguarded.
        if (asking_) return;
        wchar_t text[384];
        constexpr int size = sizeof text / sizeof text[0];
        // The holds it lists are jobs and times alike.
        const int length = AppendText(text, size, 0, ui::Text(IDS_EXIT_HOLDS_HEAD));
        AppendText(text, size, holds_.Names(text, size - 64, length), ui::Text(IDS_EXIT_HOLDS_ASK));
        asking_ = true;
        const bool quit = ui::Ask(text);
        asking_ = false;
        if (!quit) return;
        holds_.ReleaseAll();
    }
    Close();
}

void TForm1::EndTimedHoldsClick() {
    holds_.EndTimed();
    HoldsChanged();
}

void TForm1::ShowMainWindow() {
    used_ = true;
    // Minimized by its start: the taskbar button comes up with the window.
    if (ui::application.MinimizedByStart()) ui::application.Restore();
    // Hidden first, so that a window already on screen comes to the front too.
    ShowWindow(Handle(), SW_HIDE);
    ShowWindow(Handle(), SW_SHOW);
    Changed();
}

void TForm1::HideMainWindow() {
    if (!TrayIcon1.InTray()) {
        // No icon to come back by (the shell is not ready, or refused it):
        // the window goes to its taskbar button instead, until the icon is there.
        ShowWindow(Handle(), SW_HIDE);
        ShowTaskbarButton();
        Changed();
        return;
    }
    HideTaskbarButton();
    ShowWindow(Handle(), SW_HIDE);
    Changed();
}

void TForm1::RadioButton1Click() {
    used_ = true;
    // Grey while a policy decides: a click then comes from elsewhere, and
    // the window shows the policy again.
    if (policy_.forbid < 0) ownForbid_ = (*this)[RadioButton2].Checked();
    ShowChoices();
    UpdateShutdownBlockReason();
    Changed();
}

void TForm1::RadioButton2Click() { Click(RadioButton1); }

void TForm1::CheckBox_HitsClick() {
    used_ = true;
    if (policy_.notice < 0) ownNotice_ = (*this)[CheckBox_Hits].Checked();
    ShowChoices();
    Changed();
}

void TForm1::SetChoices(std::uint32_t switches) {
    // The person's own, shown once no policy decides otherwise.
    if (switches & (kForbid | kAllow)) ownForbid_ = (switches & kForbid) != 0;
    if (switches & (kNotice | kNoNotice)) ownNotice_ = (switches & kNotice) != 0;
    if (switches & kFace) {
        faceChosen_ = true;
        SetFace(FaceOf(switches));
    }
    if (ShowChoices() || (switches & (kForbid | kAllow))) UpdateShutdownBlockReason();
    Changed();
}

void TForm1::TakeHeld(const HandOver* holds, int count, bool heldOnly) {
    heldOnly_ = heldOnly;
    for (int i = 0; i < count; ++i) AddHold(holds[i]);
    HoldsChanged();
}

void TForm1::UpdateShutdownBlockReason() {
    // Since Vista a refusal only counts, for a program hidden in the tray, if
    // a reason is on record before the question comes. While jobs hold, the
    // reason and the tip name them; the radio buttons keep the person's choice.
    wchar_t reason[128];
    const wchar_t* said = reason;
    if (holds_.Count() > 0)
        holds_.Reason(reason, sizeof reason / sizeof reason[0]);
    else
        said = (*this)[RadioButton2].Checked() ? ui::Text(IDS_REFUSAL) : nullptr;
    SetShutdownBlockReason(Handle(), said);
    UpdateGuard();
}

void TForm1::WMCopyData(ui::Message& m) {
    HandOver handOver;
    if (!ui::ReceivedData(m, kHandOverTag, &handOver, sizeof handOver) ||
        !IsWellFormed(handOver))
        return;
    // Nothing of it is done: the start says which policy decides.
    if (AgainstPolicy(handOver.switches, policy_)) {
        m.result = kHandOverLocked;
        return;
    }
    if (IsHold(handOver) && !AddHold(handOver)) {
        m.result = kHandOverRefused;
        return;
    }
    if (handOver.switches & (kChoices | kFace)) {
        // A start that only asks for the tray leaves a hidden copy as it was:
        // a copy started for /while that found another running does that.
        if (handOver.switches & (kChoices & ~kTray)) used_ = true;
        SetChoices(handOver.switches);
        if (handOver.switches & kTray) PopupMenu1.Click(HideME);
        if (handOver.switches & kShow) PopupMenu1.Click(ShowME);
    }
    m.result = kHandOverTaken;
}

void TForm1::WMStatus(ui::Message& m) {
    Status status = {};
    // The person's own choices; what a policy decides instead goes beside them.
    status.flags = (Refusing() ? kStatusRefusing : 0u) | (ownForbid_ ? kStatusForbid : 0u) |
                   (ownNotice_ ? kStatusNotice : 0u);
    // As the tip says them: watched only while refusing.
    status.warnings = Warnings();
    status.policyForbid = policy_.forbid;
    status.policyNotice = policy_.notice;
    status.policyExit = policy_.exit;
    (*this)[Edit_Ver].Text(status.versionText, sizeof status.versionText / sizeof status.versionText[0]);
    AddStatusHolds(status, holds_);
    m.result = AnswerStatus(Handle(), m, status);
}

bool TForm1::AddHold(const HandOver& handOver) {
    if (!holds_.Add(handOver)) return false;
    if ((handOver.switches & kStartedCopy) && !used_) heldOnly_ = true;
    HoldsChanged();
    return true;
}

void TForm1::HoldEnded(void* context) { static_cast<TForm1*>(context)->HoldsChanged(); }

void TForm1::HoldsChanged() {
    PopupMenu1.SetShown(EndTimedHolds, holds_.Timed());
    UpdateShutdownBlockReason();
    Changed();
    if (holds_.Count() == 0 && heldOnly_ && !used_) Close();
}

void TForm1::AboutmeClick() { OpenSiteLink(MakerSiteHost); }

void TForm1::Button2Click() { OpenSiteLink(MakerSiteHost); }

void TForm1::Label1Click() { OpenSiteLink(MakerSiteHost); }

void TForm1::Label2Click() { Click(Button2); }

void TForm1::Label5Click() { OpenSiteLink(PartnerSiteHost1); }

void TForm1::Label6Click() { OpenSiteLink(PartnerSiteHost2); }

void TForm1::Label7Click() { OpenSiteLink(PartnerSiteHost3); }

void TForm1::OpenSiteLink(const wchar_t* host) {
    constexpr int kVersionMax = 31;
    wchar_t version[kVersionMax + 1];
    (*this)[Edit_Ver].Text(version, kVersionMax + 1);
    // The build refuses longer hosts, so every link fits.
    wchar_t link[Length(kScheme) + kHostLengthMax + Length(kQuery) + Length(kProgramId) +
                 kVersionMax + 1];
    const wchar_t* parts[] = {kScheme, host, kQuery, kProgramId, version};
    int length = 0;
    for (const wchar_t* part : parts) length = AppendText(link, sizeof link / sizeof link[0], length, part);
    // The default browser may be registered as a handler that needs COM.
    com_.Enter();
    // Whether a browser opened it is not reported: there is nothing to add.
    ShellExecuteW(Handle(), nullptr, link, nullptr, nullptr, SW_SHOWNORMAL);
}
