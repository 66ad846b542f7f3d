// The main window.
#pragma once
#include "ui/form.h"

class TForm1 : public ui::Form {
public:
    TForm1();

    void FormCreate();
    void WMQueryEndSession(ui::Message& m);

protected:
    void DoCreate() override { FormCreate(); }
    bool Dispatch(ui::Message& m) override;

private:
    static void ShowRefusalNotice(ui::Form& form);

    bool noticeOpen_ = false;
};
