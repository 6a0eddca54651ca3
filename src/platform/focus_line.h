// One line of the focus helper's conversation: the question "SEQ PID" and its answer "SEQ none" or
// "SEQ KIND TERMINAL HAS_TEXT HAS_EDITABLE EDITABLE READ_ONLY X Y W H AT_END", fields separated by one
// blank, without the newline. KIND is the ControlKind's number or "-"; the three-valued answers are
// 0 (No), 1 (Yes), 2 (Unknown); the caret's four numbers are "-" when there is no caret.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/focus.h"

namespace tovik::platform {

struct FocusQuestion {
    std::uint64_t seq = 0;
    int pid = 0;
};

struct FocusAnswer {
    std::uint64_t seq = 0;
    std::optional<FocusedControl> control;
};

std::string write_focus_question(const FocusQuestion& question);
// Errors "bad focus question".
std::expected<FocusQuestion, std::string> read_focus_question(std::string_view line);

std::string write_focus_answer(const FocusAnswer& answer);
// Errors "bad focus answer".
std::expected<FocusAnswer, std::string> read_focus_answer(std::string_view line);

}  // namespace tovik::platform
