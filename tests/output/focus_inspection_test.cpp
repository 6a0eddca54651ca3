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
using platform::WindowKind;
using enum FocusEditability;

FocusFacts facts(std::optional<ControlKind> kind, ReadOnly value = ReadOnly::Unknown,
                 ReadOnly range = ReadOnly::Unknown) {
    FocusFacts f;
    f.has_element = kind.has_value();
    f.kind = kind;
    f.value_read_only = value;
    f.range_read_only = range;
    return f;
}

FocusFacts with(FocusFacts f, auto change) {
    change(f);
    return f;
}

struct ClassifyCase {
    const char* name;
    FocusFacts facts;
    FocusEditability editability;
    std::string_view reason;
};

TEST(ClassifyFocus, Rules) {
    using K = ControlKind;
    using R = ReadOnly;
    const ClassifyCase cases[] = {
        {"read-only edit with a win32 caret",
         with(facts(K::Edit, R::Yes), [](auto& f) { f.has_win32_caret = true; }), Editable, "win32 caret"},
        {"terminal window class", with(FocusFacts{}, [](auto& f) { f.window_class = "CASCADIA_HOSTING_WINDOW_CLASS"; }),
         Editable, "terminal"},
        {"pseudo console", with(FocusFacts{}, [](auto& f) { f.window_class = "PseudoConsoleWindow"; }), Editable,
         "terminal"},
        {"console", with(FocusFacts{}, [](auto& f) { f.window_class = "ConsoleWindowClass"; }), Editable, "terminal"},
        {"terminal element", with(facts(K::Other), [](auto& f) { f.element_class = "TermControl"; }), Editable,
         "terminal"},
        {"terminal element 2", with(facts(K::Other), [](auto& f) { f.element_class = "TermControl2"; }), Editable,
         "terminal"},
        {"class names are exact", with(facts(K::Other), [](auto& f) { f.element_class = "termcontrol"; }), Unknown,
         "can't tell"},
        {"excel", with(FocusFacts{}, [](auto& f) { f.exe = "excel.exe"; }), Editable,
         "app takes a paste without a caret"},
        {"powerpoint", with(facts(K::NonText), [](auto& f) { f.exe = "powerpnt.exe"; }), Editable,
         "app takes a paste without a caret"},
        {"windows terminal exe", with(FocusFacts{}, [](auto& f) { f.exe = "windowsterminal.exe"; }), Editable,
         "app takes a paste without a caret"},
        {"desktop, no element", with(FocusFacts{}, [](auto& f) { f.window_class = "Progman"; }), NotEditable,
         "desktop, nothing focused"},
        {"desktop, element without kind",
         with(FocusFacts{}, [](auto& f) { f.window_class = "WorkerW"; f.has_element = true; }), NotEditable,
         "desktop, nothing focused"},
        {"desktop icon", with(facts(K::NonText), [](auto& f) { f.window_class = "WorkerW"; }), NotEditable,
         "file icon or list"},
        {"task bar button", with(facts(K::NonText), [](auto& f) { f.window_class = "Shell_TrayWnd"; }), NotEditable,
         "file icon or list"},
        {"explorer file list", with(facts(K::NonText), [](auto& f) { f.window_class = "CabinetWClass"; }),
         NotEditable, "file icon or list"},
        {"nothing focused", FocusFacts{}, Unknown, "nothing focused"},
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
        {"combo box, read-only value", with(facts(K::ComboBox, R::Yes), [](auto& f) { f.has_value = true; }),
         Unknown, "can't tell"},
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

TEST(ControlKindOfRole, Roles) {
    const std::pair<std::string_view, std::optional<ControlKind>> cases[] = {
        {"", std::nullopt},
        {"entry", ControlKind::Edit},
        {"password text", ControlKind::Edit},
        {"text", ControlKind::Edit},
        {"terminal", ControlKind::Edit},
        {"document web", ControlKind::Document},
        {"document-text", ControlKind::Document},
        {"combo box", ControlKind::ComboBox},
        {"panel", ControlKind::Group},
        {"scroll pane", ControlKind::Pane},
        {"frame", ControlKind::Window},
        {"table cell", ControlKind::Grid},
        {"push button", ControlKind::NonText},
        {"Push_Button", ControlKind::NonText},
        {"list item", ControlKind::NonText},
        {"calendar", ControlKind::Other},
        {"something new", ControlKind::Other},
    };
    for (const auto& [role, kind] : cases) EXPECT_EQ(control_kind_of_role(role), kind) << role;
}

FocusedControl control(std::string role, bool text, bool editable_text, Answer editable, Answer read_only = Answer::No) {
    FocusedControl c;
    c.role = std::move(role);
    c.has_text = text;
    c.has_editable_text = editable_text;
    c.editable = editable;
    c.read_only = read_only;
    return c;
}

struct MappingCase {
    const char* name;
    ForegroundWindow window;
    std::optional<FocusedControl> control;
    FocusEditability editability;
    std::string_view reason;
};

TEST(FocusFacts, LinuxFactsClassify) {
    const ForegroundWindow app{42, "/usr/bin/gedit", "Notes", "Gedit", WindowKind::Normal};
    const ForegroundWindow desktop{7, "/usr/bin/nautilus", "Desktop", "Nautilus", WindowKind::Desktop};
    const MappingCase cases[] = {
        {"text entry", app, control("entry", true, true, Answer::Yes), Editable, "edit box"},
        {"read-only entry", app, control("entry", true, true, Answer::No), NotEditable, "read-only text"},
        {"entry marked read-only", app, control("entry", true, true, Answer::Unknown, Answer::Yes), NotEditable,
         "read-only text"},
        {"entry, states unknown", app, control("entry", true, true, Answer::Unknown, Answer::Unknown), Editable,
         "edit box"},
        {"web document", app, control("document web", true, false, Answer::Yes), Editable, "document"},
        {"read-only web page", app, control("document web", true, false, Answer::No), NotEditable, "read-only text"},
        {"button", app, control("push button", false, false, Answer::No), NotEditable, "not a text control"},
        {"label", app, control("label", true, false, Answer::No), Unknown, "can't tell"},
        {"terminal", app, control("terminal", true, false, Answer::No), Editable, "terminal"},
        {"editable paragraph", app, control("paragraph", true, true, Answer::Yes), Editable, "editable custom control"},
        {"nothing focused", app, std::nullopt, Unknown, "nothing focused"},
        {"desktop, nothing focused", desktop, std::nullopt, NotEditable, "desktop, nothing focused"},
        {"desktop icon", desktop, control("list item", false, false, Answer::No), NotEditable, "file icon or list"},
        {"no window in front", ForegroundWindow{}, std::nullopt, NotEditable, "desktop, nothing focused"},
        {"panel", ForegroundWindow{9, "", "", "Panel", WindowKind::Panel}, control("push button", false, false, Answer::No),
         NotEditable, "file icon or list"},
        {"app that takes a paste", ForegroundWindow{5, "/opt/x/EXCEL.EXE", "", "", WindowKind::Normal}, std::nullopt,
         Editable, "app takes a paste without a caret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto verdict = classify_focus(focus_facts(c.window, c.control, false));
        EXPECT_EQ(verdict.editability, c.editability);
        EXPECT_EQ(verdict.reason, c.reason);
    }
}

TEST(FocusFacts, FieldsFromTheWindow) {
    auto f = focus_facts(ForegroundWindow{3, "/usr/bin/ÉDIT.bin", "t", "Edit-Class", WindowKind::Normal},
                         std::nullopt, true);
    EXPECT_EQ(f.exe, "édit.bin");
    EXPECT_EQ(f.window_class, "Edit-Class");
    EXPECT_TRUE(f.has_win32_caret);
    EXPECT_FALSE(f.has_element);
    EXPECT_FALSE(f.kind);
}

TEST(CaretConversion, SystemCaret) {
    const std::pair<ScreenRect, CaretPoint> cases[] = {
        {{100, 200, 2, 16}, {102, 208, 16}},
        {{100, 200, 1, 0}, {101, 200, 1}},
        {{100, 200, 1, 1}, {101, 200, 1}},
        {{-10, -20, 1, 15}, {-9, -13, 15}},
    };
    for (const auto& [rect, expected] : cases) {
        auto p = caret_of_system_rect(rect);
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
    const Case cases[] = {
        {{10.7, 20.0, 8, 17}, false, {10, 28, 17}},
        {{10.0, 20.0, 8, 17}, true, {18, 28, 17}},
        {{10.0, 20.0, 0, 0.5}, false, {10, 20, 1}},
        {{-10.9, -3.0, 1, 2}, false, {-10, -2, 2}},
        {{nan, 1e12, 1, 4}, false, {0, 2147483647, 4}},
        {{-1e12, 0, 1, 4}, false, {-2147483647 - 1, 2, 4}},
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

TEST_F(InspectFocusTest, EditableEntryGivesItsCaret) {
    fakes_.foreground->front = {31, "/usr/bin/gedit", "Notes", "Gedit", WindowKind::Normal};
    auto c = control("entry", true, true, Answer::Yes);
    c.caret_char = ScreenRect{40, 60, 7, 20};
    fakes_.focus->control = c;
    Focus focus = inspect_focus();
    EXPECT_EQ(focus.editability, Editable);
    EXPECT_EQ(focus.reason, "edit box");
    ASSERT_TRUE(focus.caret);
    EXPECT_EQ(focus.caret->x, 40);
    EXPECT_EQ(focus.caret->y, 70);
    EXPECT_EQ(focus.caret->height, 20);
    EXPECT_EQ(fakes_.focus->asked, std::vector<int>{31});
}

TEST_F(InspectFocusTest, SystemCaretComesFirst) {
    fakes_.foreground->front = {31, "/usr/bin/app", "", "App", WindowKind::Normal};
    fakes_.focus->caret = ScreenRect{5, 5, 1, 10};
    auto c = control("entry", true, true, Answer::No);
    c.caret_char = ScreenRect{40, 60, 7, 20};
    fakes_.focus->control = c;
    Focus focus = inspect_focus();
    EXPECT_EQ(focus.editability, Editable);
    EXPECT_EQ(focus.reason, "win32 caret");
    ASSERT_TRUE(focus.caret);
    EXPECT_EQ(focus.caret->x, 6);
    EXPECT_EQ(focus.caret->y, 10);
}

TEST_F(InspectFocusTest, NotEditableHasNoCaret) {
    fakes_.foreground->front = {31, "/usr/bin/app", "", "App", WindowKind::Normal};
    auto c = control("entry", true, true, Answer::No);
    c.caret_char = ScreenRect{40, 60, 7, 20};
    fakes_.focus->control = c;
    Focus focus = inspect_focus();
    EXPECT_EQ(focus.editability, NotEditable);
    EXPECT_EQ(focus.reason, "read-only text");
    EXPECT_FALSE(focus.caret);
}

TEST_F(InspectFocusTest, NothingKnown) {
    Focus focus = inspect_focus();  // the fakes' start: no window in front, nothing focused
    EXPECT_EQ(focus.editability, NotEditable);
    EXPECT_EQ(focus.reason, "desktop, nothing focused");
    fakes_.foreground->front = {31, "/usr/bin/app", "", "App", WindowKind::Normal};
    focus = inspect_focus();
    EXPECT_EQ(focus.editability, Unknown);
    EXPECT_EQ(focus.reason, "nothing focused");
    EXPECT_FALSE(focus.caret);
}

TEST_F(InspectFocusTest, CaretPositions) {
    EXPECT_FALSE(caret_position());
    EXPECT_FALSE(uia_caret_position());
    fakes_.focus->caret = ScreenRect{5, 5, 1, 10};
    ASSERT_TRUE(caret_position());
    EXPECT_EQ(caret_position()->x, 6);
    auto c = control("entry", true, true, Answer::Yes);
    c.caret_char = ScreenRect{40, 60, 7, 20};
    c.caret_at_end = true;
    fakes_.focus->control = c;
    ASSERT_TRUE(uia_caret_position());
    EXPECT_EQ(uia_caret_position()->x, 47);
}

}  // namespace
}  // namespace tovik::output
