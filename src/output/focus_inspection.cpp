#include "output/focus_inspection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/text.h"
#include "platform/platform.h"
#include "output/text_output.h"

namespace tovik::output {

namespace {

using platform::Answer;

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

bool is_writable(const FocusFacts& f) {
    return f.value_read_only == ReadOnly::No || f.range_read_only == ReadOnly::No;
}

bool is_read_only(const FocusFacts& f) {
    return !is_writable(f) && (f.value_read_only == ReadOnly::Yes || f.range_read_only == ReadOnly::Yes);
}

// Truncation toward zero to 32 bits, saturating; NaN gives 0.
std::int32_t to_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(v));
}

// Role names with "-" and "_" read as blanks, in lower case.
std::string normal_role(std::string_view role) {
    std::string out;
    for (char c : role) {
        if (c == '-' || c == '_') c = ' ';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out += c;
    }
    return out;
}

}  // namespace

std::string_view editability_name(FocusEditability editability) {
    switch (editability) {
        case FocusEditability::Editable: return "Editable";
        case FocusEditability::NotEditable: return "NotEditable";
        case FocusEditability::Unknown: return "Unknown";
    }
    return "Unknown";
}

FocusVerdict classify_focus(const FocusFacts& f) {
    using enum FocusEditability;
    if (f.has_win32_caret) return {Editable, "win32 caret"};
    if (is_one_of(f.window_class, {"CASCADIA_HOSTING_WINDOW_CLASS", "PseudoConsoleWindow", "ConsoleWindowClass"}))
        return {Editable, "terminal"};
    if (is_one_of(f.element_class, {"TermControl", "TermControl2"})) return {Editable, "terminal"};
    if (is_one_of(f.exe, {"wt.exe", "excel.exe", "mintty.exe", "conhost.exe", "powerpnt.exe", "openconsole.exe",
                          "windowsterminal.exe"}))
        return {Editable, "app takes a paste without a caret"};
    bool desktop = is_one_of(f.window_class, {"Shell_SecondaryTrayWnd", "Shell_TrayWnd", "Progman", "WorkerW"});
    bool nothing = !f.has_element || !f.kind;
    if (desktop && nothing) return {NotEditable, "desktop, nothing focused"};
    if (nothing) return {Unknown, "nothing focused"};

    bool writable = is_writable(f);
    bool read_only = is_read_only(f);
    switch (*f.kind) {
        case ControlKind::Edit:
            if (read_only) return {NotEditable, "read-only text"};
            return {Editable, "edit box"};
        case ControlKind::Document:
            if (read_only) return {NotEditable, "read-only text"};
            if (writable) return {Editable, "document"};
            return {Unknown, "can't tell"};
        case ControlKind::ComboBox:
            if (f.has_value && f.value_read_only == ReadOnly::No) return {Editable, "editable combo box"};
            return {Unknown, "can't tell"};
        case ControlKind::Custom:
        case ControlKind::Group:
        case ControlKind::Pane:
            if (writable && (f.has_text || f.has_text2 || f.has_value)) return {Editable, "editable custom control"};
            if (read_only) return {NotEditable, "read-only control"};
            return {Unknown, "can't tell"};
        case ControlKind::Window: return {Unknown, "can't tell"};
        case ControlKind::Grid:
            if (writable) return {Unknown, "can't tell"};
            return {NotEditable, "grid cell"};
        case ControlKind::NonText:
            if (writable || f.has_text || f.has_text2) return {Unknown, "can't tell"};
            if (desktop || f.window_class == "CabinetWClass") return {NotEditable, "file icon or list"};
            return {NotEditable, "not a text control"};
        case ControlKind::Other: return {Unknown, "can't tell"};
    }
    return {Unknown, "can't tell"};
}

std::optional<ControlKind> control_kind_of_role(std::string_view raw_role) {
    if (raw_role.empty()) return std::nullopt;
    std::string role = normal_role(raw_role);
    using enum ControlKind;
    if (is_one_of(role, {"entry", "text", "password text", "spin button", "editbar", "terminal"})) return Edit;
    if (is_one_of(role, {"document text", "document web", "document frame", "document email",
                         "document spreadsheet", "document presentation"}))
        return Document;
    if (role == "combo box") return ComboBox;
    if (is_one_of(role, {"unknown", "redundant object", "embedded", "canvas", "drawing area"})) return Custom;
    if (is_one_of(role, {"panel", "filler", "section", "paragraph", "form", "grouping", "heading", "block quote",
                         "article", "landmark", "static"}))
        return Group;
    if (is_one_of(role, {"scroll pane", "viewport", "layered pane", "split pane", "root pane", "glass pane",
                         "option pane", "internal frame", "desktop pane"}))
        return Pane;
    if (is_one_of(role, {"frame", "window", "dialog", "alert", "file chooser", "color chooser", "font chooser",
                         "application", "desktop frame"}))
        return Window;
    if (is_one_of(role, {"table cell", "table", "tree table", "table row"})) return Grid;
    if (is_one_of(role, {"push button", "button", "toggle button", "check box", "check menu item", "radio button",
                         "radio menu item", "link", "image", "icon", "list item", "list", "list box", "menu",
                         "menu bar", "menu item", "tearoff menu item", "progress bar", "level bar", "scroll bar",
                         "slider", "status bar", "page tab", "page tab list", "label", "tool bar", "tool tip",
                         "tree", "tree item", "separator", "column header", "row header", "table column header",
                         "table row header", "header", "push button menu", "title bar", "arrow"}))
        return NonText;
    return Other;
}

FocusFacts focus_facts(const platform::ForegroundWindow& window, const std::optional<platform::FocusedControl>& control,
                       bool has_system_caret) {
    FocusFacts f;
    switch (window.kind) {
        case platform::WindowKind::Desktop:
        case platform::WindowKind::NoWindow: f.window_class = "Progman"; break;
        case platform::WindowKind::Panel: f.window_class = "Shell_TrayWnd"; break;
        case platform::WindowKind::Normal: f.window_class = window.window_class; break;
    }
    f.exe = core::to_lower(exe_file_name(window.exe_path));
    f.has_win32_caret = has_system_caret;
    if (!control) return f;

    const auto& c = *control;
    f.has_element = true;
    f.kind = control_kind_of_role(c.role);
    if (normal_role(c.role) == "terminal") f.element_class = "TermControl";
    f.has_text = c.has_text;
    f.has_value = c.has_editable_text;
    // The writable value: the editable-text interface with its "editable" state.
    if (c.has_editable_text) {
        if (c.editable == Answer::Yes) f.value_read_only = ReadOnly::No;
        else if (c.read_only == Answer::Yes || c.editable == Answer::No) f.value_read_only = ReadOnly::Yes;
    }
    // The text at the caret: writable when the control says it is editable.
    if (c.has_text && f.value_read_only != ReadOnly::No) {
        if (c.editable == Answer::Yes) f.range_read_only = ReadOnly::No;
        else if (c.read_only == Answer::Yes || c.editable == Answer::No) f.range_read_only = ReadOnly::Yes;
    }
    return f;
}

CaretPoint caret_of_system_rect(const platform::ScreenRect& rect) {
    std::int32_t left = to_i32(rect.x), top = to_i32(rect.y);
    std::int32_t width = to_i32(rect.width), h = to_i32(rect.height);
    CaretPoint p;
    p.height = h < 2 ? 1 : h;
    p.x = static_cast<std::int32_t>(static_cast<std::int64_t>(left) + width);
    p.y = static_cast<std::int32_t>(static_cast<std::int64_t>(top) + p.height / 2);
    return p;
}

CaretPoint caret_of_control(const platform::FocusedControl& control) {
    platform::ScreenRect r = control.caret_char.value_or(platform::ScreenRect{});
    double x = control.caret_at_end ? r.x + r.width : r.x;
    CaretPoint p;
    p.x = to_i32(x);
    p.y = to_i32(r.y + r.height * 0.5);
    p.height = to_i32(std::max(r.height, 1.0));
    return p;
}

Focus inspect_focus() {
    const auto& platform = platform::current();
    platform::ForegroundWindow window = platform.foreground ? platform.foreground->window() : platform::ForegroundWindow{};
    std::optional<platform::ScreenRect> system_caret;
    std::optional<platform::FocusedControl> control;
    if (platform.focus) {
        system_caret = platform.focus->system_caret();
        control = platform.focus->focused_control(window.pid);
    }
    FocusFacts facts = focus_facts(window, control, system_caret.has_value());
    FocusVerdict verdict = classify_focus(facts);

    Focus focus;
    focus.editability = verdict.editability;
    focus.reason = std::string(verdict.reason);
    if (verdict.editability == FocusEditability::NotEditable) return focus;
    if (system_caret) focus.caret = caret_of_system_rect(*system_caret);
    else if (control && control->caret_char) focus.caret = caret_of_control(*control);
    return focus;
}

std::optional<CaretPoint> caret_position() {
    const auto& platform = platform::current();
    if (!platform.focus) return std::nullopt;
    auto rect = platform.focus->system_caret();
    if (!rect) return std::nullopt;
    return caret_of_system_rect(*rect);
}

std::optional<CaretPoint> uia_caret_position() {
    const auto& platform = platform::current();
    if (!platform.focus) return std::nullopt;
    int pid = platform.foreground ? platform.foreground->window().pid : 0;
    auto control = platform.focus->focused_control(pid);
    if (!control || !control->caret_char) return std::nullopt;
    return caret_of_control(*control);
}

}  // namespace tovik::output
