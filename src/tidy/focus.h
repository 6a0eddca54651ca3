// The application in front and its focused control, as taken when a zib starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovik::tidy {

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

}  // namespace tovik::tidy
