/*
 * Rewrites a transcript through a fixed chain of regex replacements, each working on the whole
 * result of the one before. Two separate chains share the pattern helpers: rule_based_text
 * finishes the text by itself, while model_input_text only resolves spoken commands. Commands are
 * replaced first and blanks tidied afterwards, because the replacements can leave stray blanks
 * around marks and line breaks. Patterns are compiled anew on each call, and no state is kept
 * between calls.
 */
#include "tidy/rules.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/text.h"

namespace tovik::tidy {

namespace {

constexpr std::array<std::string_view, 7> kFillers = {"um", "uh", "uhm", "erm", "hmm", "you know", "i mean"};

struct Command {
    std::string_view spoken;
    std::string_view written;
};

constexpr std::array<Command, 10> kRuleCommands = {{
    {"new paragraph", "\n\n"},
    {"new line", "\n"},
    {"full stop", "."},
    {"period", "."},
    {"comma", ","},
    {"question mark", "?"},
    {"exclamation mark", "!"},
    {"exclamation point", "!"},
    {"colon", ":"},
    {"semicolon", ";"},
}};

// Unlike kRuleCommands, this table leaves "colon" and "semicolon" as words and adds "next line";
// "period" and "comma" are handled apart, in kNounAwareCommands.
constexpr std::array<Command, 7> kModelCommands = {{
    {"new paragraph", "\n\n"},
    {"new line", "\n"},
    {"next line", "\n"},
    {"question mark", "?"},
    {"exclamation mark", "!"},
    {"exclamation point", "!"},
    {"full stop", "."},
}};

constexpr std::array<Command, 2> kNounAwareCommands = {{{"period", "."}, {"comma", ","}}};

constexpr std::array<std::string_view, 21> kNounUseWords = {
    "a",      "an",     "the",    "per",     "this",    "that",      "each",
    "same",   "time",   "every",  "trial",   "grace",   "study",     "notice",
    "oxford", "waiting", "billing", "cooling", "holding", "probation", "probationary"};

// The pattern must contain "{}". The word goes in unescaped, so table entries must hold no regex
// metacharacters.
std::string with_word(std::string_view pattern, std::string_view word) {
    std::string out;
    const std::size_t at = pattern.find("{}");
    out.append(pattern.substr(0, at));
    out.append(word);
    out.append(pattern.substr(at + 2));
    return out;
}

// The written text of a spoken command: as it is when it starts with a line break, else followed by a blank.
std::string command_replacement(std::string_view written) {
    return written.starts_with('\n') ? std::string(written) : std::string(written) + " ";
}

bool is_ascii_punctuation(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

// Only the one word before the command is judged, stripped of punctuation at both ends: "(the"
// counts as "the". An empty word matches nothing, so a command at the start of the text becomes a
// mark.
bool is_noun_use(std::string_view before) {
    std::string lowered = core::to_lower(before);
    std::string_view word = lowered;
    while (!word.empty() && is_ascii_punctuation(word.front())) word.remove_prefix(1);
    while (!word.empty() && is_ascii_punctuation(word.back())) word.remove_suffix(1);
    for (std::string_view noun : kNounUseWords) {
        if (word == noun) return true;
    }
    return false;
}

// Upper-cases the first letter of the text and the first letter after ".", "?", "!" and line breaks.
std::string capitalise_sentences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Stays set across blanks, digits and quotes until a letter comes, so "3 apples" becomes "3
    // Apples".
    bool pending = true;
    core::for_each_char(text, [&](char32_t cp, std::size_t) {
        if (pending && core::is_alphabetic(cp)) {
            std::string one;
            core::append_utf8(one, cp);
            out += core::to_upper(one);
            pending = false;
        } else {
            core::append_utf8(out, cp);
        }
        if (cp == U'.' || cp == U'?' || cp == U'!' || cp == U'\n') pending = true;
    });
    return out;
}

}  // namespace

core::Regex compile_pattern(std::string_view pattern) {
    auto compiled = core::Regex::compile(pattern);
    if (!compiled) {
        std::fputs("valid regex\n", stderr);
        std::abort();
    }
    return std::move(*compiled);
}

std::string rule_based_text(std::string_view transcript) {
    // The filler patterns need a blank or comma on both sides; the added blanks let the first and
    // last words match too.
    std::string text = " " + std::string(core::trim(transcript)) + " ";

    for (std::string_view filler : kFillers) {
        const core::Regex pattern = compile_pattern(with_word("(?i)[ ,]+{}[ ,]+", filler));
        // A match uses up the blank that the next filler needs in front, so " um um " becomes " um
        // " after one pass and " " after the second.
        for (int pass = 0; pass < 2; ++pass) text = pattern.replace_all(text, " ");
    }
    for (const Command& command : kRuleCommands) {
        // Taking the blanks and commas before the command puts the mark right after the previous
        // word: "hello comma world" becomes "hello, world". The \b keeps "colon" from matching
        // inside "semicolon".
        const core::Regex pattern = compile_pattern(with_word("(?i)[ ,]*\\b{}\\b[ ]*", command.spoken));
        text = pattern.replace_all(text, command_replacement(command.written));
    }
    text = compile_pattern(" +([.,?!:;])").replace_all(text, "$1");
    // Turns tabs into blanks, which the next pattern relies on, as it looks for blanks only.
    text = compile_pattern("[ \\t]+").replace_all(text, " ");
    text = compile_pattern(" *\\n *").replace_all(text, "\n");
    text = std::string(core::trim(text));
    text = capitalise_sentences(text);
    return compile_pattern("\\bi\\b").replace_all(text, "I");
}

std::string model_input_text(std::string_view transcript) {
    std::string text(transcript);

    for (const Command& command : kModelCommands) {
        // Also takes full stops and commas after the command, so "Hello, new line. Next" becomes
        // "Hello", a line break and "Next".
        const core::Regex pattern = compile_pattern(with_word("(?i)[ ,]*\\b{}\\b[ ,.]*", command.spoken));
        text = pattern.replace_all(text, command_replacement(command.written));
    }
    for (const Command& command : kNounAwareCommands) {
        const core::Regex pattern = compile_pattern(with_word("(?i)(\\S+)?[ ,]*\\b{}\\b[ ,.]*", command.spoken));
        std::string out;
        std::size_t copied = 0;
        // A loop instead of replace_all, because the outcome depends on the word before: "the end
        // period next" becomes "the end. next", while "trial period" is copied unchanged. `copied`
        // marks how far the text has been carried over.
        for (const core::Match& match : pattern.find_all(text)) {
            out.append(text, copied, match.begin() - copied);
            const std::string_view matched = std::string_view(text).substr(match.begin(), match.end() - match.begin());
            const std::string_view before = match.groups[1].in(text);
            if (is_noun_use(before)) {
                out.append(matched);
            } else {
                out.append(before);
                out.append(command.written);
                out.push_back(' ');
            }
            copied = match.end();
        }
        out.append(text, copied);
        // Assigned only after the loop, since the match offsets and views refer to the old text.
        text = std::move(out);
    }
    text = compile_pattern("[ \\t]+\\n").replace_all(text, "\n");
    text = compile_pattern("\\n[ \\t]+").replace_all(text, "\n");
    text = compile_pattern("  +").replace_all(text, " ");
    return std::string(core::trim_blanks_tabs(text));
}

}  // namespace tovik::tidy
