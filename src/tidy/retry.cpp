/*
 * Runs one tidy-up as at most two rounds with a language model. The first round tries the local
 * engine if enabled and falls back to the cloud when that fails; its guarded text is then compared
 * with the transcript. When three-word windows repeat or a question has gone, the same engine is
 * asked again with notes appended to the system prompt. Once the first round has produced text,
 * nothing in the second can turn the result into an error: at worst the first text is returned.
 */
#include "tidy/retry.h"

#include "core/log.h"
#include "core/text.h"
#include "settings/betas.h"
#include "tidy/chat_client.h"
#include "tidy/local_engine.h"
#include "tidy/output_guard.h"

namespace tovik::tidy {

namespace {

// tidy_with_retry replaces "{}" with the repeated phrases and doesn't check that it was found, so
// the placeholder must stay. The closing blank separates this note from kQuestionNote when both
// are sent.
constexpr std::string_view kRepeatNote =
    "Your last reply repeated words the user said only once ({}). Write every phrase once, in the order it "
    "was said. ";
constexpr std::string_view kQuestionNote =
    "Your last reply turned the user's question into a statement or command. Where the transcript asks "
    "something, the text asks it too and ends with \"?\".";

}  // namespace

TidyEngines default_tidy_engines() { return TidyEngines{tidy_with_local_model, chat_completion}; }

const std::set<std::string, std::less<>>& function_words() {
    static const std::set<std::string, std::less<>> words = {
        "a",    "an",    "the",  "and",   "or",   "but",   "of",  "to",   "in",    "on",     "at",    "for",
        "with", "from",  "by",   "as",    "is",   "are",   "was", "were", "be",    "been",   "it",    "this",
        "that", "i",     "you",  "we",    "they", "he",    "she", "my",   "our",   "your",   "their", "me",
        "us",   "them",  "if",   "so",    "not",  "do",    "can", "will", "would", "should", "have",  "has",
        "had",  "there", "what", "which", "who",  "about", "up",  "out",  "all",   "any",    "some",  "more"};
    return words;
}

std::map<std::string, std::size_t> phrase_windows(std::string_view text,
                                                  const std::set<std::string, std::less<>>& words_set) {
    const std::vector<std::string> words = token_texts(tokenize_words(core::to_chars(text)));
    std::map<std::string, std::size_t> counts;
    // Written as i + 3 <= size because size - 3 would wrap around for fewer than three words; such
    // text gives an empty map. Four words give two windows, starting at 0 and 1.
    for (std::size_t i = 0; i + 3 <= words.size(); ++i) {
        // One word outside the set is enough to keep a window: "out of the" is skipped, "one of
        // the" is counted.
        const bool all_function =
            words_set.contains(words[i]) && words_set.contains(words[i + 1]) && words_set.contains(words[i + 2]);
        if (all_function) continue;
        ++counts[words[i] + " " + words[i + 1] + " " + words[i + 2]];
    }
    return counts;
}

// Two in the reply against one in the transcript is a repeat; two against two is the user's own
// repetition, and one against none is merely new wording.
bool word_count_below(std::size_t reply_count, std::size_t transcript_count) {
    return reply_count >= 2 && transcript_count < reply_count;
}

std::vector<std::string> repeated_phrases(std::string_view reply, std::string_view transcript) {
    const auto& words = function_words();
    const auto in_transcript = phrase_windows(transcript, words);
    std::vector<std::string> repeated;
    // Windows overlap, so one longer repeated passage adds several phrases: "send the report
    // today" said twice gives both "send the report" and "the report today".
    for (const auto& [phrase, count] : phrase_windows(reply, words)) {
        const auto found = in_transcript.find(phrase);
        if (word_count_below(count, found == in_transcript.end() ? 0 : found->second)) repeated.push_back(phrase);
    }
    return repeated;  // std::map iterates in byte order
}

bool lost_question(std::string_view reply, std::string_view transcript) {
    return transcript.find('?') != std::string_view::npos && reply.find('?') == std::string_view::npos;
}

std::expected<TidyReply, std::string> tidy_with_retry(const settings::Config& settings, std::string_view system,
                                                      std::string_view user, std::uint64_t max_tokens,
                                                      std::string_view transcript, const TidyEngines& engines) {
    bool local = false;
    std::string reply;
    if (settings::beta_on(settings::Beta::LocalModel, settings)) {
        auto answer = engines.local(system, user, max_tokens);
        if (answer) {
            reply = clean_llm_reply(*answer);
            local = true;
        } else {
            core::log_line("local model: " + core::log_safe(answer.error()) + " \u2014 asking Velmo");
        }
    }
    if (!local) {
        auto answer = engines.cloud(settings, system, user, max_tokens, 0.2);
        if (!answer) return std::unexpected(answer.error());
        reply = std::move(*answer);
    }
    // Set after the fallback, so the label names the engine that really answered.
    const std::string label(local ? kLocalLabel : kCloudLabel);

    std::string first = guard_output(reply, transcript);
    // Nothing left after guarding is a final result, not an error, and isn't asked again.
    if (first.empty()) return TidyReply{std::move(first), label};

    const std::vector<std::string> repeats = repeated_phrases(first, transcript);
    const std::size_t k1 = repeats.size();
    // Only local replies are checked for a lost question; cloud replies are asked again for
    // repeats alone.
    const bool lost = local && lost_question(first, transcript);
    if (k1 == 0 && !lost) return TidyReply{std::move(first), label};

    std::string notes = "\n\n";
    if (k1 > 0) {
        core::log_line(label + " repeated " + std::to_string(k1) + " phrase(s) \u2014 asking again");
        std::string note(kRepeatNote);
        note.replace(note.find("{}"), 2, core::join(repeats, "; "));
        notes += note;
    }
    if (lost) {
        core::log_line(label + " turned a question into a statement \u2014 asking again");
        notes += kQuestionNote;
    }
    const std::string second_system = std::string(system) + notes;
    // The second round stays with the engine of the first: a local failure here doesn't go on to
    // the cloud. The cloud temperature drops from 0.2 to 0.0.
    auto again = local ? engines.local(second_system, user, max_tokens)
                       : engines.cloud(settings, second_system, user, max_tokens, 0.0);
    if (!again) return TidyReply{std::move(first), label};

    std::string second = guard_output(clean_llm_reply(*again), transcript);
    if (second.empty()) return TidyReply{std::move(first), label};

    const std::size_t k2 = repeated_phrases(second, transcript).size();
    // The second text must have strictly fewer repeats: after 3, a reply with 2 wins and one with
    // 3 loses.
    if (k2 < k1) return TidyReply{std::move(second), label};
    // A regained question decides only when the first text had no repeats.
    if (k1 == 0 && lost && !lost_question(second, transcript)) return TidyReply{std::move(second), label};
    return TidyReply{std::move(first), label};
}

}  // namespace tovik::tidy
