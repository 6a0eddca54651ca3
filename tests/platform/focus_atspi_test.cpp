/*
 * Checks how accessibility role names are sorted into control kinds, and which of them count as a
 * terminal. Both functions are called on plain text, so no desktop has to be running.
 */
#include "platform/linux/focus_atspi.h"

#include <gtest/gtest.h>

namespace tovik::platform::linux_desktop {
namespace {

TEST(ControlKindOfRole, Roles) {
    // An empty role gives no kind, while a name that isn't known gives Other. Upper case, hyphens
    // and underscores make no difference: "Push_Button" is read like "push button".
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

// A terminal has the kind Edit like an entry, so only this second question tells the two apart.
TEST(ControlKindOfRole, Terminals) {
    EXPECT_TRUE(is_terminal_role("terminal"));
    EXPECT_TRUE(is_terminal_role("Terminal"));
    EXPECT_FALSE(is_terminal_role("entry"));
    EXPECT_FALSE(is_terminal_role(""));
}

}  // namespace
}  // namespace tovik::platform::linux_desktop
