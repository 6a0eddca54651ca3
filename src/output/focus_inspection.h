// The application in front and its focused control, as taken when a zib starts: what the control
// accepts (the paste-or-copy decision) and where its text caret is (where the indicator goes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/focus.h"
#include "platform/foreground.h"

namespace tovik::output {

// The application in front.
struct ForegroundApp {
    std::string name = "this app";  // display name: the process file's stem
    std::string exe;                // process file name
    std::string title;              // window title
};

// A point on the screen in physical pixels: y is the caret's vertical middle, height at least 1.
struct CaretPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t height = 1;
};

enum class FocusEditability { Editable, NotEditable, Unknown };

// What inspection found about the focused control.
struct Focus {
    std::optional<CaretPoint> caret;
    std::string reason;  // short text for the log
    FocusEditability editability = FocusEditability::Unknown;
};

// "Editable", "NotEditable", "Unknown": the names in the log.
std::string_view editability_name(FocusEditability editability);

using platform::ControlKind;
using platform::WindowKind;

enum class ReadOnly { No, Yes, Unknown };

// What inspection gathers for classify_focus, in the platform's neutral terms. Every field starts at
// "nothing known".
struct FocusFacts {
    WindowKind window = WindowKind::Normal;  // what kind of window is in front
    std::string exe;                         // program file of the process in front, lower-cased
    bool window_caret = false;               // the window system keeps a text caret for the window in front
    bool has_element = false;                // a focused control was found
    bool terminal = false;                   // it is a terminal's text area
    bool has_text = false;                   // it offers text with a caret
    bool has_text2 = false;                  // it reports its caret directly
    bool has_value = false;                  // it offers a settable value
    ReadOnly value_read_only = ReadOnly::Unknown;
    ReadOnly range_read_only = ReadOnly::Unknown;
    std::optional<ControlKind> kind;
};

struct FocusVerdict {
    FocusEditability editability = FocusEditability::Unknown;
    std::string_view reason;  // a static text
};

// The decision from the facts, by fixed rules in a fixed order (a window caret, terminals, program files
// that take a paste without a caret, the desktop and task bars, then the control kind and its read-only
// state). Pure.
FocusVerdict classify_focus(const FocusFacts& facts);

// The facts from what the platform reports: the window in front, the focused control (none when none
// was found) and whether the window system keeps a text caret for the window in front. Pure.
FocusFacts focus_facts(const platform::ForegroundWindow& window, const std::optional<platform::FocusedControl>& control,
                       bool has_window_caret);

// The caret of a window caret rectangle (left, top, width, height): x at its right edge, height the
// rectangle's height or 1 when below 2, y = top + height / 2 (whole-number division).
CaretPoint caret_of_window_rect(const platform::ScreenRect& rect);
// The caret of a control's caret character: x at its left edge (its right edge when the caret is after
// it), y its vertical middle, height at least 1; each truncated toward zero to 32 bits, saturating, a
// NaN giving 0.
CaretPoint caret_of_control(const platform::FocusedControl& control);

// The full inspection of the focused control of the application in front; never fails (missing facts
// give Unknown, or NotEditable on the desktop). Waits at most the focus reader's bound (300 ms).
// Engine thread; any thread works.
Focus inspect_focus();

// The system text caret of the window in front; none where the window system keeps none (X11).
std::optional<CaretPoint> caret_position();

// The caret of the focused control through the accessibility interface alone; none when any step
// gives nothing.
std::optional<CaretPoint> uia_caret_position();

// The text caret of the application in front: the system caret (caret_position), else the focused
// control's (uia_caret_position); none when neither gives one. Any thread.
std::optional<CaretPoint> caret_in_front();

}  // namespace tovik::output
