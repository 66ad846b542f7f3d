// The main window.
#pragma once
#include "ui/form.h"
#include "ui/tray.h"

class TForm1 : public ui::Form {
public:
    TForm1();

    void FormCreate();
    void FormDestroy();
    void WMQueryEndSession(ui::Message& m);

    void TrayIcon1Click();
    void TrayIcon1Change();
    void Button1Click();
    void ShowMEClick();
    void HideMEClick();
    void CloseMeClick();

    void RadioButton1Click();
    void RadioButton2Click();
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

protected:
    void DoCreate() override { FormCreate(); }
    void DoDestroy() override { FormDestroy(); }
    bool Dispatch(ui::Message& m) override;

private:
    static void ShowRefusalNotice(ui::Form& form);

    ui::PopupMenu PopupMenu1;
    ui::TrayIcon TrayIcon1;
    ui::ComApartment com_;
    bool noticeOpen_ = false;
};
