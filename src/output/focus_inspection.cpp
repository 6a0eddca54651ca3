/*
 * Judges whether the control in front takes text, and finds the point on the screen where its
 * caret sits. inspect_focus reads the platform's services, reduces the answers to plain facts with
 * focus_facts, lets classify_focus judge them and then attaches a caret unless the verdict is
 * NotEditable. The facts, the verdict and the two caret conversions depend on their arguments
 * alone, so they can be run without a desktop. The functions at the end give no verdict and look
 * for a caret only.
 */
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

bool is_writable(const FocusFacts& f) { return f.value_read_only == ReadOnly::No || f.range_read_only == ReadOnly::No; }

// Needs a Yes and no No. With both fields Unknown this and is_writable are both false, which is
// why classify_focus has answers for controls that are neither.
bool is_read_only(const FocusFacts& f) {
    return !is_writable(f) && (f.value_read_only == ReadOnly::Yes || f.range_read_only == ReadOnly::Yes);
}

// Truncation toward zero to 32 bits, saturating; NaN gives 0.
std::int32_t to_i32(double v) {
    // NaN and values out of range are handled before the cast, because converting a double that
    // doesn't fit into an integer is undefined behavior. 3e9 gives 2147483647, and -7.9 gives -7.
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(v));
}

}  // namespace

std::string_view editability_name(FocusEditability editability) {
    switch (editability) {
        case FocusEditability::Editable:
            return "Editable";
        case FocusEditability::NotEditable:
            return "NotEditable";
        case FocusEditability::Unknown:
            return "Unknown";
    }
    return "Unknown";
}

FocusVerdict classify_focus(const FocusFacts& f) {
    using enum FocusEditability;
    // The first rule that matches wins. A caret kept by the window system therefore outranks a
    // control that reports itself read-only.
    if (f.window_caret) return {Editable, "win32 caret"};
    if (f.window == WindowKind::Terminal || f.terminal) return {Editable, "terminal"};
    // The comparison is exact, so f.exe must already be lower-cased, as focus_facts does;
    // "Excel.exe" would not match here.
    if (is_one_of(f.exe, {"wt.exe", "excel.exe", "mintty.exe", "conhost.exe", "powerpnt.exe", "openconsole.exe",
                          "windowsterminal.exe"}))
        return {Editable, "app takes a paste without a caret"};
    // The desktop, a task bar, or nothing in front.
    const bool desktop =
        f.window == WindowKind::Desktop || f.window == WindowKind::Panel || f.window == WindowKind::NoWindow;
    // A control without a kind counts as no control. The two returns below also guarantee that
    // f.kind holds a value when the switch reads it.
    bool nothing = !f.has_element || !f.kind;
    if (desktop && nothing) return {NotEditable, "desktop, nothing focused"};
    if (nothing) return {Unknown, "nothing focused"};

    bool writable = is_writable(f);
    bool read_only = is_read_only(f);
    switch (*f.kind) {
        case ControlKind::Edit:
            if (read_only) return {NotEditable, "read-only text"};
            // An edit box needs no proof that it is writable: with both read-only fields Unknown
            // it is Editable, while a Document in the same state gives Unknown.
            return {Editable, "edit box"};
        case ControlKind::Document:
            if (read_only) return {NotEditable, "read-only text"};
            if (writable) return {Editable, "document"};
            return {Unknown, "can't tell"};
        case ControlKind::ComboBox:
            // Only the value counts for a combo box. One whose text range alone is writable ends
            // as Unknown.
            if (f.has_value && f.value_read_only == ReadOnly::No) return {Editable, "editable combo box"};
            return {Unknown, "can't tell"};
        case ControlKind::Custom:
        case ControlKind::Group:
        case ControlKind::Pane:
            if (writable && (f.has_text || f.has_text2 || f.has_value)) return {Editable, "editable custom control"};
            if (read_only) return {NotEditable, "read-only control"};
            return {Unknown, "can't tell"};
        case ControlKind::Window:
            return {Unknown, "can't tell"};
        case ControlKind::Grid:
            if (writable) return {Unknown, "can't tell"};
            return {NotEditable, "grid cell"};
        case ControlKind::NonText:
            // Any sign of text weakens the firm no to Unknown, so that the caret is still looked
            // up by inspect_focus.
            if (writable || f.has_text || f.has_text2) return {Unknown, "can't tell"};
            if (desktop || f.window == WindowKind::FileBrowser) return {NotEditable, "file icon or list"};
            return {NotEditable, "not a text control"};
        case ControlKind::Other:
            return {Unknown, "can't tell"};
    }
    return {Unknown, "can't tell"};
}

FocusFacts focus_facts(const platform::ForegroundWindow& window, const std::optional<platform::FocusedControl>& control,
                       bool has_window_caret) {
    FocusFacts f;
    f.window = window.kind;
    f.exe = core::to_lower(exe_file_name(window.exe_path));
    f.window_caret = has_window_caret;
    // Without a control the window, program file and window caret are still filled in, which is
    // enough for the rules that classify_focus tries first.
    if (!control) return f;

    const auto& c = *control;
    f.has_element = true;
    f.kind = c.kind;
    f.terminal = c.terminal;
    f.has_text = c.has_text;
    f.has_value = c.has_editable_text;
    // The writable value: the editable-text interface with its "editable" state.
    if (c.has_editable_text) {
        // Editable is asked before read_only, so a control that answers Yes to both counts as
        // writable. When editable is neither Yes nor No and read_only isn't Yes, the field stays
        // Unknown.
        if (c.editable == Answer::Yes)
            f.value_read_only = ReadOnly::No;
        else if (c.read_only == Answer::Yes || c.editable == Answer::No)
            f.value_read_only = ReadOnly::Yes;
    }
    // The text at the caret: writable when the control says it is editable.
    if (c.has_text && f.value_read_only != ReadOnly::No) {
        if (c.editable == Answer::Yes)
            f.range_read_only = ReadOnly::No;
        else if (c.read_only == Answer::Yes || c.editable == Answer::No)
            f.range_read_only = ReadOnly::Yes;
    }
    return f;
}

CaretPoint caret_of_window_rect(const platform::ScreenRect& rect) {
    std::int32_t left = to_i32(rect.x), top = to_i32(rect.y);
    std::int32_t width = to_i32(rect.width), h = to_i32(rect.height);
    CaretPoint p;
    p.height = h < 2 ? 1 : h;
    // The sums are made in 64 bits because overflow in a signed 32-bit addition is undefined
    // behavior. A rectangle at 100, 200 that is 2 wide and 17 high gives x 102, y 208 and height
    // 17.
    p.x = static_cast<std::int32_t>(static_cast<std::int64_t>(left) + width);
    p.y = static_cast<std::int32_t>(static_cast<std::int64_t>(top) + p.height / 2);
    return p;
}

CaretPoint caret_of_control(const platform::FocusedControl& control) {
    // inspect_focus and uia_caret_position both check caret_char before they call this, so the
    // fallback rectangle serves only a caller that doesn't.
    platform::ScreenRect r = control.caret_char.value_or(platform::ScreenRect{});
    double x = control.caret_at_end ? r.x + r.width : r.x;
    CaretPoint p;
    p.x = to_i32(x);
    p.y = to_i32(r.y + r.height * 0.5);
    // Raised to 1 before the truncation, so a height of 0.4 gives 1 and not 0.
    p.height = to_i32(std::max(r.height, 1.0));
    return p;
}

Focus inspect_focus() {
    const auto& platform = platform::current();
    platform::ForegroundWindow window =
        platform.foreground ? platform.foreground->window() : platform::ForegroundWindow{};
    std::optional<platform::ScreenRect> window_caret;
    std::optional<platform::FocusedControl> control;
    if (platform.focus) {
        window_caret = platform.focus->window_caret();
        control = platform.focus->focused_control(window.pid);
    }
    FocusFacts facts = focus_facts(window, control, window_caret.has_value());
    FocusVerdict verdict = classify_focus(facts);

    Focus focus;
    focus.editability = verdict.editability;
    focus.reason = std::string(verdict.reason);
    // Only a control's caret can be dropped here, since a window caret makes the verdict Editable
    // by the first rule.
    if (verdict.editability == FocusEditability::NotEditable) return focus;
    if (window_caret)
        focus.caret = caret_of_window_rect(*window_caret);
    else if (control && control->caret_char)
        focus.caret = caret_of_control(*control);
    return focus;
}

std::optional<CaretPoint> caret_position() {
    const auto& platform = platform::current();
    if (!platform.focus) return std::nullopt;
    auto rect = platform.focus->window_caret();
    if (!rect) return std::nullopt;
    return caret_of_window_rect(*rect);
}

std::optional<CaretPoint> uia_caret_position() {
    const auto& platform = platform::current();
    if (!platform.focus) return std::nullopt;
    // Without a foreground service the focus reader is still asked, with pid 0.
    int pid = platform.foreground ? platform.foreground->window().pid : 0;
    auto control = platform.focus->focused_control(pid);
    if (!control || !control->caret_char) return std::nullopt;
    return caret_of_control(*control);
}

std::optional<CaretPoint> caret_in_front() {
    // The accessibility query runs only when the window system gives no caret. The order is the
    // same as in inspect_focus, but a NotEditable control's caret is answered here too.
    if (auto caret = caret_position()) return caret;
    return uia_caret_position();
}

}  // namespace tovik::output
