// The end-of-day recap (summarize_day): the chat service sums up the messages and AI requests the user
// dictated today.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.h"
#include "history/history.h"

namespace tovik::todos {

// The recap's system message.
extern const std::string_view kRecapPrompt;

// The user message for today's zibs of `history` (local date of now; a date that does not read is not
// today's): the 60 latest message zibs, oldest first, then the 15 latest AI-prompt zibs, newest first.
// Error: "Say something first." when there is neither.
std::expected<std::string, std::string> recap_message(const std::vector<history::Zib>& history);

// summarize_day: the recap text as the chat service gave it (500 tokens, temperature 0.2, 40 s).
// Errors: "Velmo is off" (useLLM off; the history is not read), "Say something first.", the chat
// client's error text. Blocking (file and network); takes no lock of its own; any thread.
std::expected<std::string, std::string> end_of_day_recap();

}  // namespace tovik::todos
