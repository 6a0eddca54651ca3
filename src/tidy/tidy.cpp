/*
 * Turns a raw transcript into the text to paste. tidy_transcript first asks whether the whole
 * transcript is a spoken link request and, if so, answers with the address and skips the model.
 * Otherwise tidy_with_llm makes the rule-based text first, which stays the fallback when the model
 * is off, fails or answers with nothing. Corrections, the output guard and the control character
 * filter then run on the result in that order. The process-wide flag cleanup_not_answering holds
 * how the latest model call ended.
 */
#include "tidy/tidy.h"

#include <algorithm>
#include <unordered_map>

#include "core/log.h"
#include "core/process_state.h"
#include "core/text.h"
#include "tidy/local_model_state.h"
#include "tidy/output_guard.h"
#include "tidy/prompt.h"
#include "tidy/rules.h"

namespace tovik::tidy {

namespace {

constexpr std::string_view kRegexMetacharacters = "#$&()*+-.?[\\]^{|}~";

// Link names are settings text and end up inside a pattern, so "c++" must become "c\+\+" to match
// itself. Going byte by byte is enough: the metacharacters are ASCII, and no byte of a longer
// UTF-8 sequence equals an ASCII one.
std::string escape_regex(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (kRegexMetacharacters.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Gives exactly one code point per input code point, keeping only the first where the lower-case
// form is longer, so an index into the result is also an index into the original.
// apply_corrections relies on that.
std::u32string first_lower_chars(std::u32string_view chars) {
    std::u32string out;
    out.reserve(chars.size());
    for (char32_t cp : chars) {
        std::string one;
        core::append_utf8(one, cp);
        const std::string lowered = core::to_lower(one);
        out += lowered.empty() ? cp : core::decode_utf8(lowered, 0).cp;
    }
    return out;
}

// A program that starts again has asked the model nothing yet.
[[maybe_unused]] const bool kModelNotAskedYet =
    core::register_process_state(core::ProcessState::Stores, [] { cleanup_not_answering.store(false); });

}  // namespace

std::string prepare_link_request(std::string_view transcript) {
    const std::u32string chars = core::to_chars(core::to_lower(transcript));
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && !core::is_alphanumeric(chars[begin])) ++begin;
    while (end > begin && !core::is_alphanumeric(chars[end - 1])) --end;
    return core::from_chars(std::u32string_view(chars).substr(begin, end - begin));
}

std::optional<std::string> match_link_request(const std::vector<std::pair<std::string, std::string>>& links,
                                              std::string_view prepared) {
    for (const auto& [name, address] : links) {
        // Anchored at both ends, so words around the request keep it from matching: with a link
        // named GitHub, "put in my github profile" matches and "put my github link here" does not.
        const std::string pattern = "^(?:(?:please|pls) )?(?:drop|paste|insert|add|put|share) (?:in )?my " +
                                    escape_regex(core::to_lower(name)) + "(?: (?:link|url|profile|handle))?$";
        auto compiled = core::Regex::compile(pattern);
        if (!compiled) continue;
        if (compiled->matches(prepared)) return std::string(core::trim(address));
    }
    return std::nullopt;
}

std::uint64_t tidy_token_limit(std::size_t words) {
    const std::uint64_t limit = 6 * static_cast<std::uint64_t>(words);
    // 85 words give 510 and are raised to 512, 86 words give 516.
    return limit >= 513 ? limit : 512;
}

std::size_t count_words(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    core::for_each_char(text, [&](char32_t cp, std::size_t) {
        const bool white = core::is_white_space(cp);
        if (!white && !in_word) ++words;
        in_word = !white;
    });
    return words;
}

std::optional<std::string> check_prompt_reply(std::string_view reply, std::string_view model_input) {
    const core::Regex refusal = compile_pattern("(?i)\\b(do not|don't) answer (the|this) prompt");
    const core::Regex placeholder = compile_pattern("(?i)\\[(insert|your|add|paste|enter)\\b");

    std::string kept;
    bool first = true;
    std::size_t from = 0;
    while (from <= reply.size()) {
        const std::size_t at = reply.find('\n', from);
        const std::string_view line =
            reply.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (!refusal.matches(line)) {
            if (!first) kept += '\n';
            kept += line;
            first = false;
        }
        if (at == std::string_view::npos) break;
        from = at + 1;
    }
    std::string cleaned(core::trim(kept));
    if (cleaned.empty()) return std::nullopt;
    if (placeholder.matches(cleaned)) return std::nullopt;
    // For 10 words of input, a reply of 60 words still passes and one of 61 is rejected.
    if (count_words(cleaned) > 2 * count_words(model_input) + 40) return std::nullopt;
    return cleaned;
}

TidyResult tidy_with_llm(std::string_view transcript, const settings::Config& config, std::string_view app_name,
                         const Style& style, const TidyEngines& engines) {
    std::string rules = rule_based_text(transcript);
    if (rules.empty() || !config.useLLM) return TidyResult{std::move(rules), std::nullopt};

    const std::string model_input = model_input_text(transcript);
    const std::string user = "<transcript>\n" + model_input + "\n</transcript>";
    const std::string system = build_style_rules(config, app_name, style);
    const std::uint64_t limit = tidy_token_limit(count_words(model_input));

    auto reply = tidy_with_retry(config, system, user, limit, transcript, engines);
    if (reply && !reply->text.empty() && style_base_name(style.name) == "AI prompt") {
        if (auto accepted = check_prompt_reply(reply->text, model_input)) {
            reply->text = std::move(*accepted);
        } else {
            core::log_line("AI prompt rewrite rejected \u2014 using plain formatting");
            const Style general{"General", std::string(style_text("General"))};
            // The second try keeps the user message and the token limit and changes only the style
            // rules. It replaces the rejected reply even when it fails, and its text is not put
            // through check_prompt_reply.
            reply =
                tidy_with_retry(config, build_style_rules(config, app_name, general), user, limit, transcript, engines);
        }
    }
    // Set after the possible second try, so the flag tells the outcome of the last one. A reply
    // with empty text still counts as answering.
    cleanup_not_answering.exchange(!reply.has_value());

    if (!reply) {
        core::log_line("cleanup model failed: " + core::log_safe(reply.error()) + " \u2014 using rule-based cleanup");
        return TidyResult{std::move(rules), std::nullopt};
    }
    if (reply->text.empty()) return TidyResult{std::move(rules), std::nullopt};
    return TidyResult{std::move(reply->text), std::move(reply->label)};
}

std::string apply_corrections(const settings::TextMap& corrections, std::string_view text) {
    struct Phrase {
        std::string heard;
        std::u32string lowered;  // full lower-case form
        std::size_t length;      // in code points
    };
    std::vector<Phrase> phrases;
    for (const auto& [heard, written] : corrections) {
        // An empty phrase must not get through: it could match with length 0 in the loop below,
        // and i would then never advance.
        if (core::trim(heard).empty()) continue;
        phrases.push_back(Phrase{heard, core::to_chars(core::to_lower(heard)), core::char_count(heard)});
    }
    if (phrases.empty()) return std::string(text);
    // Longest first, so "new york city" gets its turn before "new york" at the same place.
    std::stable_sort(phrases.begin(), phrases.end(),
                     [](const Phrase& a, const Phrase& b) { return a.length > b.length; });

    std::unordered_map<std::string, const std::string*> lookup;  // lowered heard phrase -> heard phrase
    // emplace keeps the first entry, so of phrases that differ only in letter case the first in
    // sorted order counts. The map points into phrases, which must not change from now on.
    for (const Phrase& phrase : phrases) lookup.emplace(core::from_chars(phrase.lowered), &phrase.heard);

    // Follows corrections of corrections: with a to b and b to c, a gives c. The lower-case forms
    // already passed are kept in seen, so a to b and b to a stops at b, and "github" to "GitHub"
    // stops at once with "GitHub".
    auto replacement = [&](const std::string& heard) {
        std::string value = corrections.at(heard);
        std::vector<std::string> seen = {core::to_lower(heard)};
        while (true) {
            const std::string lowered = core::to_lower(value);
            const auto next = lookup.find(lowered);
            if (next == lookup.end()) break;
            const std::string& next_value = corrections.at(*next->second);
            if (std::find(seen.begin(), seen.end(), core::to_lower(next_value)) != seen.end()) break;
            seen.push_back(lowered);
            value = next_value;
        }
        return value;
    };

    const std::u32string chars = core::to_chars(text);
    const std::u32string lowered = first_lower_chars(chars);
    std::string out;
    bool changed = false;
    std::size_t i = 0;
    while (i < chars.size()) {
        // Together with the check on the character after the phrase, this keeps "art" from
        // matching inside "cart" or "party".
        const bool word_start = i == 0 || !core::is_alphanumeric(chars[i - 1]);
        const Phrase* fitted = nullptr;
        if (word_start) {
            for (const Phrase& phrase : phrases) {
                const std::size_t n = phrase.lowered.size();
                if (i + n > chars.size()) continue;
                if (std::u32string_view(lowered).substr(i, n) != phrase.lowered) continue;
                if (i + n < chars.size() && core::is_alphanumeric(chars[i + n])) continue;
                fitted = &phrase;
                break;
            }
        }
        if (fitted == nullptr) {
            core::append_utf8(out, chars[i]);
            ++i;
            continue;
        }
        out += replacement(fitted->heard);
        i += fitted->lowered.size();
        changed = true;
    }
    return changed ? out : std::string(text);
}

TidyResult tidy_transcript(std::string_view transcript, const settings::Config& config, std::string_view app_name,
                           const Style& style, const TidyEngines& engines) {
    const std::string prepared = prepare_link_request(transcript);
    if (auto address = match_link_request(usable_links(config.links), prepared)) {
        return TidyResult{without_control_characters(*address), std::nullopt};
    }
    TidyResult result = tidy_with_llm(transcript, config, app_name, style, engines);
    // The filter is outermost so that control characters brought in by a correction go too.
    result.text =
        without_control_characters(guard_output(apply_corrections(config.corrections, result.text), transcript));
    return result;
}

std::string without_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const core::Utf8Char c = core::decode_utf8(text, i);
        const bool invalid = byte >= 0x80 && c.length == 1;  // a lone 0x9B is CSI to some terminals
        // A well-formed C1 character is dropped by its code point, a stray high byte by its length
        // of 1.
        const bool control = invalid || c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F);
        if (!control || c.cp == '\t' || c.cp == '\n' || c.cp == '\r') out.append(text.substr(i, c.length));
        i += c.length;
    }
    return out;
}

}  // namespace tovik::tidy
