/*
 * Checks the clean-up applied to a model's reply: guard_output() first drops filler words and then
 * words or phrases that repeat back to back, looking at the transcript to see what was really
 * said. The helpers below it are tested first, splitting text into lower-case words and finding a
 * phrase that occurs twice in a row. The remaining tests use a data directory because the guard
 * writes to the log there. They cover the wording rules, the log lines, invalid UTF-8 and calls
 * from several threads.
 */
#include "tidy/output_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "support/test_support.h"

namespace tovik::tidy {
namespace {

TEST(TidyGuard, Tokenizer) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // A dot, comma or colon between digits stays inside the word, unless letters follow the later
    // digits: "v2.0.1" is one word, but "1.5x" gives "1" and "5x". Hyphens and underscores
    // separate words. A curly apostrophe becomes a straight one, so both spellings compare equal,
    // and lower-casing reaches beyond ASCII.
    const Case cases[] = {
        {"Hello, World!", {"hello", "world"}},
        {"it\u2019s Bob's", {"it's", "bob's"}},
        {"3.5 10:30 1,000 1,000.50 end.", {"3.5", "10:30", "1,000", "1,000.50", "end"}},
        {"10.30am", {"10", "30am"}},
        {"1.5x", {"1", "5x"}},
        {"v2.0.1 ok", {"v2.0.1", "ok"}},
        {"end. 5", {"end", "5"}},
        {"a-b_c", {"a", "b", "c"}},
        {"\u00C9COLE \u0663\u0664", {"\u00E9cole", "\u0663\u0664"}},
        {"", {}},
        {" ,.; ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(token_texts(tokenize_words(core::to_chars(c.text))), c.words) << c.text;

    // Positions count characters, not bytes, and the end is exclusive. The first word takes five
    // bytes in UTF-8 but ends at 3, and the blank at 3 puts "ok" at 4 to 6.
    const auto tokens = tokenize_words(U"\u00e9t\u00e9 ok");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], (Token{"\u00e9t\u00e9", 0, 3}));
    EXPECT_EQ(tokens[1], (Token{"ok", 4, 6}));
}

TEST(TidyGuard, RepeatsBackToBack) {
    // "i think" fills places 0 to 1 and again 2 to 3, so it repeats. "think" also occurs twice,
    // but with "i" in between, which doesn't count. An empty phrase is no repeat, although it
    // would match anywhere.
    const std::vector<std::string> words = {"i", "think", "i", "think", "so"};
    EXPECT_TRUE(repeats_back_to_back(words, {"i", "think"}));
    EXPECT_FALSE(repeats_back_to_back(words, {"think"}));
    EXPECT_FALSE(repeats_back_to_back(words, {"so"}));
    EXPECT_FALSE(repeats_back_to_back({"a"}, {"a"}));
    EXPECT_TRUE(repeats_back_to_back({"a", "a"}, {"a"}));
    EXPECT_FALSE(repeats_back_to_back(words, {}));
}

class TidyGuardTest : public test::DataDirTest {};

TEST_F(TidyGuardTest, FillersAndEchoes) {
    struct Case {
        std::string name, text, transcript, guarded;
    };
    // Cutting a filler at the start of a sentence, or after a full stop, colon or question mark,
    // capitalises the next word. A blank, comma or single hyphen may stand between two echoes,
    // while a line break, two hyphens or a slash keeps them apart. Phrases of up to six words are
    // cut and seven are left. The transcript settles some repeats: "very very" goes if it was said
    // once and stays if it was said twice. "the the" goes even when said twice. Text with nothing
    // to cut keeps its blanks.
    const Case cases[] = {
        {"leading filler", "Um, let's go.", "um let's go", "Let's go."},
        {"after a full stop", "Done. Uh, next one.", "", "Done. Next one."},
        {"after a colon", "Note: um, call her", "", "Note: Call her"},
        {"after a question", "Ready? erm yes", "", "Ready? Yes"},
        {"inside a sentence", "I think, um, we should go", "", "I think, we should go"},
        {"two fillers", "So, um, uh, we go", "", "So, we go"},
        {"filler before full stop", "We go um.", "", "We go."},
        {"filler between comma and full stop", "We go, um.", "", "We go."},
        {"uh oh stays", "uh oh, that broke", "", "uh oh, that broke"},
        {"Uh OH stays", "Uh OH", "", "Uh OH"},
        {"uh ohh is cut", "uh ohh", "", "Ohh"},
        {"uhoh is one word", "uhoh", "", "uhoh"},
        {"umm and uhhh", "umm well uhhh fine", "", "Well fine"},
        {"not fillers", "hmm er um-hmm ummx", "", "hmm er um-hmm ummx"},
        {"ellipsis taken", "Um\u2026 right", "", "Right"},
        {"no filler keeps blanks", "  two  blanks  ", "", "  two  blanks  "},
        {"tabs after a cut", "a\tum\t\tb  c", "", "a\tb c"},
        {"capital with full mapping", "um, \u00dfo", "", "SSo"},
        {"only a filler", "um", "", ""},
        {"phrase echo, one blank", "I think I think we should", "I think I think we should", "I think we should"},
        {"phrase echo with comma", "I think, I think we should", "i think we should", "I think we should"},
        {"phrase echo with comma said twice", "I think, I think we should", "i think i think we should",
         "I think, I think we should"},
        {"short word", "the the end", "the the end", "the end"},
        {"long word", "very very good", "very good", "very good"},
        {"long word said twice", "very very good", "it was very very good", "very very good"},
        {"line break", "go home\ngo home", "", "go home\ngo home"},
        {"two hyphens", "go--go", "", "go--go"},
        {"one hyphen", "go-go", "", "go"},
        {"other character", "go / go", "", "go / go"},
        {"sentence twice", "Thanks. Thanks.", "thanks", "Thanks."},
        {"sentence goes on", "Thanks. Thanks for that.", "thanks", "Thanks. Thanks for that."},
        {"seven words", "a b c d e f g a b c d e f g", "", "a b c d e f g a b c d e f g"},
        {"six words", "one two three four five six one two three four five six", "", "one two three four five six"},
        {"eBook book", "my eBook book", "my ebook", "my eBook"},
        {"words compare in lower case", "Mac mac", "", "Mac"},
        {"digit word", "v2 2", "", "v2 2"},
        {"x2 x2", "3x 3x", "", "3x"},
        {"both passes", "Um, we we go", "", "We go"},
        {"case differs, said twice", "Go go", "go go", "Go go"},
        {"case differs with comma", "Go, go", "", "Go"},
    };
    for (const auto& c : cases) EXPECT_EQ(guard_output(c.text, c.transcript), c.guarded) << c.name;
}

TEST_F(TidyGuardTest, LogsEachKindOnce) {
    // The filler pass takes out "Um" and "uh" and leaves "The the go go". The echo pass then cuts
    // both pairs, as the transcript has neither one twice. Two cuts of each kind still make one
    // log line per kind.
    EXPECT_EQ(guard_output("Um, uh, the the go go", "go"), "The go");
    const std::string log = read(data() / "tovik.log");
    auto count = [&](std::string_view what) {
        std::size_t n = 0;
        // Restarts one character past each match, so the loop moves on and ends when find()
        // returns npos.
        for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("guard: dropped a filler"), 1u);
    EXPECT_EQ(count("guard: dropped an echo"), 1u);
    EXPECT_LT(log.find("guard: dropped a filler"), log.find("guard: dropped an echo"));
}

TEST_F(TidyGuardTest, BrokenUtf8ComesBackUnchanged) {
    // The bytes 0xFF and 0xFE can't occur in UTF-8. Such a text is returned byte for byte instead
    // of being repaired or cut.
    const std::string broken = "ok \xFF\xFE done";
    EXPECT_EQ(guard_output(broken, "ok"), broken);
}

TEST_F(TidyGuardTest, ManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so the elements don't move while they are written. Each
    // thread writes its own element, and i is captured by value because the loop goes on changing
    // it.
    std::vector<std::string> results(8);
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = guard_output("um, hello, uh, there", ""); });
    }
    // All threads are joined before the results are read, which makes their writes visible here.
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "Hello, there");
}

}  // namespace
}  // namespace tovik::tidy
