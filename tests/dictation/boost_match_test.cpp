// The vocabulary boost's text side: terms, similarity, candidate spans and their protection, the span
// rewrite, the word difference and the protection rule.
#include "dictation/boost_match.h"

#include <gtest/gtest.h>

#include <set>

namespace tovik::dictation {
namespace {

// Known words for the tests: everything but a few made-up ones.
WordTest words_but(std::set<std::string> unknown) {
    return [unknown = std::move(unknown)](const std::string& w) { return !unknown.contains(w); };
}
const WordTest kTovicUnknown = words_but({"tovic", "tovick", "velmoe", "quarnell", "kubctl"});

TEST(BoostTerms, WalkCollapsesDropsShortAndRepeats) {
    EXPECT_EQ(vocabulary_set({"Tovik", "tovik", "ab", "  Open   AI  "}),
              (std::vector<std::string>{"Tovik", "Open AI"}));
    EXPECT_EQ(vocabulary_set({" \t ", "xyz", "XYZ", "  a b "}), (std::vector<std::string>{"xyz", "a b"}));
    EXPECT_TRUE(vocabulary_set({}).empty());
}

TEST(BoostTerms, NormaliseAndSimilarity) {
    const struct {
        const char* in;
        const char* out;
    } normal[] = {
        {"Tovik's,", "tovik's"}, {"  (Hello)  WORLD-wide!! ", "hello world-wide"}, {"...", ""}, {"Straße", "straße"}};
    for (const auto& c : normal) EXPECT_EQ(normalize_phrase(c.in), c.out) << c.in;
    const struct {
        const char* a;
        const char* b;
        float want;
    } sims[] = {{"tovic", "tovik", 0.8f},
                {"", "", 1.0f},
                {"tov", "tovik", 0.6f},
                {"opena", "openai", 1 - 1 / 6.0f},
                {"abc", "", 0.0f},
                {"ü", "u", 0.0f},
                // Longer than a word: its row of distances is on the heap.
                {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaax",
                 "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaay",
                 0.99f}};
    for (const auto& c : sims) EXPECT_NEAR(term_similarity(c.a, c.b), c.want, 1e-6) << c.a << " / " << c.b;
}

TEST(BoostCandidates, Examples) {
    const struct {
        const char* text;
        std::vector<std::string> vocabulary;
        std::vector<BoostCandidate> want;
    } cases[] = {
        {"", {"Tovik"}, {}},
        {"hello tovic", {}, {}},
        {"I talked to tovic today", {"Tovik", "Velmo", "Quarnel"}, {{"Tovik", 3, 1, 0.8f}}},
        // Equal after normalising, or equal to another term: no candidate.
        {"I use tovik, daily", {"Tovik"}, {}},
        {"velmo and tovic", {"Tovik", "Velmo"}, {{"Tovik", 2, 1, 0.8f}}},
        // A common word is never a single-word candidate; a short word needs 0.8.
        {"the tov", {"The", "Tovik"}, {}},
        // A two-word join with a function word needs 0.85 (0.83 here).
        {"see you at open a i", {"OpenAI"}, {}},
        // Equal after normalising; one run-together word found by the fewer-words step.
        {"open ai", {"Open AI"}, {}},
        {"we like openai", {"Open AI"}, {{"Open AI", 2, 1, 1.0f}}},
        // A made-up word split in two is joined.
        {"ask quar nel now", {"Quarnel"}, {{"Quarnel", 1, 2, 1.0f}}},
        // Only a case or punctuation change: dropped.
        {"Tovik!", {"tovik"}, {}},
    };
    for (const auto& c : cases) {
        const auto got = find_boost_candidates(c.text, c.vocabulary, kTovicUnknown);
        ASSERT_EQ(got.size(), c.want.size()) << c.text;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].term, c.want[i].term) << c.text;
            EXPECT_EQ(got[i].start, c.want[i].start) << c.text;
            EXPECT_EQ(got[i].count, c.want[i].count) << c.text;
            EXPECT_NEAR(got[i].score, c.want[i].score, 1e-6) << c.text;
        }
    }
}

TEST(BoostCandidates, FiveWordTermOnlyRunTogetherAndSevenWordsReachSix) {
    // A five-word term heard as two run-together words.
    const auto five = match_terms("say abcdefghij klmnopq", {"abcde fghij klm nop q"}, kTovicUnknown);
    ASSERT_FALSE(five.candidates.empty());
    for (const auto& c : five.candidates) EXPECT_LE(c.count, 4u);
    const auto seven = match_terms("ab cd ef gh ij kl", {"ab cd ef gh ij kl mn"}, kTovicUnknown);
    bool six = false;
    for (const auto& c : seven.candidates) six = six || (c.start == 0 && c.count == 6);
    EXPECT_TRUE(six);
}

TEST(BoostCandidates, ProtectedChangesAreKeptOnceEach) {
    // "quarrel" is a real word and as long as "Quarnel": every raw candidate over it is set aside, and
    // the same change proposed twice is kept once.
    const auto got = match_terms("a quarrel and a quarrel", {"Quarnel", "Quarnel"}, words_but({}));
    EXPECT_TRUE(got.candidates.empty());
    EXPECT_EQ(got.kept, (std::vector<WordChange>{{"quarrel", "Quarnel", 1, 1}, {"quarrel", "Quarnel", 4, 1}}));
    // Without a spell checker every word counts as known.
    EXPECT_TRUE(match_terms("tovic", {"Tovik"}, words_but({})).candidates.empty());
}

TEST(BoostSpans, Rewrite) {
    const struct {
        std::vector<std::string_view> words;
        std::vector<BoostCandidate> spans;
        const char* want;
    } cases[] = {
        {{"hello", "tovic,", "there"}, {{"Tovik", 1, 1, 1}}, "hello Tovik, there"},
        {{"to", "vick", "ai."}, {{"Tovik AI", 0, 3, 1}}, "Tovik AI."},
        {{"Tovic"}, {{"tovik", 0, 1, 1}}, "Tovik"},
        {{"tovic"}, {{"tovik", 0, 1, 1}}, "tovik"},
        {{"(tovic),"}, {{"Tovik", 0, 1, 1}}, "(Tovik),"},
        {{"Tovic"}, {{"iPhone", 0, 1, 1}}, "IPhone"},
        {{"Xyz"}, {{"ßig", 0, 1, 1}}, "SSig"},
        {{"a", "b", "c", "d"}, {{"X", 0, 1, 1}, {"Y", 2, 2, 1}}, "X b Y"},
        {{"—"}, {{"T", 0, 1, 1}}, "—T—"},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_spans(c.words, c.spans), c.want) << c.want;
}

TEST(BoostSpansDeathTest, SpansOutsideTheWordsStop) {
    const std::vector<std::string_view> words = {"a", "b"};
    EXPECT_DEATH(apply_spans(words, {{"x", 1, 2, 1}}), "internal error");
    EXPECT_DEATH(apply_spans(words, {{"x", 1, 1, 1}, {"y", 0, 1, 1}}), "internal error");
}

TEST(BoostDiff, Changes) {
    const struct {
        const char* old_text;
        const char* new_text;
        std::vector<WordChange> want;
    } cases[] = {
        {"Hello tovic there", "Hello Tovik there", {{"tovic", "Tovik", 1, 1}}},
        {"see you at open ai", "see you at OpenAI", {{"open ai", "OpenAI", 3, 2}}},
        {"a b", "a b", {}},
        {"Hello,", "hello", {}},
        {"x", "", {{"x", "", 0, 1}}},
        {"", "x", {{"", "x", 0, 0}}},
        {"a x y b", "a p q b", {{"x", "p", 1, 1}, {"y", "q", 2, 1}}},
        {"a b c", "a c", {{"b", "", 1, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(word_diff(c.old_text, c.new_text), c.want) << c.old_text;
    EXPECT_EQ(word_key("Tovik's,"), "tovik's");
    EXPECT_EQ(word_key("(Hello)"), "hello");
}

TEST(BoostProtection, Rules) {
    std::vector<std::string> asked;
    const WordTest test = [&](const std::string& w) {
        asked.push_back(w);
        return w == "topic" || w == "cube";
    };
    const struct {
        const char* heard;
        const char* wanted;
        std::vector<std::string> terms;
        bool want;
        bool asks;
    } cases[] = {
        {"Topic,", "Tovik", {"Tovik"}, true, true},
        {"cube", "kubectl", {"kubectl"}, false, false},
        {"open", "OpenAI", {"Open AI"}, true, false},
        {"open ai", "OpenAI", {"OpenAI"}, false, false},
        {"...", "x", {}, false, false},
        {"Tovik", "tovik", {}, false, false},
        {"tovic", "Tovik", {"Tovik"}, false, true},
    };
    for (const auto& c : cases) {
        asked.clear();
        EXPECT_EQ(is_protected_change(c.heard, c.wanted, c.terms, test), c.want) << c.heard;
        EXPECT_EQ(!asked.empty(), c.asks) << c.heard;
    }
}

}  // namespace
}  // namespace tovik::dictation
