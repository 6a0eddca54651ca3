/*
 * Turns one stored moment into a finished social post. draft_moment_task copies the settings,
 * looks the moment up, loads the history and hands all three to draft_moment_post, which builds
 * both messages with draft_prompt, makes one chat call and cleans up the reply. The store is
 * entered twice, for the lookup and for saving the draft, and is not held during the model call
 * between them, so the moment can change or disappear meanwhile.
 */
#include "moments/moment_drafts.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "moments/moments_scan.h"
#include "settings/store.h"
#include "tidy/chat_client.h"
#include "tidy/tidy.h"

namespace tovik::moments {

namespace {

constexpr std::size_t kOwnWordsChars = 700;
constexpr std::uint64_t kDraftMaxTokens = 450;
constexpr double kDraftTemperature = 0.5;
constexpr double kDraftTimeoutSeconds = 60.0;

// The result is spliced in after "Make it" and before a full stop, so each text must be a phrase
// without its own end mark.
std::string_view angle_text(std::string_view angle) {
    if (angle == "win") return "a punchy celebration of the result, a few lines";
    if (angle == "lesson") return "the lesson learned, what others can take from it";
    return "a short story: the problem, what you did, how it turned out";
}

std::string_view platform_name(std::string_view platform) { return platform == "x" ? "X" : "LinkedIn"; }

// Each rule starts with a blank because it is appended straight after the last sentence of the
// system message.
std::string_view platform_rule(std::string_view platform) {
    if (platform == "x") return " It must fit in one post: under 270 characters, no thread.";
    return " Short paragraphs of one or two sentences with a blank line between them, 60 to 160 words. End with a "
           "light question or invitation.";
}

}  // namespace

DraftPrompt draft_prompt(const Moment& moment, std::string_view platform, const std::vector<history::Zib>& history,
                         const settings::Config& settings) {
    // The quotes follow the history's order, not that of moment.sources, and an id repeated there
    // still quotes its zib once. Line feeds become blanks so that each zib stays one "- " item.
    std::vector<std::string> own;
    for (const auto& zib : history) {
        if (std::ranges::find(moment.sources, zib.id) != moment.sources.end())
            own.push_back("- " + core::line_feeds_to_blanks(core::first_chars(zib.text, kOwnWordsChars)));
    }

    DraftPrompt prompt;
    prompt.system =
        "You ghost-write a " + std::string(platform_name(platform)) +
        " post for the user, in first person, about this moment: " + moment.title + ". Make it " +
        std::string(angle_text(moment.angle)) +
        ". Build it on WHAT HAPPENED below; their own words are there for detail and voice (they may be "
        "written to someone else; turn them into what the user did). Never invent numbers, names, results, "
        "dates or backstory (\"years ago\", \"after months of\"). Leave out anything private: money, "
        "contracts, customers, colleagues' names (unless thanking them), and anything that sounds internal. "
        "Open with a hook line that makes people stop scrolling, plain and specific, not clickbait. Sound "
        "like a person, not a press release: no buzzwords (\"excited to announce\", \"game-changer\", "
        "\"delve\"), no em dashes. At most 2 hashtags, at the end, only if they fit.";
    prompt.system += platform_rule(platform);
    // The heading is written only when there is at least one note, so the model never sees an
    // empty list.
    if (auto notes = settings.styleNotes.find("Social post");
        notes != settings.styleNotes.end() && !notes->second.empty()) {
        prompt.system += "\nHow they write their posts:";
        for (const auto& note : notes->second) prompt.system += "\n\u2022 " + note;
    }
    prompt.system += vocabulary_note(settings);
    prompt.system += "\nReply with only the post.";

    // facts may be empty in a stored moment; the title then stands in for it.
    prompt.user =
        "WHAT HAPPENED: " + (moment.facts.empty() ? moment.title : moment.facts) + "\nWHY IT MATTERS: " + moment.why;
    if (!own.empty()) prompt.user += "\n\nTheir own words:\n" + core::join(own, "\n");
    return prompt;
}

std::optional<std::string> draft_moment_post(const Moment& moment, std::string_view platform,
                                             const std::vector<history::Zib>& history,
                                             const settings::Config& settings) {
    const DraftPrompt prompt = draft_prompt(moment, platform, history, settings);
    // The timeout is changed on a copy, so it holds for this call alone.
    settings::Config call = settings;
    call.llmTimeout = kDraftTimeoutSeconds;
    auto reply = tidy::chat_completion(call, prompt.system, prompt.user, kDraftMaxTokens, kDraftTemperature);
    if (!reply || reply->empty()) return std::nullopt;
    std::string post = core::replace_all(std::move(*reply), " \u2014 ", ", ");
    post = core::replace_all(std::move(post), "\u2014", ", ");
    return tidy::apply_corrections(settings.corrections, post);
}

std::expected<std::string, std::string> draft_moment_task(std::string_view id, std::string_view platform) {
    const settings::Config settings = settings::current_config();
    // One failed save is logged once: the draft's own save is logged only when the lookup's went well.
    const MomentLookup found = look_up_moment(id);
    if (!found.saved) core::log_line("moments: " + found.saved.error());
    if (!found.moment) return std::unexpected(std::string(kMomentGone));
    const std::vector<history::Zib> history = history::load_history();
    auto post = draft_moment_post(*found.moment, platform, history, settings);
    if (!post) return std::unexpected(std::string(kNoDraft));
    // When the moment has gone since the lookup, this changes no record and the post is still
    // answered.
    if (auto stored = store_moment_draft(id, platform, *post); !stored && found.saved)
        core::log_line("moments: " + stored.error());
    return *post;
}

}  // namespace tovik::moments
