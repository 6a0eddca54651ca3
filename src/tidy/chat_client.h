// The cloud chat-completions client: one blocking request per call, and the cleaning every language
// model reply passes before anyone reads it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "settings/config.h"

namespace tovik::tidy {

// The request body: compact JSON, keys in alphabetical order at both levels.
std::string chat_request_body(std::string_view model, std::string_view system, std::string_view user,
                              std::uint64_t max_tokens, double temperature);

// Seconds the whole request may take: llmTimeout, at least 1.0 (1.0 when not a number), at most
// 2,000,000 (which keeps the millisecond count in range).
double chat_timeout_seconds(double llm_timeout);

// POSTs one system and one user message to settings.velmoURL (https, or http to this computer) with
// velmoModel, and the bearer key velmoAPIKey when it is not empty. Answers clean_llm_reply of the reply's
// choices[0].message.content (possibly empty). Errors: the HTTP client's description of the failure,
// "HTTP {status}" for a status of 400 or more, the JSON reader's description of a body that is not
// JSON, "no reply" when there is no such string. Blocks for at most chat_timeout_seconds(llmTimeout);
// no retry; keeps nothing between calls; logs nothing. Any thread.
std::expected<std::string, std::string> chat_completion(const settings::Config& settings, std::string_view system,
                                                        std::string_view user, std::uint64_t max_tokens,
                                                        double temperature);

// Strips thinking blocks, transcript tags, "return only the final text" lines, a code fence, a leading
// "Output:"-style label and one pair of enclosing double quotes. Pure; never fails.
std::string clean_llm_reply(std::string_view reply);

}  // namespace tovik::tidy
