// What the program hands to Windows where its versions differ: the layout of
// the tray icon structure, and the common controls the manifest asks for.
// Read back from Wine's trace of the program's own calls, on each lane's build.
#include "talvix_fixture.h"

#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>

using namespace harness;

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

// The Windows that Wine reports to programs started from now on, for as long
// as this lives; then the lane's own again.
class ReportedWindows {
public:
    explicit ReportedWindows(const std::wstring& version) {
        DWORD size = sizeof lanes_;
        if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Wine", L"Version", RRF_RT_REG_SZ, nullptr, lanes_,
                         &size) != ERROR_SUCCESS)
            lanes_[0] = L'\0';
        set_ = Set(version) == ERROR_SUCCESS;
    }
    ~ReportedWindows() {
        if (lanes_[0])
            Set(lanes_);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine", L"Version");
    }
    ReportedWindows(const ReportedWindows&) = delete;
    ReportedWindows& operator=(const ReportedWindows&) = delete;
    bool Changed() const { return set_; }

private:
    static LSTATUS Set(const std::wstring& version) {
        return RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine", L"Version", REG_SZ, version.c_str(),
                               static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
    }
    wchar_t lanes_[32] = {};
    bool set_ = false;
};

struct TrayLayout {
    const wchar_t* windows;  // as Wine names it
    bool vista;              // Vista or later
};

void PrintTo(const TrayLayout& l, std::ostream* os) {
    *os << std::string(l.windows, l.windows + wcslen(l.windows));
}

class TrayStructure : public TalvixTest, public ::testing::WithParamInterface<TrayLayout> {};

// Windows XP's shell takes the structure only in the sizes it knows: the
// original one, the Windows 2000 one and its own; the larger Vista layout
// makes every call fail there, and the icon never shows. From Vista on the
// program hands the shell Vista's layout, which alone carries the flag that
// keeps the standard tip at version 4.
TEST_P(TrayStructure, IsInALayoutThatWindowsKnows) {
    ReportedWindows windows(GetParam().windows);
    ASSERT_TRUE(windows.Changed());
    const size_t start = WineTraceSize();
    Process* p;
    Options o = StartWithOptions(p, TalvixExe(), {WineDebug(L"-all,trace+systray")});
    ASSERT_TRUE(o.main);
    ASSERT_TRUE(WaitUntil([] { return FindTrayIcon(nullptr); })) << "no icon in the tray";
    ChooseFromTray(p->Id(), kExit);
    ASSERT_EQ(p->WaitExit(), 0u);

    // NOTIFYICONDATAW_V1_SIZE, _V2_SIZE and _V3_SIZE as each build's headers
    // have them; Vista's layout, V3 and the balloon's icon.
    const std::set<long> accepted =
        GetParam().vista
            ? std::set<long>{p->Is32Bit() ? 956 : static_cast<long>(sizeof(NOTIFYICONDATAW))}
        : p->Is32Bit() ? std::set<long>{152, 936, 952}
                       : std::set<long>{NOTIFYICONDATAW_V1_SIZE, NOTIFYICONDATAW_V2_SIZE, NOTIFYICONDATAW_V3_SIZE};
    std::set<long> messages;
    const std::vector<std::string> calls = LinesWith(WineTraceSince(start), "nid->cbSize=");
    for (const std::string& call : calls) {
        SCOPED_TRACE(call);
        const size_t message = call.find("dwMessage = ");
        ASSERT_NE(message, std::string::npos);
        messages.insert(std::strtol(call.c_str() + message + 12, nullptr, 10));
        const long size = std::strtol(call.c_str() + call.find("cbSize=") + 7, nullptr, 10);
        EXPECT_TRUE(accepted.count(size)) << size << " bytes";
    }
    EXPECT_EQ(messages, (std::set<long>{NIM_ADD, NIM_SETVERSION, NIM_DELETE})) << calls.size() << " calls";
}

INSTANTIATE_TEST_SUITE_P(Windows, TrayStructure,
                         ::testing::Values(TrayLayout{L"winxp64", false}, TrayLayout{L"win7", true},
                                           TrayLayout{L"win10", true}),
                         [](const auto& info) {
                             const std::wstring w = info.param.windows;
                             return std::string(w.begin(), w.end());
                         });

// The manifest asks for version 6 of the common controls (the system's visual
// styles); without it, or with one for another processor, the process gets
// the old controls from system32 and nothing says so.
TEST_F(TalvixTest, UsesTheCommonControlsItsManifestAsksFor) {
    const size_t start = WineTraceSize();
    Process* p;
    Options o = StartWithOptions(p, TalvixExe(), {WineDebug(L"-all,+loaddll")});
    ASSERT_TRUE(o.main);
    const std::string sideBySide = std::string(p->Is32Bit() ? "x86" : "amd64") +
                                   "_microsoft.windows.common-controls_6595b64144ccf1df_6.";
    const std::vector<std::string> loaded =
        LinesWith(Lower(WineTraceSince(start)), "\\\\comctl32.dll\"");
    ASSERT_FALSE(loaded.empty()) << "comctl32.dll was not loaded";
    for (const std::string& line : loaded) EXPECT_NE(line.find(sideBySide), std::string::npos) << line;
}
