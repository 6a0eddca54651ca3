// The tidy-up of one zib: spoken link requests, the rule-based text, the model with its retry, the
// "AI prompt" reply check, the user's corrections and the output guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/config.h"
#include "tidy/retry.h"
#include "tidy/styles.h"

namespace tovik::tidy {

struct TidyResult {
    std::string text;                  // the text to paste or copy
    std::optional<std::string> label;  // "Velmo Seed" or "Qwen3 4B on this PC"; none for rules and links

    bool operator==(const TidyResult&) const = default;
};

// The whole tidy-up. app_name is the display name of the application in front. Blocks while the model
// answers; on the zib's pipeline thread. Never fails: a failed model call gives the rule-based text.
// Whatever made the text, it comes back without_control_characters: it is pasted into terminals too.
TidyResult tidy_transcript(std::string_view transcript, const settings::Config& config, std::string_view app_name,
                           const Style& style, const TidyEngines& engines = default_tidy_engines());

// The text without C0 and C1 control characters and DEL, except tab, line feed and carriage return, so
// that it carries no terminal escape (ESC, OSC, BEL, the end of a bracketed paste); bytes that are not
// well-formed UTF-8 are left out too.
std::string without_control_characters(std::string_view text);

// The transcript prepared for link requests: lower case, without non-alphanumeric characters at both ends.
std::string prepare_link_request(std::string_view transcript);

// The trimmed address of the first link (in the given order) whose request the whole prepared text is.
std::optional<std::string> match_link_request(const std::vector<std::pair<std::string, std::string>>& links,
                                              std::string_view prepared);

// The rule-based text, and the model's text when useLLM is on. Sets cleanup_not_answering after every
// model call. Never fails.
TidyResult tidy_with_llm(std::string_view transcript, const settings::Config& config, std::string_view app_name,
                         const Style& style, const TidyEngines& engines = default_tidy_engines());

// The model's token limit for a transcript of `words` words: 6 per word, at least 512.
std::uint64_t tidy_token_limit(std::size_t words);

// Number of White_Space-separated words.
std::size_t count_words(std::string_view text);

// An "AI prompt" reply without its "don't answer the prompt" lines, or none when it is empty, leaves a
// placeholder to fill in, or has more than 2 x (words of model_input) + 40 words.
std::optional<std::string> check_prompt_reply(std::string_view reply, std::string_view model_input);

// Replaces heard phrases by their written forms: whole words only, in any letter case, the longest
// phrase first at each place, following chains of corrections. Pure; never fails.
std::string apply_corrections(const settings::TextMap& corrections, std::string_view text);

}  // namespace tovik::tidy
