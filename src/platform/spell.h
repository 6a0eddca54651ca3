// Spell checking: whether a word is a real, correctly spelled English word (US English, then British).
#pragma once

#include <string_view>

namespace tovik::platform {

class Spell {
public:
    virtual ~Spell() = default;
    // False when a supported checker (en-US first, then en-GB) reports the word misspelled; true
    // otherwise, also when no English checker is installed. word: UTF-8, in practice one lower-case word
    // without punctuation. Any thread.
    virtual bool is_known_word(std::string_view word) = 0;
};

}  // namespace tovik::platform
