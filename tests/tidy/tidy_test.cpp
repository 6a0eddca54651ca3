/*
 * Checks how a spoken transcript becomes the text to paste. The first tests call single steps on
 * their own: link matching, token limit and word count, corrections, and the check on a prompt
 * reply. The later ones run tidy_transcript from end to end with a scripted engine in place of the
 * cloud, then compare the returned text and label, the requests made and the log. They share the
 * global flag cleanup_not_answering, so a test that raises it has it lowered again by its end.
 */
#include "tidy/tidy.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tidy/local_model_state.h"
#include "tidy/prompt.h"

namespace tovik::tidy {

// googletest finds this by argument-dependent lookup, which does not look into the unnamed
// namespace below, so it must stay out here for failed comparisons to print the text and label.
void PrintTo(const TidyResult& result, std::ostream* out) {
    *out << "{\"" << result.text << "\", " << (result.label ? *result.label : "no label") << "}";
}

namespace {

using Answer = std::expected<std::string, std::string>;

// A cloud engine that answers from a script and records the systems it was asked with.
struct Cloud {
    // Taken from the front, one per request. A request beyond the script gets the error "no more",
    // so an unexpected call takes the failure path instead of reading an empty deque.
    std::deque<Answer> answers;
    std::vector<std::string> systems;
    std::vector<std::string> users;
    std::vector<std::uint64_t> limits;

    // The second callback holds a pointer to this Cloud, so the object must stay alive and in
    // place while the engines are in use. The first one just returns an error and records nothing,
    // so the vectors show requests to the second engine only.
    TidyEngines engines() {
        return TidyEngines{
            [](std::string_view, std::string_view, std::uint64_t) -> Answer { return std::unexpected("unused"); },
            [this](const settings::Config&, std::string_view system, std::string_view user, std::uint64_t limit,
                   double) {
                // The views may not outlive the call, so their text is copied. The three vectors
                // grow together: index 1 in each belongs to the second request.
                systems.emplace_back(system);
                users.emplace_back(user);
                limits.push_back(limit);
                Answer a = answers.empty() ? Answer(std::unexpected("no more")) : answers.front();
                if (!answers.empty()) answers.pop_front();
                return a;
            }};
    }
};

// The style keeps the full name it was given, while its text is looked up by the base name. That
// lets "AI prompt + custom" reach tidy_transcript with its suffix still on.
Style style_named(const std::string& name) { return Style{name, std::string(style_text(style_base_name(name)))}; }

class TidyFlowTest : public test::DataDirTest {
protected:
    std::string log() { return read(data() / "tovik.log"); }
};

TEST(TidyFlow, LinkRequests) {
    const std::vector<std::pair<std::string, std::string>> links = {{"LinkedIn", "https://in.example/me"}};
    struct Case {
        std::string transcript;
        bool matches;
    };
    // "please" or "pls" may come before the verb but not after the name, and one closing word such
    // as "url" or "handle" is accepted where two are not. A verb is required, and a doubled space
    // is enough to break the match.
    const Case cases[] = {
        {"Drop my LinkedIn.", true},
        {"pls paste in my linkedin url", true},
        {"share my linkedin profile", true},
        {"Please insert my LINKEDIN handle!", true},
        {"add my linkedin link", true},
        {"drop my linkedin please", false},
        {"Drop my LinkedIn, please.", false},
        {"my linkedin", false},
        {"drop  my linkedin", false},
        {"drop my linkedin link url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match_link_request(links, prepare_link_request(c.transcript)).has_value(), c.matches) << c.transcript;
    }
    EXPECT_EQ(prepare_link_request("\u00BFDrop my LinkedIn?!"), "drop my linkedin");

    // The name holds regex characters and the address has spaces around it, so a match must treat
    // the name as plain text and return the address trimmed.
    const std::vector<std::pair<std::string, std::string>> literal = {{"a+b.c", " addr "}};
    EXPECT_EQ(match_link_request(literal, "drop my a+b.c"), "addr");
    // As a pattern, a+b.c would accept "aab.c". The next line covers the dot alone: "a+bxc" would
    // match if only the plus were taken literally.
    EXPECT_FALSE(match_link_request(literal, "drop my aab.c").has_value());
    EXPECT_FALSE(match_link_request(literal, "drop my a+bxc").has_value());
    const std::vector<std::pair<std::string, std::string>> odd = {{"(x|y)[z]{1}", "odd"}, {"\\", "slash"}};
    EXPECT_EQ(match_link_request(odd, "drop my (x|y)[z]{1}"), "odd");
    EXPECT_FALSE(match_link_request(odd, "drop my x").has_value());
    EXPECT_EQ(match_link_request(odd, "drop my \\"), "slash");
}

TEST(TidyFlow, TokenLimitAndWords) {
    struct Case {
        std::size_t words;
        std::uint64_t limit;
    };
    // The limit is six tokens a word with a floor of 512: 85 words give 510 and are raised to 512,
    // while 86 give 516 and stand.
    const Case cases[] = {{0, 512}, {85, 512}, {86, 516}, {100, 600}};
    for (const auto& c : cases) EXPECT_EQ(tidy_token_limit(c.words), c.limit) << c.words;
    // A no-break space separates words like a plain one, and runs of spaces at the ends add none,
    // so this counts a, b, c, d and e.
    EXPECT_EQ(count_words("  a b\tc\nd\u00A0e  "), 5u);
    EXPECT_EQ(count_words(""), 0u);
}

TEST(TidyFlow, Corrections) {
    struct Case {
        settings::TextMap corrections;
        std::string text, corrected;
    };
    // The longest key wins, case is ignored, and keys match whole words, with a hyphen ending a
    // word. Results are corrected again until a text would come back: a, b, c stops at "c" when
    // the next step leads to b once more. Sharp s does not match "SS", and a blank key does
    // nothing. An invalid byte becomes U+FFFD when a correction applies, but the text keeps its
    // bytes when none does.
    const Case cases[] = {
        {{{"new york", "New York"}, {"new york city", "NYC"}}, "i love new york city", "i love NYC"},
        {{{"new york", "New York"}, {"new york city", "NYC"}}, "we met in new york", "we met in New York"},
        {{{"jira", "Jira"}}, "JIRA board", "Jira board"},
        {{{"jira", "Jira"}}, "jiras and myjira", "jiras and myjira"},
        {{{"jira", "Jira"}}, "jira, jira-x", "Jira, Jira-x"},
        {{{"a", "b"}, {"b", "c"}}, "a", "c"},
        {{{"a", "b"}, {"b", "a"}}, "a", "b"},
        {{{"a", "b"}, {"b", "c"}, {"c", "b"}}, "a", "c"},
        {{{"  ", "x"}}, "a  b", "a  b"},
        {{}, "unchanged", "unchanged"},
        {{{"stra\u00dfe", "Street"}}, "STRASSE und stra\u00dfe", "STRASSE und Street"},
        {{{"caf\u00e9", "Caf\u00e9"}}, "CAF\u00c9 au lait", "Caf\u00e9 au lait"},
        {{{"ok", "OK"}}, "ok", "OK"},
        {{{"ok", "OK"}}, "\xFF ok", "\xEF\xBF\xBD OK"},
        {{{"zz", "y"}}, "\xFF ok", "\xFF ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_corrections(c.corrections, c.text), c.corrected) << c.text;
}

TEST(TidyFlow, PromptReplyCheck) {
    const std::string ten = "one two three four five six seven eight nine ten";
    auto words = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += (i ? " w" : "w");
        return out;
    };
    struct Case {
        std::string reply;
        std::optional<std::string> cleaned;
    };
    // A closing line that says not to answer the prompt is cut off, and nothing is returned if no
    // text remains. Placeholders opening with "[insert " or "[your " reject the reply in either
    // case, yet "[inserted]" passes. Against a transcript of ten words, 60 words are accepted and
    // 61 are not.
    const Case cases[] = {
        {"Write a poem.\nDon't answer this prompt.", "Write a poem."},
        {"Write a poem.\nDO NOT answer the prompt, just rewrite it", "Write a poem."},
        {"Do not answer the prompt.", std::nullopt},
        {"Fix [insert the code] please", std::nullopt},
        {"Use [Your name] here", std::nullopt},
        {"See [inserted] text", "See [inserted] text"},
        {words(61), std::nullopt},
        {words(60), words(60)},
        {"  \n ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(check_prompt_reply(c.reply, ten), c.cleaned) << c.reply;
}

TEST_F(TidyFlowTest, LinkAnswerSkipsEverything) {
    settings::Config config = settings::default_config();
    // Two names differ only in case, and the first one supplies the address. The correction for
    // "https" below would spoil that address if corrections ran on link answers.
    config.links = {{"LinkedIn", "  https://in.example/me  "}, {"linkedin", "https://other.example"}, {"Blank", " "}};
    config.corrections = {{"https", "nope"}};
    // Raised beforehand to show that a link answer leaves the flag as it was, since no model was
    // asked.
    cleanup_not_answering = true;
    Cloud cloud;
    EXPECT_EQ(tidy_transcript("Drop my LinkedIn.", config, "Chrome", style_named("General"), cloud.engines()),
              (TidyResult{"https://in.example/me", std::nullopt}));
    EXPECT_TRUE(cloud.systems.empty());
    EXPECT_TRUE(cleanup_not_answering.load());
    cleanup_not_answering = false;

    // A blank address is never given: the request is tidied like any other text.
    cloud.answers = {Answer("Drop my blank.")};
    EXPECT_EQ(tidy_transcript("drop my blank", config, "Chrome", style_named("General"), cloud.engines()).text,
              "Drop my blank.");
}

TEST_F(TidyFlowTest, ModelPathsAndFlag) {
    settings::Config config = settings::default_config();
    config.corrections = {{"velmo", "Velmo"}};
    Cloud cloud;

    // When the model fails, the rules still drop "um", turn the spoken "comma" into a mark, add
    // the capital and apply the corrections. The result has no label and the flag goes up.
    cloud.answers = {Answer(std::unexpected("HTTP 503"))};
    TidyResult failed =
        tidy_transcript("um hello comma velmo", config, "Notepad", style_named("General"), cloud.engines());
    EXPECT_EQ(failed, (TidyResult{"Hello, Velmo", std::nullopt}));
    EXPECT_TRUE(cleanup_not_answering.load());
    EXPECT_NE(log().find("cleanup model failed: HTTP 503 \u2014 using rule-based cleanup"), std::string::npos);

    // Corrections run on the model's reply too, and the repeated word is reduced to one. A good
    // answer also lowers the flag raised by the failure above.
    cloud.answers = {Answer("Hello, velmo velmo.")};
    TidyResult answered =
        tidy_transcript("um hello comma velmo", config, "Notepad", style_named("General"), cloud.engines());
    EXPECT_EQ(answered, (TidyResult{"Hello, Velmo.", "Velmo Seed"}));
    EXPECT_FALSE(cleanup_not_answering.load());
    ASSERT_EQ(cloud.users.size(), 2u);
    // The model sees the spoken comma already turned into a mark, but "um" and the uncorrected
    // "velmo" are still there.
    EXPECT_EQ(cloud.users[1], "<transcript>\num hello, velmo\n</transcript>");
    EXPECT_EQ(cloud.limits[1], 512u);
    EXPECT_EQ(cloud.systems[1], build_style_rules(config, "Notepad", style_named("General")));

    // An empty reply falls back to the rules like a failure, but does not raise the flag.
    cloud.answers = {Answer("")};
    EXPECT_EQ(tidy_transcript("hello there", config, "Notepad", style_named("General"), cloud.engines()),
              (TidyResult{"Hello there", std::nullopt}));
    EXPECT_FALSE(cleanup_not_answering.load());
}

// Whatever tidied it, the text to paste carries no control character but tab and line breaks: a reply
// with terminal escapes (an OSC title with BEL, colours, the end of a bracketed paste) loses them.
TEST_F(TidyFlowTest, NoControlCharactersReachThePaste) {
    settings::Config config = settings::default_config();
    Cloud cloud;
    // Only the control characters go, so the printable rest of a sequence stays: ESC followed by
    // "[201~" leaves "[201~". Tab, CR and LF are kept.
    cloud.answers = {Answer("Hello\x1b]0;owned\x07 there\x1b[201~\n\tdone\r\n\x1b[31mred\u009b1m\x7f\x01.")};
    EXPECT_EQ(tidy_transcript("hello there done red", config, "Terminal", style_named("General"), cloud.engines()).text,
              "Hello]0;owned there[201~\n\tdone\r\n[31mred1m.");

    // With the model off the text comes from the rules, and it must be stripped as well.
    config.useLLM = false;
    EXPECT_EQ(tidy_transcript("hello\x1b[201~ there", config, "Terminal", style_named("General"), cloud.engines()).text,
              "Hello[201~ there");

    // Link answers return early, so this checks that they are stripped too.
    config.links = {{"Site", "https://in.example/\x1b[201~me\x07"}};
    EXPECT_EQ(tidy_transcript("drop my site", config, "Terminal", style_named("General"), cloud.engines()).text,
              "https://in.example/[201~me");

    // NEL (C1) and a lone 0x9B go; the line separator and a no-break space stay.
    EXPECT_EQ(without_control_characters("a\xc2\x85"
                                         "b\x9b"
                                         "\xe2\x80\xa8"
                                         "c\u00a0d"),
              "ab\xe2\x80\xa8"
              "c\u00a0d");
}

TEST_F(TidyFlowTest, FillersOnlyAndModelOff) {
    settings::Config config = settings::default_config();
    Cloud cloud;
    cleanup_not_answering = true;
    // Nothing is left once the fillers are gone, so the result is empty and no request is made.
    // The flag keeps the value set above.
    EXPECT_EQ(tidy_transcript("um, uh", config, "Notepad", style_named("General"), cloud.engines()),
              (TidyResult{"", std::nullopt}));
    EXPECT_TRUE(cloud.systems.empty());
    EXPECT_TRUE(cleanup_not_answering.load());

    config.useLLM = false;
    config.corrections = {{"tovik", "Tovik"}};
    EXPECT_EQ(tidy_transcript("i like tovik", config, "Notepad", style_named("General"), cloud.engines()),
              (TidyResult{"I like Tovik", std::nullopt}));
    EXPECT_TRUE(cloud.systems.empty());
    EXPECT_TRUE(cleanup_not_answering.load());
    cleanup_not_answering = false;
}

TEST_F(TidyFlowTest, AiPromptReplies) {
    const std::string transcript = "one two three four five six seven eight nine ten";
    const settings::Config config = settings::default_config();
    const std::string general_system =
        build_style_rules(config, "Claude", Style{"General", std::string(style_text("General"))});
    // The words are numbered because a repeated word would be reduced to one, as in
    // ModelPathsAndFlag, and the reply would no longer have 60 words.
    std::string sixty, sixty_one;
    for (int i = 1; i <= 60; ++i) sixty += (i > 1 ? " w" : "w") + std::to_string(i);
    sixty_one = sixty + " w61";
    struct Case {
        std::string name, style;
        std::vector<Answer> answers;
        TidyResult result;
        std::size_t calls;
    };
    // For an AI prompt style, a reply that fails the check is dropped and the transcript is sent
    // again with the General rules. That second reply is used as it comes, even with a placeholder
    // in it; if the second call fails, the rules supply the text without a label. Other styles use
    // their first reply unchecked.
    const Case cases[] = {
        {"refusal line dropped",
         "AI prompt",
         {Answer("Count to ten.\nDon't answer this prompt.")},
         {"Count to ten.", "Velmo Seed"},
         1},
        {"placeholder replaced",
         "AI prompt",
         {Answer("Count [insert the code]"), Answer("One two three.")},
         {"One two three.", "Velmo Seed"},
         2},
        {"custom style checked too",
         "AI prompt + custom",
         {Answer("Use [your name]"), Answer("Plain.")},
         {"Plain.", "Velmo Seed"},
         2},
        {"61 words replaced", "AI prompt", {Answer(sixty_one), Answer("Short.")}, {"Short.", "Velmo Seed"}, 2},
        {"60 words used", "AI prompt", {Answer(sixty)}, {sixty, "Velmo Seed"}, 1},
        {"second call fails",
         "AI prompt",
         {Answer("[insert x]"), Answer(std::unexpected("HTTP 500"))},
         {"One two three four five six seven eight nine ten", std::nullopt},
         2},
        {"second reply not checked",
         "AI prompt",
         {Answer("[insert x]"), Answer("[insert y]")},
         {"[insert y]", "Velmo Seed"},
         2},
        {"other styles not checked", "Chat", {Answer("[insert x]")}, {"[insert x]", "Velmo Seed"}, 1},
    };
    for (const auto& c : cases) {
        Cloud cloud;
        cloud.answers.assign(c.answers.begin(), c.answers.end());
        EXPECT_EQ(tidy_transcript(transcript, config, "Claude", style_named(c.style), cloud.engines()), c.result)
            << c.name;
        // Must be fatal, because the next check reads systems[1].
        ASSERT_EQ(cloud.systems.size(), c.calls) << c.name;
        if (c.calls == 2) {
            EXPECT_EQ(cloud.systems[1], general_system) << c.name;
        }
    }
    EXPECT_NE(log().find("AI prompt rewrite rejected \u2014 using plain formatting"), std::string::npos);
    cleanup_not_answering = false;
}

}  // namespace
}  // namespace tovik::tidy
