// The focused control on Windows through UI Automation, and the system caret of the window in front (its
// window caret).
#pragma once

#include <optional>

#include "platform/focus.h"

namespace tovik::platform::windows_desktop {

// The control kind of a UI Automation control type id (50004 Edit, 50030 Document, ...); Other for an
// id it doesn't know. Pure.
ControlKind control_kind_of_type(int control_type);

// Asks UI Automation at each read (it keeps no events to follow): one cached request brings the focused
// element's process, control type, class name, Value IsReadOnly and the Text, Text2 and Value patterns;
// then the caret range (Text2's caret range, else the first selection range), its IsReadOnly attribute
// and bounding rectangle. Each calling thread has its own automation object in the multithreaded
// apartment (CUIAutomation8, IUIAutomation2) with 300 ms connection and transaction time-outs, so a hung
// application holds a read no longer; where only Windows 7's class is there, it is used without them
// (time_outs_in_force says which). A thread on which no automation object
// can be made reads no focused control. The control's facts: has_editable_text is the Value pattern, has_text the Text
// or Text2 pattern, terminal the element classes "TermControl" and "TermControl2"; editable and read_only carry one
// verdict, writable when Value IsReadOnly or the range's IsReadOnly says false, read-only when not writable and one of
// them says true.
class UiaFocusReader : public FocusReader {
public:
    void watch() override {}
    std::optional<FocusedControl> focused_control(int pid) override;
    // GetGUIThreadInfo of the foreground window's thread: the caret rectangle, its corners converted to
    // the screen with ClientToScreen in the caret window's DPI awareness and then to physical pixels
    // (LogicalToPhysicalPointForPerMonitorDPI), as UI Automation's rectangles are for this per-monitor
    // aware program; none when that thread shows no caret.
    std::optional<ScreenRect> window_caret() override;
    // Whether the calling thread's automation object has its time-outs set.
    static bool time_outs_in_force();
};

}  // namespace tovik::platform::windows_desktop
