// Rule-based formatting of a transcript: the text pasted without a language model, and the text the
// model reads.
#pragma once

#include <string>
#include <string_view>

#include "core/text.h"

namespace tovik::tidy {

// Compiles a pattern built into the program; one that does not compile is a program error and stops
// the program with "valid regex".
core::Regex compile_pattern(std::string_view pattern);

// Drops fillers, turns spoken punctuation and line breaks into marks, tidies blanks, capitalises
// sentences and the pronoun "I". Pure; any thread.
std::string rule_based_text(std::string_view transcript);

// Turns spoken commands into marks and line breaks ("period" and "comma" only where they are not
// nouns) and tidies blanks; leaves fillers and capitals to the model. Pure; any thread.
std::string model_input_text(std::string_view transcript);

}  // namespace tovik::tidy
