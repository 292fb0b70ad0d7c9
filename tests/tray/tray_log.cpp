/*
 * Turns the helper's tab-separated log file into events, and rebuilds menus from runs of those
 * events. Nothing is cached: each query and each check of a wait goes through Read, which parses
 * the file from the start. Positions are therefore line indexes counted from zero, and they stay
 * usable as long as the log only grows. A test notes the size or a position before it triggers
 * something, then passes it as `from` to leave out older lines.
 */
#include "tray_log.h"

#include <stdlib.h>

#include "ktestsupport.h"

namespace tray_test {

// ---- TrayEvent ----

std::string TrayEvent::Text(const std::string& name) const
{
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

unsigned long TrayEvent::Number(const std::string& name) const
{
    // Base 0 takes both forms found in the log: "42" gives 42 and "0x10" gives 16. A missing field
    // also gives 0; Has tells the two apart.
    std::string text = Text(name);
    return text.empty() ? 0 : strtoul(text.c_str(), nullptr, 0);
}

// ---- OpenedMenu ----

const MenuItem* OpenedMenu::Find(const std::string& text) const
{
    // The first of several equal texts wins. The pointer refers into items, so it is valid only
    // while this menu lives and its items are unchanged.
    for (const MenuItem& item : items)
        if (item.kind != "separator" && item.text == text)
            return &item;
    return nullptr;
}

std::string OpenedMenu::Summary() const
{
    std::string out;
    for (const MenuItem& item : items) {
        if (!out.empty())
            out += "|";
        out += item.kind == "separator" ? "-" : item.text + (item.Checked() ? "*" : "");
    }
    return out;
}

// ---- TrayLog ----

std::vector<TrayEvent> TrayLog::Read() const
{
    std::vector<TrayEvent> events;
    // Sharing write access lets the helper append while the file is open here. A log that does not
    // exist yet reads as no events, so waits can begin before the first line.
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return events;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(file);

    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        // Text after the last newline is a line still being written; it is dropped here and read
        // whole next time.
        if (end == std::string::npos)
            break;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        TrayEvent event;
        event.position = events.size();
        size_t field = 0;
        bool first = true;
        while (field <= line.size()) {
            size_t tab = line.find('\t', field);
            std::string part = line.substr(field, tab == std::string::npos ? std::string::npos : tab - field);
            if (first) {
                event.kind = part;
                first = false;
            } else {
                // Only the first equals sign splits, so "text=a=b" gives the value "a=b".
                size_t equals = part.find('=');
                if (equals != std::string::npos)
                    event.fields[part.substr(0, equals)] = part.substr(equals + 1);
            }
            if (tab == std::string::npos)
                break;
            field = tab + 1;
        }
        events.push_back(event);
    }
    return events;
}

std::vector<TrayEvent> TrayLog::Kind(const std::string& kind, size_t from) const
{
    std::vector<TrayEvent> all = Read();
    std::vector<TrayEvent> out;
    for (size_t i = from; i < all.size(); i++)
        if (all[i].kind == kind)
            out.push_back(all[i]);
    return out;
}

std::vector<OpenedMenu> TrayLog::Menus(size_t from) const
{
    std::vector<TrayEvent> all = Read();
    std::vector<OpenedMenu> menus;
    for (size_t i = from; i < all.size(); i++) {
        if (all[i].kind != "menu-open")
            continue;
        OpenedMenu menu;
        menu.position = i;
        size_t count = all[i].Number("count");
        for (size_t k = 1; k <= count && i + k < all.size() && all[i + k].kind == "item"; k++) {
            const TrayEvent& e = all[i + k];
            MenuItem item;
            item.id = (unsigned)e.Number("id");
            item.kind = e.Text("kind");
            item.state = (unsigned)e.Number("state");
            item.font = e.Text("font");
            item.icon = (unsigned)e.Number("icon");
            item.text = e.Text("text");
            menu.items.push_back(item);
        }
        menus.push_back(menu);
    }
    return menus;
}

bool TrayLog::WaitFor(const std::function<bool(const std::vector<TrayEvent>&)>& done, DWORD timeoutMs) const
{
    // Reading inside the condition lets each check see newly appended lines.
    return ktest::WaitUntil([&] { return done(Read()); }, timeoutMs);
}

TrayEvent TrayLog::WaitForEvent(const std::string& kind, size_t from,
                                const std::function<bool(const TrayEvent&)>& match, DWORD timeoutMs) const
{
    // Stays with an empty kind on a timeout, which is how callers recognise one.
    TrayEvent found;
    WaitFor([&](const std::vector<TrayEvent>& events) {
        for (size_t i = from; i < events.size(); i++)
            if (events[i].kind == kind && match(events[i])) {
                found = events[i];
                return true;
            }
        return false;
    }, timeoutMs);
    return found;
}

std::string TrayLog::Dump(size_t from) const
{
    std::vector<TrayEvent> events = Read();
    std::string out = "tray log:\n";
    for (size_t i = from; i < events.size(); i++) {
        out += "  " + std::to_string(i) + " " + events[i].kind;
        // Fields come out sorted by name, not in the order logged.
        for (const auto& kv : events[i].fields)
            out += " " + kv.first + "=" + kv.second;
        out += "\n";
    }
    return out;
}

}  // namespace tray_test
