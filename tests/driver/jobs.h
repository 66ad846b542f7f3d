// The jobs /while holds for in the tests, and what the tests read of the
// running copy and its boxes.
#pragma once
#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <initializer_list>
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

// The faces' texts do not mix: a Chinese face says no word of English, an
// English one no Chinese. `names` are what a text quotes as given (file
// names, registry paths, what was typed), taken out first.
inline std::wstring WithoutNames(std::wstring text, std::initializer_list<std::wstring> names) {
    for (const std::wstring& name : names)
        for (size_t at; !name.empty() && (at = text.find(name)) != std::wstring::npos;)
            text.erase(at, name.size());
    return text;
}

inline bool IsCjk(wchar_t c) { return (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF); }

inline bool HasCjk(const std::wstring& text) {
    for (wchar_t c : text)
        if (IsCjk(c)) return true;
    return false;
}

// The first English word of a text, "" if there is none: three letters or
// more with a small one among them, not part of a switch, a path, a file
// name or a name of Windows' (an acronym such as JSON is no English word).
inline std::wstring EnglishWord(const std::wstring& text) {
    const auto letter = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
    const std::wstring names[] = {L"Orvanne", L"Windows", L"Talvix", L"title", L"AutoEndTasks",
                                  L"Forbid", L"Notice", L"Exit"};
    for (size_t at = 0; at < text.size();) {
        if (!letter(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        bool small = false;
        while (end < text.size() && (letter(text[end]) || text[end] == L'_')) small |= iswlower(text[end++]);
        const wchar_t before = at ? text[at - 1] : L' ';
        const bool file = end + 1 < text.size() && text[end] == L'.' && letter(text[end + 1]);
        const bool joined = file || wcschr(L"/\\.-_:", before) || iswalnum(before);
        const std::wstring word = text.substr(at, end - at);
        if (end - at >= 3 && small && !joined && std::find(std::begin(names), std::end(names), word) == std::end(names))
            return word;
        at = end;
    }
    return L"";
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
