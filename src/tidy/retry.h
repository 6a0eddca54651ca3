// The model run of one tidy-up: the local engine when its beta is on, else the cloud service; the reply
// cleaned and guarded, and asked once more when it repeats phrases or loses the user's question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.h"

namespace tovik::tidy {

inline constexpr std::string_view kCloudLabel = "Velmo Seed";
inline constexpr std::string_view kLocalLabel = "Qwen3 4B on this PC";

// The winning text (cleaned and guarded, possibly empty) and the label of the engine that wrote it.
struct TidyReply {
    std::string text;
    std::string label;

    bool operator==(const TidyReply&) const = default;
};

// The two engines, replaceable in tests. Defaults: tidy_with_local_model and chat_completion.
struct TidyEngines {
    std::function<std::expected<std::string, std::string>(std::string_view system, std::string_view user,
                                                          std::uint64_t max_tokens)>
        local;
    std::function<std::expected<std::string, std::string>(const settings::Config& settings, std::string_view system,
                                                          std::string_view user, std::uint64_t max_tokens,
                                                          double temperature)>
        cloud;
};
TidyEngines default_tidy_engines();

// Blocking; on the zib's pipeline thread. The error is the cloud request's error text.
std::expected<TidyReply, std::string> tidy_with_retry(const settings::Config& settings, std::string_view system,
                                                      std::string_view user, std::uint64_t max_tokens,
                                                      std::string_view transcript,
                                                      const TidyEngines& engines = default_tidy_engines());

// The 60 function words that never make a repeated phrase on their own.
const std::set<std::string, std::less<>>& function_words();

// Counts of every window of three neighbouring words (lower case, joined by blanks) that is not all
// function words.
std::map<std::string, std::size_t> phrase_windows(std::string_view text,
                                                  const std::set<std::string, std::less<>>& function_words);

// Whether a phrase said reply_count times in the reply counts as repeated against transcript_count.
bool word_count_below(std::size_t reply_count, std::size_t transcript_count);

// The reply's phrases said at least twice and more often than in the transcript, in byte order.
std::vector<std::string> repeated_phrases(std::string_view reply, std::string_view transcript);

// The transcript holds "?" and the reply none.
bool lost_question(std::string_view reply, std::string_view transcript);

}  // namespace tovik::tidy
