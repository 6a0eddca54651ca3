/*
 * Fetches the current platform's spell checker anew for each word, so the test from
 * known_word_test holds no checker.
 */
#include "dictation/known_word.h"

#include "platform/platform.h"

namespace tovik::dictation {

bool is_known_word(std::string_view word) {
    const auto spell = platform::current().spell;
    return spell ? spell->is_known_word(word) : true;
}

WordTest known_word_test() {
    return [](const std::string& word) { return is_known_word(word); };
}

}  // namespace tovik::dictation
