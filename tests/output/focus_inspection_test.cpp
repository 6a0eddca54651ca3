/*
 * Checks how the focus is judged, editable or not, and where its caret lies. The first tables feed
 * hand-made FocusFacts to classify_focus; the next start one step earlier, with the window and
 * control that focus_facts turns into such facts. The CaretConversion tests cover the arithmetic
 * from rectangle to point. InspectFocusTest then runs the joined path, with fakes_ supplying the
 * window, control and caret, which have to be set before each call.
 */
#include "output/focus_inspection.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/test_support.h"

namespace tovik::output {
namespace {

using platform::Answer;
using platform::FocusedControl;
using platform::ForegroundWindow;
using platform::ScreenRect;
using enum FocusEditability;

// has_element follows from kind, so an element without a kind has to be made through with(). Both
// read-only answers start as Unknown, which the rules treat differently from Yes and No.
FocusFacts facts(std::optional<ControlKind> kind, ReadOnly value = ReadOnly::Unknown,
                 ReadOnly range = ReadOnly::Unknown) {
    FocusFacts f;
    f.has_element = kind.has_value();
    f.kind = kind;
    f.value_read_only = value;
    f.range_read_only = range;
    return f;
}

// Works on its own copy and returns it, so a table row can set one more field in place without
// touching other rows.
FocusFacts with(FocusFacts f, auto change) {
    change(f);
    return f;
}

FocusFacts in(WindowKind window, FocusFacts f = {}) {
    f.window = window;
    return f;
}

struct ClassifyCase {
    const char* name;
    FocusFacts facts;
    FocusEditability editability;
    // Several rules share a verdict: a button and a read-only edit are both NotEditable. The
    // reason shows which rule decided.
    std::string_view reason;
};

// Some rows meet more than one rule, so the table fixes their order too. A read-only edit with a
// window caret is still Editable, and PowerPoint takes a paste although the same control elsewhere
// is "not a text control". The desktop settles the verdict only when the control has no kind or is
// NonText; an edit on it is an ordinary edit box.
TEST(ClassifyFocus, Rules) {
    using K = ControlKind;
    using R = ReadOnly;
    using W = WindowKind;
    // For an edit, a No from one read-only answer outweighs a Yes from the other. With both
    // Unknown the kind decides: an edit is Editable, a document Unknown, a grid cell NotEditable.
    // A writable combo box or group with neither has_value nor has_text stays Unknown.
    const ClassifyCase cases[] = {
        {"read-only edit with a window caret", with(facts(K::Edit, R::Yes), [](auto& f) { f.window_caret = true; }),
         Editable, "win32 caret"},
        {"terminal window", in(W::Terminal), Editable, "terminal"},
        {"terminal control", with(facts(K::Edit, R::Yes), [](auto& f) { f.terminal = true; }), Editable, "terminal"},
        {"excel", with(FocusFacts{}, [](auto& f) { f.exe = "excel.exe"; }), Editable,
         "app takes a paste without a caret"},
        {"powerpoint", with(facts(K::NonText), [](auto& f) { f.exe = "powerpnt.exe"; }), Editable,
         "app takes a paste without a caret"},
        {"windows terminal exe", with(FocusFacts{}, [](auto& f) { f.exe = "windowsterminal.exe"; }), Editable,
         "app takes a paste without a caret"},
        {"program files are exact", with(FocusFacts{}, [](auto& f) { f.exe = "excel"; }), Unknown, "nothing focused"},
        {"desktop, no element", in(W::Desktop), NotEditable, "desktop, nothing focused"},
        {"no window in front", in(W::NoWindow), NotEditable, "desktop, nothing focused"},
        {"task bar, element without kind", in(W::Panel, with(FocusFacts{}, [](auto& f) { f.has_element = true; })),
         NotEditable, "desktop, nothing focused"},
        {"desktop icon", in(W::Desktop, facts(K::NonText)), NotEditable, "file icon or list"},
        {"task bar button", in(W::Panel, facts(K::NonText)), NotEditable, "file icon or list"},
        {"file manager list", in(W::FileBrowser, facts(K::NonText)), NotEditable, "file icon or list"},
        {"desktop with an edit", in(W::Desktop, facts(K::Edit)), Editable, "edit box"},
        {"nothing focused", FocusFacts{}, Unknown, "nothing focused"},
        {"file manager, nothing focused", in(W::FileBrowser), Unknown, "nothing focused"},
        {"element without kind", with(FocusFacts{}, [](auto& f) { f.has_element = true; }), Unknown, "nothing focused"},
        {"button", facts(K::NonText), NotEditable, "not a text control"},
        {"label with text", with(facts(K::NonText), [](auto& f) { f.has_text = true; }), Unknown, "can't tell"},
        {"writable non-text", facts(K::NonText, R::No), Unknown, "can't tell"},
        {"edit", facts(K::Edit), Editable, "edit box"},
        {"read-only edit", facts(K::Edit, R::Yes), NotEditable, "read-only text"},
        {"edit read-only value, writable range", facts(K::Edit, R::Yes, R::No), Editable, "edit box"},
        {"read-only range", facts(K::Edit, R::Unknown, R::Yes), NotEditable, "read-only text"},
        {"document", facts(K::Document, R::Unknown, R::No), Editable, "document"},
        {"read-only document", facts(K::Document, R::Unknown, R::Yes), NotEditable, "read-only text"},
        {"document, nothing known", facts(K::Document), Unknown, "can't tell"},
        {"editable combo box", with(facts(K::ComboBox, R::No), [](auto& f) { f.has_value = true; }), Editable,
         "editable combo box"},
        {"combo box without value", facts(K::ComboBox, R::No), Unknown, "can't tell"},
        {"combo box, read-only value", with(facts(K::ComboBox, R::Yes), [](auto& f) { f.has_value = true; }), Unknown,
         "can't tell"},
        {"editable custom", with(facts(K::Custom, R::Unknown, R::No), [](auto& f) { f.has_text = true; }), Editable,
         "editable custom control"},
        {"editable pane", with(facts(K::Pane, R::No), [](auto& f) { f.has_value = true; }), Editable,
         "editable custom control"},
        {"writable group without text", facts(K::Group, R::No), Unknown, "can't tell"},
        {"read-only group", facts(K::Group, R::Yes), NotEditable, "read-only control"},
        {"custom, nothing known", facts(K::Custom), Unknown, "can't tell"},
        {"window", facts(K::Window, R::No), Unknown, "can't tell"},
        {"writable grid cell", facts(K::Grid, R::No), Unknown, "can't tell"},
        {"read-only grid cell", facts(K::Grid, R::Yes), NotEditable, "grid cell"},
        {"grid cell, nothing known", facts(K::Grid), NotEditable, "grid cell"},
        {"other", facts(K::Other, R::No), Unknown, "can't tell"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto verdict = classify_focus(c.facts);
        EXPECT_EQ(verdict.editability, c.editability);
        EXPECT_EQ(verdict.reason, c.reason);
    }
}

TEST(ClassifyFocus, EditabilityNames) {
    EXPECT_EQ(editability_name(Editable), "Editable");
    EXPECT_EQ(editability_name(NotEditable), "NotEditable");
    EXPECT_EQ(editability_name(Unknown), "Unknown");
}

// Builds what the platform reports, before focus_facts. `editable` and `read_only` are separate
// answers, and each may be Unknown.
FocusedControl control(std::optional<ControlKind> kind, bool text, bool editable_text, Answer editable,
                       Answer read_only = Answer::No) {
    FocusedControl c;
    c.kind = kind;
    c.has_text = text;
    c.has_editable_text = editable_text;
    c.editable = editable;
    c.read_only = read_only;
    return c;
}

// Answers No to editable, so the Editable verdict of its row has to come from the terminal flag.
FocusedControl terminal() {
    FocusedControl c = control(ControlKind::Edit, true, false, Answer::No);
    c.terminal = true;
    return c;
}

struct MappingCase {
    const char* name;
    ForegroundWindow window;
    std::optional<FocusedControl> control;
    FocusEditability editability;
    std::string_view reason;
};

TEST(FocusFacts, PlatformFactsClassify) {
    using K = ControlKind;
    const ForegroundWindow app{42, "/usr/bin/gedit", "Notes", WindowKind::Normal};
    const ForegroundWindow desktop{7, "/usr/bin/nautilus", "Desktop", WindowKind::Desktop};
    // For an edit, editable No or read_only Yes gives "read-only text"; with both Unknown it stays
    // an edit box. A control without a kind counts as nothing focused, even if it reports editable
    // text. A default ForegroundWindow means no window in front. The program name is the last part
    // of the path in lower case, so /opt/x/EXCEL.EXE matches excel.exe.
    const MappingCase cases[] = {
        {"text entry", app, control(K::Edit, true, true, Answer::Yes), Editable, "edit box"},
        {"read-only entry", app, control(K::Edit, true, true, Answer::No), NotEditable, "read-only text"},
        {"entry marked read-only", app, control(K::Edit, true, true, Answer::Unknown, Answer::Yes), NotEditable,
         "read-only text"},
        {"entry, states unknown", app, control(K::Edit, true, true, Answer::Unknown, Answer::Unknown), Editable,
         "edit box"},
        {"web document", app, control(K::Document, true, false, Answer::Yes), Editable, "document"},
        {"read-only web page", app, control(K::Document, true, false, Answer::No), NotEditable, "read-only text"},
        {"button", app, control(K::NonText, false, false, Answer::No), NotEditable, "not a text control"},
        {"label", app, control(K::NonText, true, false, Answer::No), Unknown, "can't tell"},
        {"terminal", app, terminal(), Editable, "terminal"},
        {"editable paragraph", app, control(K::Group, true, true, Answer::Yes), Editable, "editable custom control"},
        {"control of unknown type", app, control(std::nullopt, true, true, Answer::Yes), Unknown, "nothing focused"},
        {"nothing focused", app, std::nullopt, Unknown, "nothing focused"},
        {"desktop, nothing focused", desktop, std::nullopt, NotEditable, "desktop, nothing focused"},
        {"desktop icon", desktop, control(K::NonText, false, false, Answer::No), NotEditable, "file icon or list"},
        {"no window in front", ForegroundWindow{}, std::nullopt, NotEditable, "desktop, nothing focused"},
        {"panel", ForegroundWindow{9, "", "", WindowKind::Panel}, control(K::NonText, false, false, Answer::No),
         NotEditable, "file icon or list"},
        {"app that takes a paste", ForegroundWindow{5, "/opt/x/EXCEL.EXE", "", WindowKind::Normal}, std::nullopt,
         Editable, "app takes a paste without a caret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument says there is no window caret; true would bring in the "win32 caret"
        // rule ahead of the control's own.
        auto verdict = classify_focus(focus_facts(c.window, c.control, false));
        EXPECT_EQ(verdict.editability, c.editability);
        EXPECT_EQ(verdict.reason, c.reason);
    }
}

TEST(FocusFacts, FieldsFromTheWindow) {
    // The file name keeps its extension, and lower-casing has to cover É as well as ASCII letters.
    auto f = focus_facts(ForegroundWindow{3, "/usr/bin/ÉDIT.bin", "t", WindowKind::FileBrowser}, std::nullopt, true);
    EXPECT_EQ(f.exe, "édit.bin");
    EXPECT_EQ(f.window, WindowKind::FileBrowser);
    EXPECT_TRUE(f.window_caret);
    EXPECT_FALSE(f.has_element);
    EXPECT_FALSE(f.kind);
}

TEST(CaretConversion, WindowCaret) {
    // The point lies at the right edge, halfway down, with a height of at least 1. For {100, 200,
    // 2, 16} that is x 100 + 2 = 102 and y 200 + 8 = 208. Half of 15 counts as 7, so the last y is
    // -20 + 7 = -13.
    const std::pair<ScreenRect, CaretPoint> cases[] = {
        {{100, 200, 2, 16}, {102, 208, 16}},
        {{100, 200, 1, 0}, {101, 200, 1}},
        {{100, 200, 1, 1}, {101, 200, 1}},
        {{-10, -20, 1, 15}, {-9, -13, 15}},
    };
    for (const auto& [rect, expected] : cases) {
        auto p = caret_of_window_rect(rect);
        EXPECT_EQ(p.x, expected.x);
        EXPECT_EQ(p.y, expected.y);
        EXPECT_EQ(p.height, expected.height);
    }
}

TEST(CaretConversion, ControlCaret) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        ScreenRect rect;
        bool at_end;
        CaretPoint expected;
    };
    // Here x is the left edge, or the right one when the caret is at the end: 10 + 8 = 18.
    // Fractions are cut toward zero, so 10.7 gives 10, -10.9 gives -10, and y 20 + 8.5 gives 28.
    // Not-a-number becomes 0 and huge values stop at the limits of int, because converting them
    // directly is undefined in C++.
    const Case cases[] = {
        {{10.7, 20.0, 8, 17}, false, {10, 28, 17}},     {{10.0, 20.0, 8, 17}, true, {18, 28, 17}},
        {{10.0, 20.0, 0, 0.5}, false, {10, 20, 1}},     {{-10.9, -3.0, 1, 2}, false, {-10, -2, 2}},
        {{nan, 1e12, 1, 4}, false, {0, 2147483647, 4}}, {{-1e12, 0, 1, 4}, false, {-2147483647 - 1, 2, 4}},
    };
    for (const auto& c : cases) {
        FocusedControl control;
        control.caret_char = c.rect;
        control.caret_at_end = c.at_end;
        auto p = caret_of_control(control);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
        EXPECT_EQ(p.height, c.expected.height);
    }
}

class InspectFocusTest : public test::DataDirTest {};

TEST_F(InspectFocusTest, Table) {
    const ForegroundWindow app{31, "/usr/bin/gedit", "Notes", WindowKind::Normal};
    auto with_caret = [](FocusedControl c) {
        c.caret_char = ScreenRect{40, 60, 7, 20};
        return c;
    };
    // A window caret wins even over a control that reports itself not editable, and supplies the
    // point too: 5 + 1 = 6 and 5 + 5 = 10. Without one, a control judged NotEditable yields no
    // caret although its rectangle is set.
    struct Case {
        const char* name;
        ForegroundWindow window;
        std::optional<FocusedControl> control;
        std::optional<ScreenRect> window_caret;
        FocusEditability editability;
        std::string_view reason;
        std::optional<CaretPoint> caret;
    } cases[] = {
        {"editable entry gives its caret", app, with_caret(control(ControlKind::Edit, true, true, Answer::Yes)),
         std::nullopt, Editable, "edit box", CaretPoint{40, 70, 20}},
        {"the window caret comes first", app, with_caret(control(ControlKind::Edit, true, true, Answer::No)),
         ScreenRect{5, 5, 1, 10}, Editable, "win32 caret", CaretPoint{6, 10, 10}},
        {"not editable has no caret", app, with_caret(control(ControlKind::Edit, true, true, Answer::No)), std::nullopt,
         NotEditable, "read-only text", std::nullopt},
        {"no window in front, nothing focused", ForegroundWindow{}, std::nullopt, std::nullopt, NotEditable,
         "desktop, nothing focused", std::nullopt},
        {"nothing focused", app, std::nullopt, std::nullopt, Unknown, "nothing focused", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes_.foreground->front = c.window;
        fakes_.focus->control = c.control;
        fakes_.focus->caret = c.window_caret;
        // Keeps the calls of earlier rows out of the check on `asked` below.
        fakes_.focus->asked.clear();
        const Focus focus = inspect_focus();
        EXPECT_EQ(focus.editability, c.editability);
        EXPECT_EQ(focus.reason, c.reason);
        ASSERT_EQ(focus.caret.has_value(), c.caret.has_value());
        if (c.caret) {
            EXPECT_EQ(focus.caret->x, c.caret->x);
            EXPECT_EQ(focus.caret->y, c.caret->y);
            EXPECT_EQ(focus.caret->height, c.caret->height);
        }
        // The control is asked for once per call, with the process id of the front window, even
        // when the window caret settles the verdict.
        EXPECT_EQ(fakes_.focus->asked, std::vector<int>{c.window.pid});
    }
}

TEST_F(InspectFocusTest, CaretPositions) {
    EXPECT_FALSE(caret_position());
    EXPECT_FALSE(uia_caret_position());
    fakes_.focus->caret = ScreenRect{5, 5, 1, 10};
    ASSERT_TRUE(caret_position());
    EXPECT_EQ(caret_position()->x, 6);
    auto c = control(ControlKind::Edit, true, true, Answer::Yes);
    c.caret_char = ScreenRect{40, 60, 7, 20};
    c.caret_at_end = true;
    fakes_.focus->control = c;
    ASSERT_TRUE(uia_caret_position());
    // The window caret is still set, so 47, the right edge at 40 + 7, shows that this function
    // reads the control instead.
    EXPECT_EQ(uia_caret_position()->x, 47);
}

TEST_F(InspectFocusTest, TheCaretInFrontIsTheWindowCaretElseTheFocusedControls) {
    // No kind or editable answer is set: unlike inspect_focus, caret_in_front gives a position
    // without needing an Editable verdict.
    FocusedControl control;
    control.has_text = true;
    control.caret_char = ScreenRect{100, 200, 8, 20};
    const ScreenRect system{40, 60, 2, 18};
    struct Case {
        const char* name;
        std::optional<ScreenRect> window_caret;
        std::optional<FocusedControl> control;
        std::optional<CaretPoint> caret;
    };
    // The two carets lie far apart, at y 69 and 210, so a mix-up would show. The conversions have
    // their own tests above and can supply the expected values.
    const Case cases[] = {
        {"the window caret wins", system, control, caret_of_window_rect(system)},
        {"else the focused control's", std::nullopt, control, caret_of_control(control)},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Both are assigned in each round, empty or not, or the last row would still see the
        // carets of the rows before it.
        fakes_.focus->caret = c.window_caret;
        fakes_.focus->control = c.control;
        const auto caret = caret_in_front();
        ASSERT_EQ(caret.has_value(), c.caret.has_value()) << c.name;
        if (caret) {
            EXPECT_EQ(caret->x, c.caret->x) << c.name;
            EXPECT_EQ(caret->y, c.caret->y) << c.name;
            EXPECT_EQ(caret->height, c.caret->height) << c.name;
        }
    }
}

}  // namespace
}  // namespace tovik::output
