/*
 * Sends a system and a user message to a chat service and turns the answer into plain text.
 * chat_completion builds the body, bounds the request with chat_timeout_seconds, then checks
 * transport, status, JSON and structure in that order and returns the first failure as its error
 * text. Only a string at choices[0].message.content reaches clean_llm_reply, whose steps depend on
 * their order because each works on what the one before left.
 */
#include "tidy/chat_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include "core/http.h"
#include "core/json.h"
#include "core/text.h"
#include "tidy/rules.h"

namespace tovik::tidy {

namespace {

// A reply of a chat service is a few kilobytes; anything past this is not a reply.
constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Folds only A to Z, so the locale plays no part and the bytes of multi-byte characters
        // are compared unchanged.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

}  // namespace

std::string chat_request_body(std::string_view model, std::string_view system, std::string_view user,
                              std::uint64_t max_tokens, double temperature) {
    core::Json body = core::Json::object();  // members sorted by name
    body["chat_template_kwargs"] = core::Json{{"enable_thinking", false}};
    body["max_tokens"] = max_tokens;
    body["messages"] = core::Json::array({
        core::Json{{"content", std::string(system)}, {"role", "system"}},
        core::Json{{"content", std::string(user)}, {"role", "user"}},
    });
    body["model"] = std::string(model);
    body["temperature"] = temperature;
    return core::json_compact(body);
}

double chat_timeout_seconds(double llm_timeout) {
    // Comes before the clamp because NaN compares false with both bounds and would pass through to
    // llround, which has no defined result for it. A setting of 0.25 gives 1.0, later 1000 ms.
    if (std::isnan(llm_timeout)) return 1.0;
    return std::clamp(llm_timeout, 1.0, 2'000'000.0);
}

std::expected<std::string, std::string> chat_completion(const settings::Config& settings, std::string_view system,
                                                        std::string_view user, std::uint64_t max_tokens,
                                                        double temperature) {
    core::HttpRequest request;
    request.method = "POST";
    request.url = settings.velmoURL;
    request.headers.emplace_back("Content-Type", "application/json");
    if (!settings.velmoAPIKey.empty()) request.headers.emplace_back("Authorization", "Bearer " + settings.velmoAPIKey);
    request.body = chat_request_body(settings.velmoModel, system, user, max_tokens, temperature);
    const auto timeout = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::llround(chat_timeout_seconds(settings.llmTimeout) * 1000.0)));
    request.connect_timeout = timeout;
    request.total_timeout = timeout;
    request.max_body_bytes = kMaxReplyBytes;

    auto response = core::http_send(request);
    if (!response) return std::unexpected(response.error().message);
    // Tested before the body is parsed, so an error page that is not JSON is still reported by its
    // status.
    if (response->status >= 400) return std::unexpected("HTTP " + std::to_string(response->status));

    auto reply = core::json_from_slice(response->body);
    if (!reply) return std::unexpected(reply.error());
    const core::Json& value = *reply;
    if (!value.is_object()) return std::unexpected(std::string("no reply"));
    const auto choices = value.find("choices");
    // The empty test protects the [0] below, which must not be used on an empty array.
    if (choices == value.end() || !choices->is_array() || choices->empty()) {
        return std::unexpected(std::string("no reply"));
    }
    const core::Json& first = (*choices)[0];
    if (!first.is_object()) return std::unexpected(std::string("no reply"));
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::unexpected(std::string("no reply"));
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::unexpected(std::string("no reply"));
    return clean_llm_reply(content->get_ref<const std::string&>());
}

std::string clean_llm_reply(std::string_view reply) {
    std::string text(reply);
    // The last closing tag counts, so everything before it goes, even with several blocks or no
    // opening tag at all.
    const std::size_t think_end = text.rfind("</think>");
    if (think_end != std::string::npos) text.erase(0, think_end + std::string_view("</think>").size());
    // An opening tag still present has no closing tag after it; only the tag is removed and the
    // text behind it stays.
    text = core::replace_all(std::move(text), "<think>", "");
    text = compile_pattern("</?transcript>").replace_all(text, "");
    text = compile_pattern("(?im)^\\s*(return|reply with) only the (final|formatted) text\\.?\\s*$").replace_all(text, "");
    // The fence test looks at the very first characters, so blank space left by the removals above
    // has to go first.
    text = std::string(core::trim(text));

    if (text.starts_with("```")) {
        std::vector<std::string_view> lines = core::text_lines(text);
        // Drops the whole opening line, including a language name after the backticks. The lines
        // are views into text, so the result is collected in joined before text is replaced.
        lines.erase(lines.begin());
        // A reply of one fence line leaves no lines here, and back() must not be called on an
        // empty vector.
        if (!lines.empty() && lines.back().starts_with("```")) lines.pop_back();
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) joined += '\n';
            joined += lines[i];
        }
        text = std::move(joined);
    }

    static constexpr std::array<std::string_view, 4> kPrefixes = {"Formatted text:", "Output:",
                                                                  "Here is the formatted text:", "Final text:"};
    // Each label is tried once, in this order, with no trimming in between: "Output: Final text:
    // x" loses only "Output:", because a space then stands before the next label.
    for (std::string_view prefix : kPrefixes) {
        if (starts_with_ignoring_ascii_case(text, prefix)) text.erase(0, prefix.size());
    }
    text = std::string(core::trim(text));

    // A lone quote mark is both front and back, hence the length test. An inner quote means the
    // outer pair may not belong together, so "a" or "b" keeps all its marks.
    if (core::char_count(text) >= 2 && text.front() == '"' && text.back() == '"' &&
        std::string_view(text).substr(1, text.size() - 2).find('"') == std::string_view::npos) {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace tovik::tidy
