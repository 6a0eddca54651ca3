/*
 * Fixes how spoken transcripts are turned into text by fixed patterns, comparing two functions
 * side by side on the same input. rule_based_text gives finished text, with fillers removed,
 * spoken punctuation replaced and capitals set. model_input_text makes fewer changes, leaving
 * fillers and the original capitals in place. The remaining tests cover input that isn't UTF-8 and
 * a pattern that doesn't compile.
 */
#include "tidy/rules.h"

#include <gtest/gtest.h>

#include <string>

namespace tovik::tidy {
namespace {

TEST(TidyRules, RuleBasedAndModelInput) {
    struct Case {
        std::string transcript;
        std::string rules;
        std::string model;
    };
    // The two functions know different commands: "colon" and "semicolon" are replaced only in the
    // rule-based text, "next line" only in the model's input. "The trial period ends" also splits
    // them, as the rules write a full stop while the model's input keeps the noun. "Period."
    // becomes ".." by rule, since the word turns into a mark and the typed one stays.
    const Case cases[] = {
        {"um so i think, uh, we should go", "So I think we should go", "um so i think, uh, we should go"},
        {"um um hello", "Hello", "um um hello"},
        {"hello comma world period how are you question mark", "Hello, world. How are you?",
         "hello, world. how are you?"},
        {"first point new line second point new paragraph third", "First point\nSecond point\n\nThird",
         "first point\nsecond point\n\nthird"},
        {"the trial period ends friday", "The trial. Ends friday", "the trial period ends friday"},
        {"push it to main period thanks", "Push it to main. Thanks", "push it to main. thanks"},
        {"Period.", "..", "."},
        {"i'm sure i can", "I'm sure I can", "i'm sure i can"},
        {"wifi is on", "Wifi is on", "wifi is on"},
        {"3 apples. 4 pears", "3 Apples. 4 Pears", "3 apples. 4 pears"},
        {"I mean it", "It", "I mean it"},
        {"um, uh", "", "um, uh"},
        {"New Line test", "Test", "\ntest"},
        {"a\tb", "A b", "a\tb"},
        {"", "", ""},
        {"   ", "", ""},
        // Commands stand alone as words.
        {"the commander said periodic", "The commander said periodic", "the commander said periodic"},
        {"wait COLON done exclamation point", "Wait: done!", "wait COLON done!"},
        {"yes semicolon no", "Yes; no", "yes semicolon no"},
        {"stop full stop go next line on", "Stop. Go next line on", "stop. go\non"},
        // Noun use of "comma" and "period" in the model's input, punctuation around the word before.
        {"an oxford comma please", "An oxford, please", "an oxford comma please"},
        {"(the) period is over", "(The). Is over", "(the) period is over"},
        {"ok, period, fine", "Ok., Fine", "ok,. fine"},
        {"thanks comma period", "Thanks,.", "thanks,"},
        // Capitals pass over digits and marks; full Unicode upper-casing.
        {"ßtraße is here", "SStraße is here", "ßtraße is here"},
        {"über alles. élan", "Über alles. Élan", "über alles. élan"},
        {"you know what i mean", "What", "you know what i mean"},
        {"hmm, fine", "Fine", "hmm, fine"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rule_based_text(c.transcript), c.rules) << c.transcript;
        EXPECT_EQ(model_input_text(c.transcript), c.model) << c.transcript;
    }
}

TEST(TidyRules, BrokenInputDoesNotMatch) {
    // Bytes that are not UTF-8 pass through the patterns unchanged.
    const std::string broken = "um \xFF period";
    // Only checks that some text comes back, not its exact form.
    EXPECT_FALSE(rule_based_text(broken).empty());
    EXPECT_FALSE(model_input_text(broken).empty());
}

// An unclosed group must end the process with a message containing "valid regex". EXPECT_DEATH
// runs the call in a child process, so the other tests carry on. GoogleTest runs suites whose
// names end in DeathTest first.
TEST(TidyRulesDeathTest, BadBuiltInPatternStops) { EXPECT_DEATH(compile_pattern("("), "valid regex"); }

}  // namespace
}  // namespace tovik::tidy
