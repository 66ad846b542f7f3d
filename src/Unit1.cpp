#include "Unit1.h"

#include "ui/application.h"

namespace {

enum : int {
    GroupBox1,
    RadioButton1,
    RadioButton2,
    CheckBox_Hits,
    Label8,
    ControlCount
};

using ui::Kind;

constexpr ui::ControlDesc kControls[] = {
    /* GroupBox1     */ {Kind::GroupBox, -1, 4, 24, 339, 173, L"允许关闭计算机...", 0, nullptr},
    /* RadioButton1  */ {Kind::RadioButton, GroupBox1, 8, 24, 185, 17, L"允许关闭/重启计算机",
                         ui::Checked | ui::TabStop | ui::Group, nullptr},
    /* RadioButton2  */ {Kind::RadioButton, GroupBox1, 8, 48, 193, 17, L"禁止关闭/重启计算机", 0,
                         nullptr},
    /* CheckBox_Hits */ {Kind::CheckBox, GroupBox1, 8, 72, 233, 17,
                         L"当禁止关闭/重启计算机时,进行提示",
                         ui::Checked | ui::TabStop | ui::Group, nullptr},
    /* Label8        */ {Kind::Label, GroupBox1, 224, 152, 102, 12, L"Windows XP 专用版", ui::Group,
                         nullptr},
};
static_assert(sizeof kControls / sizeof kControls[0] == ControlCount);

constexpr ui::FormDesc kForm = {
    L"TForm1", L"Orvanne", 347, 236, L"宋体", -12, kControls, ControlCount,
};

constexpr ui::MessageBinding<TForm1> kMessages[] = {
    {WM_QUERYENDSESSION, &TForm1::WMQueryEndSession},
};

}  // namespace

TForm1::TForm1() : ui::Form(kForm) {}

bool TForm1::Dispatch(ui::Message& m) { return ui::DispatchByTable(*this, kMessages, m); }

void TForm1::WMQueryEndSession(ui::Message& m) {
    if ((*this)[RadioButton1].Checked()) m.result = 1;
    if (!(*this)[RadioButton2].Checked()) return;
    m.result = 0;
    // Windows must have its answer at once: a query left waiting on the user
    // gets the system's end-task prompt, which would let the shutdown through.
    if ((*this)[CheckBox_Hits].Checked()) Post(&TForm1::ShowRefusalNotice);
}

void TForm1::ShowRefusalNotice(ui::Form& form) {
    auto& self = static_cast<TForm1&>(form);
    if (self.noticeOpen_) return;
    self.noticeOpen_ = true;
    ui::ShowMessage(L"禁止关闭计算机!");
    self.noticeOpen_ = false;
}
