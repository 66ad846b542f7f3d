// Starts the real program and finds what a person would look at.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <list>

#include "harness.h"

// Points Wine's URL handler at a program of the test's: URL_RECORDER writes
// each link it is given to the lane's UrlLog().
inline void UseBrowser(const std::wstring& program) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                   static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// The links the recording browser was given, oldest first.
inline std::vector<std::wstring> OpenedLinks() {
    std::vector<std::wstring> links;
    std::ifstream log(harness::UrlLog().c_str());
    for (std::string line; std::getline(log, line);) links.emplace_back(line.begin(), line.end());
    return links;
}

struct Options {
    HWND main = nullptr;
    HWND allow = nullptr;   // "允许关闭/重启计算机"
    HWND forbid = nullptr;  // "禁止关闭/重启计算机"
    HWND notice = nullptr;  // "当禁止关闭/重启计算机时,进行提示"
};

class TalvixTest : public ::testing::Test {
protected:
    static bool MutexExists() {
        HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, L"title");
        if (h) CloseHandle(h);
        return h != nullptr;
    }

    void SetUp() override {
        // The face the program shows follows the Windows language.
        ASSERT_EQ(PRIMARYLANGID(harness::WindowsLanguage()), language_)
            << "the driver runs in Windows language " << std::hex << harness::WindowsLanguage()
            << ": the lanes are a Chinese Windows (zh_CN.UTF-8, scripts/deps.sh makes it), the "
               "English set an English one (ORVANNE_LANGUAGE=en, tests/CMakeLists.txt)";
        ASSERT_TRUE(harness::WaitUntil([] { return !MutexExists(); }))
            << "a copy of the program from an earlier test is still running";
    }

    void TearDown() override {
        for (HWND box : notices_) PostMessageW(box, WM_CLOSE, 0, 0);
        // Closed the way the program closes, so that no stale icon stays in
        // the shell for the next test; killed only if that does not work.
        for (harness::Process& p : started_) {
            if (!p.Running()) continue;
            PostMessageW(harness::MainWindow(p.Id()), WM_CLOSE, 0, 0);
            p.WaitExit(std::chrono::seconds(5));
        }
        started_.clear();
        harness::WaitUntil([] { return !MutexExists(); });
    }

    harness::Process& Start(const std::wstring& arguments = L"",
                            const std::wstring& exe = harness::TalvixExe(),
                            const std::vector<std::wstring>& environment = {},
                            const std::wstring& directory = L"", int show = -1) {
        started_.push_back(harness::Process::Start(exe, arguments, environment, directory, show));
        return started_.back();
    }

    // A copy the program started itself, ended with the test's own.
    harness::Process& Adopt(DWORD pid) {
        started_.push_back(harness::Process::Open(pid));
        return started_.back();
    }

    // Starts the program and waits for its window with the options on it.
    Options StartWithOptions(harness::Process*& process,
                             const std::wstring& exe = harness::TalvixExe(),
                             const std::vector<std::wstring>& environment = {}) {
        process = &Start(L"", exe, environment);
        return OptionsOf(harness::WaitMainWindow(*process));
    }

    static Options OptionsOf(HWND main) {
        Options o;
        o.main = main;
        if (!o.main) return o;
        o.allow = harness::ChildByText(o.main, L"允许关闭/重启计算机");
        o.forbid = harness::ChildByText(o.main, L"禁止关闭/重启计算机");
        o.notice = harness::ChildByText(o.main, L"当禁止关闭/重启计算机时,进行提示");
        return o;
    }

public:
    // Sets the options by clicking them, as a person would.
    static void Choose(const Options& o, bool forbid, bool notice) {
        harness::ClickUntilChecked(forbid ? o.forbid : o.allow, true);
        harness::ClickUntilChecked(o.notice, notice);
        ASSERT_EQ(harness::Checked(o.forbid), forbid);
        ASSERT_EQ(harness::Checked(o.allow), !forbid);
        ASSERT_EQ(harness::Checked(o.notice), notice);
    }

protected:
    // Waits for exactly one notice box, remembering it for clean-up.
    HWND WaitNotice(DWORD pid) {
        HWND box = nullptr;
        harness::WaitUntil([&] {
            auto boxes = harness::NoticeBoxes(pid);
            box = boxes.size() == 1 ? boxes[0] : nullptr;
            return box != nullptr;
        });
        if (box) notices_.push_back(box);
        return box;
    }

    // The Windows language the test is written for (a primary language).
    WORD language_ = LANG_CHINESE;

private:
    std::list<harness::Process> started_;
    std::vector<HWND> notices_;
};

// Chooses an item of the process's tray menu with real clicks.
inline void ChooseFromTray(DWORD pid, harness::TrayMenuItem item, int middleItems = 2) {
    HWND menu = harness::OpenTrayMenu(pid);
    ASSERT_TRUE(menu) << "the tray menu did not open";
    ASSERT_TRUE(harness::ClickMenuItem(menu, item, middleItems)) << "the menu stayed open";
}

// A test that starts with the program running and its window on screen.
class RunningTalvix : public TalvixTest {
protected:
    void SetUp() override {
        TalvixTest::SetUp();
        if (HasFatalFailure()) return;
        options_ =
            StartWithOptions(process_, exe_.empty() ? harness::TalvixExe() : exe_, environment_);
        ASSERT_TRUE(options_.main) << "no main window appeared";
    }

    void ChooseFromTray(harness::TrayMenuItem item, int middleItems = 2) {
        ::ChooseFromTray(process_->Id(), item, middleItems);
    }

    std::vector<std::wstring> environment_;  // the program's, set before SetUp
    std::wstring exe_;                       // a build of it, if not the lane's own
    harness::Process* process_ = nullptr;
    Options options_;
};
