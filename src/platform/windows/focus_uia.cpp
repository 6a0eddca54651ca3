/*
 * Reports which control has the keyboard focus, whether it takes text, and where its caret is.
 * Each thread builds its own automation object and cache request once; focused_control() uses them
 * to fetch the focused element together with the listed properties and patterns, then combines
 * what the Value and Text patterns say about editing and the caret. Text ranges are asked
 * directly, outside that cache. window_caret() goes another way: it takes the system caret of the
 * foreground window's thread and needs no automation object.
 */
#include "platform/windows/focus_uia.h"

#include "platform/windows/win32_util.h"

#include <initguid.h>
// The UI Automation client interfaces, generated from Wine's IDL at build time (MinGW-w64's own header
// lacks them).
#include <uiautomationclient.h>

#include "platform/windows/uia_text_decl.h"

#include <memory>

namespace tovik::platform::windows_desktop {

namespace {

// The property and pattern ids must also be in the cache request that UiaSlot builds, since
// focused_control() reads them through the cached getters, which fail for anything not requested.
constexpr int kControlTypeProperty = 30003;
constexpr int kClassNameProperty = 30012;
constexpr int kProcessIdProperty = 30002;
constexpr int kValueIsReadOnlyProperty = 30046;
constexpr int kTextPattern = 10014;
constexpr int kText2Pattern = 10024;
constexpr int kValuePattern = 10002;
// A text attribute, not an element property: it is asked of a range in range_read_only() and so
// isn't in the cache request.
constexpr int kIsReadOnlyAttribute = 40015;
constexpr UINT kTimeoutMs = 300;

// The automation object and its cache request of one thread; empty when they couldn't be made.
struct UiaSlot {
    ComRef<IUIAutomation> automation;
    ComRef<IUIAutomationCacheRequest> request;
    // True only when both time-outs were accepted; the fallback class has none to set.
    bool time_outs = false;

    UiaSlot() {
        // COM has to be ready on this thread before the first CoCreateInstance.
        ensure_com_on_this_thread();
        // Only the Windows 8 class (CUIAutomation8) offers IUIAutomation2 and its time-outs; Windows 7's
        // class is the fallback, without them.
        ComRef<IUIAutomation2> second;
        if (SUCCEEDED(CoCreateInstance(CLSID_CUIAutomation8, nullptr, CLSCTX_INPROC_SERVER, IID_IUIAutomation2,
                                       second.put_void())) &&
            second) {
            time_outs = SUCCEEDED(second->put_ConnectionTimeout(kTimeoutMs)) &&
                        SUCCEEDED(second->put_TransactionTimeout(kTimeoutMs));
            // The rest of the code works through the base interface. If it can't be had, the
            // pointer is emptied so that the fallback below is tried.
            if (FAILED(second->QueryInterface(IID_IUIAutomation, automation.put_void()))) automation.reset();
        }
        if (!automation && FAILED(CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                                                   IID_IUIAutomation, automation.put_void())))
            return;
        if (!automation) return;
        bool ok = SUCCEEDED(automation->CreateCacheRequest(request.put())) && request;
        // Once a step fails, ok stays false and the remaining additions are skipped.
        for (int property : {kControlTypeProperty, kClassNameProperty, kValueIsReadOnlyProperty, kProcessIdProperty})
            ok = ok && SUCCEEDED(request->AddProperty(property));
        for (int pattern : {kTextPattern, kText2Pattern, kValuePattern})
            ok = ok && SUCCEEDED(request->AddPattern(pattern));
        // All or nothing: with a request that lacks an entry, later cached reads would fail one by
        // one, so the slot is emptied and callers get no answer.
        if (!ok) {
            request.reset();
            automation.reset();
            time_outs = false;
        }
    }
    explicit operator bool() const { return automation && request; }
};

// Released when the thread ends, before the thread leaves COM (both through at_thread_end).
UiaSlot& thread_slot() {
    thread_local UiaSlot* slot = nullptr;
    // Tests the pointer, not the slot's content: a slot that couldn't be set up is kept as well,
    // and the thread doesn't try again.
    if (!slot) {
        slot = new UiaSlot;
        at_thread_end([kept = slot] { delete kept; });
    }
    return *slot;
}

// The first rectangle of the range that has a width or a height; none when there is none.
std::optional<ScreenRect> first_rectangle(uia::TextRange* range) {
    SAFEARRAY* rects = nullptr;
    if (FAILED(range->GetBoundingRectangles(&rects)) || !rects) return std::nullopt;
    std::optional<ScreenRect> out;
    // These start values describe an empty array, so if the bounds can't be read the count is -1 -
    // 0 + 1 = 0 and no data is touched.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(rects, 1, &lower);
    SafeArrayGetUBound(rects, 1, &upper);
    double* values = nullptr;
    // The array is flat, with four doubles for a rectangle: left, top, width, height. Bounds 0 to
    // 3 give 4 values, just enough for one.
    if (upper - lower + 1 >= 4 && SUCCEEDED(SafeArrayAccessData(rects, reinterpret_cast<void**>(&values)))) {
        ScreenRect r{values[0], values[1], values[2], values[3]};
        // A caret of width 0 and height 18 is kept; only a rectangle with no extent either way is
        // dropped.
        if (r.width > 0 || r.height > 0) out = r;
        SafeArrayUnaccessData(rects);
    }
    SafeArrayDestroy(rects);
    return out;
}

// A caret is usually an empty range, for which providers may give no rectangle. The range is then
// widened to the character around it, on a clone so that the caller's range stays where it was.
std::optional<ScreenRect> range_rectangle(uia::TextRange* range) {
    if (auto r = first_rectangle(range)) return r;
    ComRef<uia::TextRange> clone;
    if (FAILED(range->Clone(clone.put())) || !clone) return std::nullopt;
    if (FAILED(clone->ExpandToEnclosingUnit(uia::kTextUnitCharacter))) return std::nullopt;
    return first_rectangle(clone.get());
}

Answer range_read_only(uia::TextRange* range) {
    VARIANT v;
    VariantInit(&v);
    Answer out = Answer::Unknown;
    // A provider that doesn't support the attribute, or a range with mixed values, answers with
    // another variant type, which leaves Unknown.
    if (SUCCEEDED(range->GetAttributeValue(kIsReadOnlyAttribute, &v)) && v.vt == VT_BOOL)
        out = v.boolVal ? Answer::Yes : Answer::No;
    VariantClear(&v);
    return out;
}

}  // namespace

ControlKind control_kind_of_type(int t) {
    switch (t) {
        case 50004:
            return ControlKind::Edit;
        case 50030:
            return ControlKind::Document;
        case 50003:
            return ControlKind::ComboBox;
        case 50025:
            return ControlKind::Custom;
        case 50026:
            return ControlKind::Group;
        case 50033:
            return ControlKind::Pane;
        case 50032:
            return ControlKind::Window;
        case 50028:
        case 50029:
            return ControlKind::Grid;
        case 50000:
        case 50002:
        case 50027:
        case 50031:
            return ControlKind::NonText;
        default:
            break;
    }
    // The switch has already taken the text-capable and container types, so these ranges hold only
    // ids without a kind of their own. An id in neither, such as 50001 or 50039, ends as Other.
    if ((t >= 50005 && t <= 50024) || (t >= 50034 && t <= 50038)) return ControlKind::NonText;
    return ControlKind::Other;
}

std::optional<FocusedControl> UiaFocusReader::focused_control(int pid) {
    UiaSlot& slot = thread_slot();
    if (!slot) return std::nullopt;
    ComRef<IUIAutomationElement> element;
    if (FAILED(slot.automation->GetFocusedElementBuildCache(slot.request.get(), element.put())) || !element)
        return std::nullopt;
    int process = 0;
    // A pid of 0 accepts any process. An element whose process id can't be read is accepted too;
    // only a known, different process is turned away.
    if (pid != 0 && SUCCEEDED(element->get_CachedProcessId(&process)) && process != pid) return std::nullopt;

    FocusedControl c;
    CONTROLTYPEID type = 0;
    if (SUCCEEDED(element->get_CachedControlType(&type))) c.kind = control_kind_of_type(type);
    BSTR class_name = nullptr;
    if (SUCCEEDED(element->get_CachedClassName(&class_name)) && class_name) {
        // The view points into the BSTR, so the comparison has to come before SysFreeString.
        std::wstring_view name(class_name, SysStringLen(class_name));
        c.terminal = name == L"TermControl" || name == L"TermControl2";
        SysFreeString(class_name);
    }

    Answer value_read_only = Answer::Unknown;
    ComRef<IUIAutomationValuePattern> value;
    if (SUCCEEDED(element->GetCachedPatternAs(kValuePattern, IID_IUIAutomationValuePattern, value.put_void())) &&
        value) {
        // Set by the mere presence of the Value pattern, even for a read-only control; whether it
        // can be edited is decided further down.
        c.has_editable_text = true;
        BOOL read_only = FALSE;
        if (SUCCEEDED(value->get_CachedIsReadOnly(&read_only))) value_read_only = read_only ? Answer::Yes : Answer::No;
    }

    ComRef<uia::TextRange> caret;
    ComRef<uia::TextPattern2> text2;
    if (SUCCEEDED(element->GetCachedPatternAs(kText2Pattern, uia::kIidTextPattern2, text2.put_void())) && text2) {
        c.has_text = true;
        BOOL active = FALSE;
        // The caret range is preferred, since it names the caret itself even when text is
        // selected. After a failure the pointer stays empty, which lets the selection below stand
        // in.
        if (FAILED(text2->GetCaretRange(&active, caret.put()))) caret.reset();
    }
    ComRef<uia::TextPattern> text;
    if (SUCCEEDED(element->GetCachedPatternAs(kTextPattern, uia::kIidTextPattern, text.put_void())) && text) {
        c.has_text = true;
        ComRef<uia::TextRangeArray> selection;
        int length = 0;
        // The fallback takes the first selected range, and only when there is one: GetElement(0)
        // needs a length above 0.
        if (!caret && SUCCEEDED(text->GetSelection(selection.put())) && selection &&
            SUCCEEDED(selection->get_Length(&length)) && length > 0) {
            if (FAILED(selection->GetElement(0, caret.put()))) caret.reset();
        }
    }

    Answer range = Answer::Unknown;
    // Skipped when the Value pattern already says writable, because the range's answer couldn't
    // change the outcome.
    if (caret && value_read_only != Answer::No) range = range_read_only(caret.get());
    // Writable wins a conflict: a read-only Value pattern with a writable range gives editable
    // Yes. If both are Unknown, neither branch runs and the fields keep their defaults.
    const bool writable = value_read_only == Answer::No || range == Answer::No;
    const bool read_only = !writable && (value_read_only == Answer::Yes || range == Answer::Yes);
    if (writable) {
        c.editable = Answer::Yes;
        c.read_only = Answer::No;
    } else if (read_only) {
        c.editable = Answer::No;
        c.read_only = Answer::Yes;
    }
    if (caret) c.caret_char = range_rectangle(caret.get());
    return c;
}

bool UiaFocusReader::time_outs_in_force() {
    // Builds the slot if this thread has none yet, so the answer holds for the calling thread
    // only.
    UiaSlot& slot = thread_slot();
    return slot && slot.time_outs;
}

std::optional<ScreenRect> UiaFocusReader::window_caret() {
    HWND front = GetForegroundWindow();
    if (!front) return std::nullopt;
    DWORD thread = GetWindowThreadProcessId(front, nullptr);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // Fails over to no answer when the thread has no system caret, as with programs that draw
    // their own.
    if (!GetGUIThreadInfo(thread, &info) || !info.hwndCaret) return std::nullopt;
    // The caret is in the client coordinates of its window as that window sees them: its corners go to
    // the screen in the window's own DPI awareness, then to physical pixels (a DPI-unaware window on a
    // 150 % monitor sees two thirds of them).
    POINT corner{info.rcCaret.left, info.rcCaret.top};
    POINT lower_right{info.rcCaret.right, info.rcCaret.bottom};
    // Returns the thread's previous context, or null if the switch failed, in which case there is
    // nothing to restore.
    const DPI_AWARENESS_CONTEXT ours = SetThreadDpiAwarenessContext(GetWindowDpiAwarenessContext(info.hwndCaret));
    const bool mapped = ClientToScreen(info.hwndCaret, &corner) && ClientToScreen(info.hwndCaret, &lower_right);
    // Restored before the mapping result is checked, so the early return doesn't leave the thread
    // in the other window's awareness.
    if (ours) SetThreadDpiAwarenessContext(ours);
    if (!mapped) return std::nullopt;
    // At 150 % for a DPI-unaware window, a corner at (200, 100) becomes (300, 150) on a monitor
    // that starts at the origin. Both corners are converted so that their difference, the size, is
    // in physical pixels too.
    LogicalToPhysicalPointForPerMonitorDPI(info.hwndCaret, &corner);
    LogicalToPhysicalPointForPerMonitorDPI(info.hwndCaret, &lower_right);
    return ScreenRect{static_cast<double>(corner.x), static_cast<double>(corner.y),
                      static_cast<double>(lower_right.x - corner.x), static_cast<double>(lower_right.y - corner.y)};
}

}  // namespace tovik::platform::windows_desktop
