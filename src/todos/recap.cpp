/*
 * Builds the end-of-day recap: recap_message picks today's zibs out of the history and turns them
 * into one user message, and end_of_day_recap sends it to the chat service with kRecapPrompt. Zibs
 * in the AI prompt style go into a separate list of requests, and those in the Code style are left
 * out. An error from recap_message is returned as it is, before the service is called.
 */
#include "todos/recap.h"

#include "core/text.h"
#include "core/time.h"
#include "settings/store.h"
#include "tidy/chat_client.h"

namespace tovik::todos {

const std::string_view kRecapPrompt =
    "You write a short end-of-day recap for the user from the messages they dictated today. Write in second "
    "person, plain text, no markdown headings or bold. Three short sections, each a label on its own line "
    "followed by \"- \" bullets, and leave out a section with nothing in it: \"What you did\" (topics and who you "
    "talked to, grouped, at most 6 bullets), \"You promised\" (things they said they'd do, with the day), "
    "\"Waiting on\" (questions they asked others). Only use what's in the messages; never invent.";

namespace {

constexpr std::size_t kMostMessages = 60;
constexpr std::size_t kMessageChars = 400;
constexpr std::size_t kMostRequests = 15;
constexpr std::size_t kRequestChars = 160;
constexpr std::uint64_t kRecapMaxTokens = 500;
constexpr double kRecapTemperature = 0.2;
constexpr double kRecapTimeoutSeconds = 40.0;

// A zib's style without the " + custom" of an application with its own rule.
std::string style_name(std::string style) {
    constexpr std::string_view kCustom = " + custom";
    // Searches again from the place of the cut, so a repeated suffix goes too: "General + custom"
    // becomes "General".
    for (auto at = style.find(kCustom); at != std::string::npos; at = style.find(kCustom, at)) style.erase(at, kCustom.size());
    return style;
}

struct TodayZib {
    // Points into the history given to recap_message, so it is valid only as long as that vector
    // is left unchanged.
    const history::Zib* zib;
    core::SystemTime at;
    std::string style;
};

}  // namespace

std::expected<std::string, std::string> recap_message(const std::vector<history::Zib>& history) {
    const auto today = core::local_day(core::now());
    std::vector<TodayZib> zibs;
    for (const auto& zib : history) {
        auto at = core::parse_rfc3339(zib.date);
        if (at && core::local_day(*at) == today) zibs.push_back({&zib, *at, style_name(zib.style)});
    }

    std::vector<std::string> messages;
    for (const auto& z : zibs) {
        if (z.style == "Code" || z.style == "AI prompt") continue;
        messages.push_back("[" + core::format_local_clock(z.at) + " \u00B7 " + z.zib->app + "] " +
                           core::line_feeds_to_blanks(core::first_chars(z.zib->text, kMessageChars)));
    }
    // Drops from the front, which keeps the last 60 in history order; of 75 messages the first 15
    // go.
    if (messages.size() > kMostMessages) messages.erase(messages.begin(), messages.end() - kMostMessages);

    std::vector<std::string> requests;
    // Walks backwards and stops at the limit, so the last requests in the history come first.
    for (auto it = zibs.rbegin(); it != zibs.rend() && requests.size() < kMostRequests; ++it) {
        if (it->style.starts_with("AI prompt"))
            requests.push_back("- " + core::line_feeds_to_blanks(core::first_chars(it->zib->text, kRequestChars)));
    }

    if (messages.empty() && requests.empty()) return std::unexpected(std::string("Say something first."));
    std::string user = "Messages:\n" + core::join(messages, "\n");
    if (!requests.empty()) user += "\n\nThey also asked their AI assistants about:\n" + core::join(requests, "\n");
    return user;
}

std::expected<std::string, std::string> end_of_day_recap() {
    settings::Config settings = settings::current_config();
    if (!settings.useLLM) return std::unexpected(std::string("Velmo is off"));
    auto user = recap_message(history::load_history());
    if (!user) return user;
    // Changes only this local copy of the settings, for this one request.
    settings.llmTimeout = kRecapTimeoutSeconds;
    return tidy::chat_completion(settings, kRecapPrompt, *user, kRecapMaxTokens, kRecapTemperature);
}

}  // namespace tovik::todos
