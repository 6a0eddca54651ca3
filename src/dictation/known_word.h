// The known-word test of the vocabulary boost: the platform's spell checker, en-US then en-GB.
#pragma once

#include <string_view>

#include "dictation/boost_match.h"

namespace tovik::dictation {

// True when the word counts as a real word: no installed checker reports it misspelled (with no
// checker at all every word counts). Any thread.
bool is_known_word(std::string_view word);

// is_known_word as the boost's word test.
WordTest known_word_test();

}  // namespace tovik::dictation
