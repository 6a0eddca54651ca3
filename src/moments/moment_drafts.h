// Post drafts: the chat service writes a LinkedIn or X post about one moment, in the angle the user
// picked, from its facts and the user's own words in the zibs it came from.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "moments/moment_store.h"
#include "settings/config.h"
#include "history/history.h"

namespace tovik::moments {

// The texts of moment_draft's failures.
inline constexpr std::string_view kMomentGone = "That moment is gone.";
inline constexpr std::string_view kNoDraft = "Velmo Seed didn't answer.";

// The draft's system and user messages for a platform key ("x" is X, anything else LinkedIn).
struct DraftPrompt {
    std::string system;
    std::string user;
};
DraftPrompt draft_prompt(const Moment& moment, std::string_view platform, const std::vector<history::Zib>& history,
                         const settings::Config& settings);

// The post, or none when the call failed or the reply was empty: asks the chat service (450 tokens,
// temperature 0.5, 60 s), turns em dashes into commas and applies the user's corrections. Never cut to
// a length. Blocking (network); takes no lock.
std::optional<std::string> draft_moment_post(const Moment& moment, std::string_view platform,
                                             const std::vector<history::Zib>& history, const settings::Config& settings);

// moment_draft: drafts the post for the moment with this id, stores it under the platform key (when the
// moment is still there) and answers it once the model has written it; a failed save is only logged
// ("moments: {error}"). Errors: kMomentGone, kNoDraft.
std::expected<std::string, std::string> draft_moment_task(std::string_view id, std::string_view platform);

}  // namespace tovik::moments
