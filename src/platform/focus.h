// The focused control of the application in front, as the accessibility interface reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovik::platform {

// Three-valued answer of a fact the control may not report.
enum class Answer { No, Yes, Unknown };

// A rectangle on the screen in physical pixels.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The kinds of control, grouped as the classification of the focused control needs them. Each backend
// maps its own control types onto these.
enum class ControlKind { Edit, Document, ComboBox, Custom, Group, Pane, Window, Grid, NonText, Other };

// What the accessibility interface says about the focused control. Each field starts at "not known".
struct FocusedControl {
    // The control's kind; none when its type can't be read. Text fields, password fields included, are Edit.
    std::optional<ControlKind> kind;
    bool terminal = false;               // the text area of a terminal
    bool has_text = false;               // offers the text interface (caret, characters, extents)
    bool has_editable_text = false;      // offers the editable-text interface
    Answer editable = Answer::Unknown;   // the "editable" state; Unknown when the states can't be read
    Answer read_only = Answer::Unknown;  // the "read-only" state; Unknown when the states can't be read
    // The text caret: the character at the caret (or, at the end of the text, the one before it)
    // on the screen. none when the control has no text interface or no extents were found.
    std::optional<ScreenRect> caret_char;
    bool caret_at_end = false;  // caret_char is the character before the caret (the caret is at its right edge)
};

class FocusReader {
public:
    virtual ~FocusReader() = default;
    // Starts following the accessibility interface's focus and caret events now, so that later reads
    // answer from what they reported instead of asking the applications. Idempotent; any thread.
    virtual void watch() = 0;
    // The focused control inside the process `pid` (0: any process), or none when nothing is focused,
    // the accessibility interface isn't running, or it took longer than the reader's bound (300 ms on
    // Linux). Answers at once from the followed events when they name a focused control of that
    // process; otherwise asks. Any thread; questions are served one at a time.
    virtual std::optional<FocusedControl> focused_control(int pid) = 0;
    // The text caret the window system keeps for the window in front, in screen pixels as (left, top,
    // width, height). Only window systems that keep one answer (Win32's system caret); X11 keeps none,
    // so the Linux reader answers none.
    virtual std::optional<ScreenRect> window_caret() = 0;
};

}  // namespace tovik::platform
