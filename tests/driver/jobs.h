// The jobs /while holds for in the tests, and what the tests read of the
// running copy and its boxes.
#pragma once
#include <string>

#include "talvix_fixture.h"

// A Unix path as Windows programs under Wine see it.
inline std::wstring WindowsPath(std::wstring path) {
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return L"Z:" + path;
}

// A folder of the lane's, made if missing, its path with Windows' separators.
inline std::wstring LaneFolder(const std::wstring& name) {
    std::wstring path = harness::LaneFile(name);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

// The helper job (tests/job): runs until the test sets its event.
inline std::wstring JobExe() { return WindowsPath(JOB_EXE); }

class Job {
public:
    explicit Job(const std::wstring& name) : name_(name) {
        event_ = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        running_ = CreateEventW(nullptr, TRUE, FALSE, (name + L"-running").c_str());
        interrupted_ = CreateEventW(nullptr, TRUE, FALSE, (name + L"-interrupted").c_str());
    }
    ~Job() {
        End();
        CloseHandle(event_);
        CloseHandle(running_);
        CloseHandle(interrupted_);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    std::wstring Arguments(int exitCode) const { return name_ + L" " + std::to_wstring(exitCode); }
    // The job's command line as a person would type it.
    std::wstring CommandLine(int exitCode) const {
        return L"\"" + JobExe() + L"\" " + Arguments(exitCode);
    }
    // The switch and the job's command line.
    std::wstring While(int exitCode) const { return L"/while " + CommandLine(exitCode); }
    void End() { SetEvent(event_); }
    // Whether it has started running: /while lets it run only once held.
    bool Running() const { return WaitForSingleObject(running_, 0) == WAIT_OBJECT_0; }
    // Whether Ctrl+C or Ctrl+Break reached it (it carries on regardless).
    bool Interrupted() const { return WaitForSingleObject(interrupted_, 0) == WAIT_OBJECT_0; }

private:
    std::wstring name_;
    HANDLE event_;
    HANDLE running_;
    HANDLE interrupted_;
};

// The answer to a log-off query that another program refuses, so that the
// program goes on running whatever it says.
inline LRESULT Answer(DWORD pid) {
    return harness::QueryEndSession(pid, ENDSESSION_LOGOFF, true).answer;
}

// The process of a main window in the session other than `except`'s, once
// there is one.
inline DWORD RunningCopy(DWORD except = 0) {
    DWORD pid = 0;
    harness::WaitUntil([&] {
        for (HWND main = nullptr; (main = FindWindowExW(nullptr, main, L"TForm1", nullptr));) {
            if (GetWindowThreadProcessId(main, &pid) && pid && pid != except) return true;
        }
        pid = 0;
        return false;
    });
    return pid;
}

// The one message box the process shows, once it answers (a process busy
// for a while before showing it is taken for hung until it does).
inline HWND WaitBox(DWORD pid, std::chrono::milliseconds deadline = harness::kDeadline) {
    HWND box = nullptr;
    harness::WaitUntil([&] {
        const std::vector<HWND> boxes = harness::NoticeBoxes(pid);
        box = boxes.size() == 1 && harness::TextOf(boxes[0]) == L"Orvanne" ? boxes[0] : nullptr;
        return box != nullptr;
    }, deadline);
    return box;
}

// The screen with the box on it, once its program has drawn the box's text,
// however slowly it paints.
inline void SaveBoxScreenshot(HWND box, const std::wstring& fileName) {
    for (HWND child : harness::Children(box)) {
        if (harness::ClassOf(child) != L"Static" || harness::TextOf(child).empty()) continue;
        harness::WaitUntil([&] {
            for (DWORD p : harness::ScreenPixels(harness::ScreenRect(child)))
                if (harness::ColoursClose(p, 0, 0x60)) return true;
            return false;
        });
    }
    harness::SaveScreenshot(fileName);
}

// The text of a message box.
inline std::wstring BoxText(HWND box) {
    std::wstring text;
    for (HWND child : harness::Children(box))
        if (harness::ClassOf(child) == L"Static") text += harness::TextOf(child);
    return text;
}

// `utc` as /until takes it, local: "17:05:09", or with `dated`
// "2026-12-24T17:05:09".
inline std::wstring ClockText(ULONGLONG utc, bool dated) {
    const FILETIME at = {static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
    SYSTEMTIME universal, local;
    FileTimeToSystemTime(&at, &universal);
    SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local);
    wchar_t text[64];
    if (dated)
        swprintf(text, 64, L"%04u-%02u-%02uT%02u:%02u:%02u", local.wYear, local.wMonth, local.wDay,
                 local.wHour, local.wMinute, local.wSecond);
    else
        swprintf(text, 64, L"%02u:%02u:%02u", local.wHour, local.wMinute, local.wSecond);
    return text;
}

// The tip's end of a hold that ends at `utc`: "至 14:30", with the date when
// that is not today.
inline std::wstring EndText(ULONGLONG utc) {
    const FILETIME ends = {static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
    SYSTEMTIME universal, local, today;
    FileTimeToSystemTime(&ends, &universal);
    SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local);
    GetLocalTime(&today);
    wchar_t text[64];
    if (local.wDay == today.wDay && local.wMonth == today.wMonth && local.wYear == today.wYear)
        swprintf(text, 64, L"至 %02u:%02u", local.wHour, local.wMinute);
    else
        swprintf(text, 64, L"至 %u月%u日 %02u:%02u", local.wMonth, local.wDay, local.wHour,
                 local.wMinute);
    return text;
}
