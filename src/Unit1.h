// The main window.
#pragma once
#include "Unit_Command.h"
#include "Unit_Face.h"
#include "Unit_Forced.h"
#include "Unit_Function.h"
#include "Unit_Holds.h"
#include "Unit_Policy.h"
#include "Unit_SystemLog.h"
#include "ui/form.h"
#include "ui/handles.h"
#include "ui/tray.h"

class TForm1 : public ui::Form {
public:
    TForm1();

    void FormCreate();
    void FormDestroy();
    void WMQueryEndSession(ui::Message& m);
    void WMEndSession(ui::Message& m);
    // A second start's switches, and the holds of /while.
    void WMCopyData(ui::Message& m);
    // /status: what the window shows and the guard does, for a start to print.
    void WMStatus(ui::Message& m);

    void TrayIcon1Click();
    void TrayIcon1Change();
    void Button1Click();
    void ShowMEClick();
    void HideMEClick();
    void CloseMeClick();
    // Ends every hold that has an end time, now.
    void EndTimedHoldsClick();

    void RadioButton1Click();
    void RadioButton2Click();
    void CheckBox_HitsClick();
    void AboutmeClick();
    void Button2Click();
    void Label1Click();
    void Label2Click();
    void Label5Click();
    void Label6Click();
    void Label7Click();

    void ShowMainWindow();
    void HideMainWindow();
    void OpenSiteLink(const wchar_t* host);
    void UpdateShutdownBlockReason();
    // Selects what the switches name, as clicking the controls would, without
    // their click events.
    void SetChoices(std::uint32_t switches);
    // Speaks in `face` from now on: the window, the menu, the tip.
    void SetFace(Face face);
    // The holds a restart line carried, taken again; `heldOnly`: the copy came
    // back only for them, and ends with the last.
    void TakeHeld(const HandOver* holds, int count, bool heldOnly);
    // What Group Policy decides now, as the window shows it.
    const Policy& CurrentPolicy() const { return policy_; }

protected:
    void DoCreate() override { FormCreate(); }
    void DoDestroy() override { FormDestroy(); }
    bool Dispatch(ui::Message& m) override;

private:
    // The face's font, and its word for opening a link.
    void TakeFaceFont();
    // An insert of a record: `text`, or the word for what the system did not give.
    static const wchar_t* OrUnknown(const wchar_t* text);

    static void ShowRefusalNotice(ui::Form& form);
    bool AddHold(const HandOver& handOver);
    static void HoldEnded(void* context);
    // Asks to be started again as the window and the holds are now, once an
    // installer that is closing the program is done.
    void RegisterRestartAsNow();
    // The person's state changed while a close for an installer is pending.
    void Changed();

    // The notice choice: a refusal is said.
    bool NoticeChosen() const;
    // Whether the session may end now: forbid chosen, or a job held.
    bool Refusing() const;
    // Starts or stops what watches beyond the question, and sets the tip.
    void UpdateGuard();
    void UpdateTip();
    // What refusing cannot stop, and a watch that is off: StatusWarning's bits.
    unsigned Warnings() const;
    static void ShutdownRecorded(void* context, const ShutdownRequest& request);
    static void WatchChanged(void* context);
    // A countdown that was running before the watch began is stopped too,
    // and said if the log names it.
    void StopRunningCountdown();
    // Records and says what the abort of `request`'s countdown came to.
    void CountdownAborted(const ShutdownRequest& request, DWORD error);
    static void ForcedChanged(void* context);
    static void ShowCountdownNotice(ui::Form& form);
    static void RecordRefusal(ui::Form& form);
    void RecordCountdown(const ShutdownRequest& request, DWORD error);
    // Writes record `id` with `total` inserts: the `count` of `first`, then
    // what every record ends with, the choice and the jobs held for, and
    // `code` in decimal where `total` leaves room for it.
    void RecordWithGuard(WORD type, DWORD id, const wchar_t* const* first, int count, int total,
                         DWORD code) const;

    // The reason, the tip, the menu and the restart line follow the holds; a
    // copy that runs only for them ends with the last.
    void HoldsChanged();
    Holds holds_;
    // Started by /while for its hold: it ends with the last hold unless the
    // person has used it meanwhile.
    bool heldOnly_ = false;
    bool used_ = false;
    // /lang chose the face, not Windows: a restart keeps it.
    bool faceChosen_ = false;

    ui::PopupMenu PopupMenu1;
    ui::TrayIcon TrayIcon1;
    ui::ComApartment com_;
    bool noticeOpen_ = false;
    bool asking_ = false;
    // A close for an installer is pending: the restart line follows every change.
    bool closePending_ = false;
    // Registered to come back after it.
    bool restartRegistered_ = false;

    ShutdownRecords shutdownRecords_;
    ForcedEnds forcedEnds_;
    bool refusing_ = false;
    unsigned forced_ = 0;  // Forced: what refusing cannot stop, as last told
    bool watchOff_ = false;  // countdowns go unseen while refusing
    // The last shutdown request recorded, for the record of the refusal that
    // may follow it.
    ShutdownRequest lastRequest_ = {};
    DWORD lastRequestAt_ = 0;
    LPARAM refusedFlags_ = 0;
    int refusalsToRecord_ = 0;
    // A countdown stopped, or not, for its notice.
    ShutdownRequest countdown_ = {};
    DWORD countdownError_ = 0;
    bool countdownOpen_ = false;

    // The window shows what a policy decides, greyed, and otherwise the
    // person's own choices, which stay underneath for when it goes.
    static void PolicyChanged(void* context);
    // True when the answer to the question changed.
    bool ShowChoices();
    Policy policy_;
    // When a policy last turned the guard off, for its balloon.
    DWORD policyAllowedAt_ = 0;
    bool policyAllowed_ = false;
    PolicyWatch policyWatch_;
    bool ownForbid_ = false;
    bool ownNotice_ = true;
};
