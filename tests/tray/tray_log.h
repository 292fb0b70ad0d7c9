// The reading side of the helper's tray log (written by tray_seam_log.cpp in
// the helper's test build): its events, the menus as they were opened, and
// waits for events with a deadline.
#ifndef KESTRIN_TESTS_TRAY_LOG_H
#define KESTRIN_TESTS_TRAY_LOG_H

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tray_test {

// One line of the helper's tray log.
struct TrayEvent {
    size_t position = 0;   // line number in the log
    std::string kind;
    std::map<std::string, std::string> fields;

    bool Has(const std::string& name) const { return fields.count(name) != 0; }
    std::string Text(const std::string& name) const;
    unsigned long Number(const std::string& name) const;
};

// An item of a menu as the helper opened it.
struct MenuItem {
    unsigned    id = 0;
    std::string kind;     // string, owner, separator
    unsigned    state = 0;
    std::string font;     // none, bold, regular
    unsigned    icon = 0;
    std::string text;
    bool Checked() const { return (state & MFS_CHECKED) != 0; }
    bool Disabled() const { return (state & (MFS_DISABLED | MFS_GRAYED)) != 0; }
};

struct OpenedMenu {
    size_t position = 0;   // of its menu-open line in the log
    std::vector<MenuItem> items;
    // The item with this text, or null.
    const MenuItem* Find(const std::string& text) const;
    // "Header|Entry*|Other|-|..." for failure messages: * checked, - separator.
    std::string Summary() const;
};

class TrayLog {
public:
    TrayLog() = default;
    explicit TrayLog(std::wstring path) : path_(std::move(path)) {}
    void SetPath(std::wstring path) { path_ = std::move(path); }
    const std::wstring& Path() const { return path_; }

    // Whole lines only; a line still being written waits for the next read.
    std::vector<TrayEvent> Read() const;
    std::vector<TrayEvent> Kind(const std::string& kind, size_t from = 0) const;
    std::vector<OpenedMenu> Menus(size_t from = 0) const;
    size_t Size() const { return Read().size(); }
    bool WaitFor(const std::function<bool(const std::vector<TrayEvent>&)>& done, DWORD timeoutMs) const;
    // Waits for an event of that kind from position `from` on for which
    // match holds; the event, or a TrayEvent with an empty kind.
    TrayEvent WaitForEvent(const std::string& kind, size_t from,
                           const std::function<bool(const TrayEvent&)>& match, DWORD timeoutMs) const;
    std::string Dump(size_t from = 0) const;

private:
    std::wstring path_;
};

}  // namespace tray_test

#endif
