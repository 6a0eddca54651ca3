// The output guard: removes hesitation fillers and echoed phrases that a model put into a tidied text,
// without calling a model; and the word tokenizer it shares with the repeated-phrase check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::tidy {

// One word of a text: lower case with "’" as "'"; start and end are code-point positions.
struct Token {
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const Token&) const = default;
};

// Words are runs of letters, digits, "'" and "’"; a digit group joins its word across ".", "," or ":"
// (3.5, 10:30, 1,000.50) unless its digits run straight into a letter.
std::vector<Token> tokenize_words(std::u32string_view chars);
std::vector<std::string> token_texts(const std::vector<Token>& tokens);

// Whether the phrase (m words, m > 0) occurs twice in a row somewhere in words.
bool repeats_back_to_back(const std::vector<std::string>& words, const std::vector<std::string>& phrase);

// Cuts fillers (um, uh, erm, uhm and their drawn-out forms, not "uh oh") and echoes of up to six words
// that the transcript does not say twice in a row. Logs "guard: dropped a filler" and
// "guard: dropped an echo" at most once each. Never fails; any thread.
std::string guard_output(std::string_view text, std::string_view transcript);

}  // namespace tovik::tidy
