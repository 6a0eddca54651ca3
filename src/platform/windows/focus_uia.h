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
// apartment, with 300 ms connection and transaction time-outs; a thread on which it can't be made reads
// no focused control. The control's facts: has_editable_text is the Value pattern, has_text the Text or
// Text2 pattern, terminal the element classes "TermControl" and "TermControl2"; editable and read_only
// carry one verdict, writable when Value IsReadOnly or the range's IsReadOnly says false, read-only when
// not writable and one of them says true.
class UiaFocusReader : public FocusReader {
public:
    void watch() override {}
    std::optional<FocusedControl> focused_control(int pid) override;
    // GetGUIThreadInfo of the foreground window's thread: the caret rectangle, its corner converted to
    // the screen with ClientToScreen; none when that thread shows no caret.
    std::optional<ScreenRect> window_caret() override;
};

}  // namespace tovik::platform::windows_desktop
