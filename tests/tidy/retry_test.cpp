/*
 * Drives tidy_with_retry with engines that answer from a script, to fix which engine is asked,
 * when a second request goes out and which of the two replies is returned. Scripted hands out
 * queued answers and records the calls, so tests can check the system prompt and temperature of a
 * request after the fact. The phrase helpers that decide whether a reply repeats itself are tested
 * directly first. Tests in the TidyRetryTest fixture can also read the log written along the way.
 */
#include "tidy/retry.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tidy/local_engine.h"

namespace tovik::tidy {
namespace {

using Answer = std::expected<std::string, std::string>;

struct Call {
    std::string engine;  // "local" or "cloud"
    std::string system;
    // Stays at -1 for local calls, because the local engine's signature has no temperature to
    // record.
    double temperature = -1;
};

// Engines that answer from scripts, in order, and record every call.
struct Scripted {
    std::deque<Answer> local_answers, cloud_answers;
    std::vector<Call> calls;

    // The lambdas hold a pointer to this object, so it must stay in place and outlive the
    // TidyEngines returned here.
    TidyEngines engines() {
        return TidyEngines{
            [this](std::string_view system, std::string_view, std::uint64_t) {
                calls.push_back({"local", std::string(system)});
                // The answer is copied out before pop_front, which would destroy the element. An
                // empty queue gives an error instead of calling front() on nothing, so an
                // unexpected extra request fails plainly.
                Answer a = local_answers.empty() ? Answer(std::unexpected("script ran out")) : local_answers.front();
                if (!local_answers.empty()) local_answers.pop_front();
                return a;
            },
            [this](const settings::Config&, std::string_view system, std::string_view, std::uint64_t, double t) {
                // Recorded before the answer is chosen, so a request that finds the script empty
                // still counts as a call.
                calls.push_back({"cloud", std::string(system), t});
                Answer a = cloud_answers.empty() ? Answer(std::unexpected("script ran out")) : cloud_answers.front();
                if (!cloud_answers.empty()) cloud_answers.pop_front();
                return a;
            }};
    }
};

// Switching the beta features on is enough to get the local engine, as long as "localModel" isn't
// listed in betaOff.
settings::Config local_on() {
    settings::Config config = settings::default_config();
    config.betaFeatures = true;
    return config;
}

// Must match the note in the prompt word for word, since the second request's system text is
// compared as a whole.
const std::string kQuestionNote =
    "Your last reply turned the user's question into a statement or command. Where the transcript asks "
    "something, the text asks it too and ends with \"?\".";

class TidyRetryTest : public test::DataDirTest {
protected:
    std::string log() { return read(data() / "tovik.log"); }
};

TEST(TidyRetry, PhraseWindowsAndRepeats) {
    // Windows are three words long and run across punctuation. "is the best" occurs once in each
    // half, hence the count of 2, while "it is the" is left out although it occurs twice as well.
    const auto windows = phrase_windows("It is the best, it is the best.", function_words());
    EXPECT_EQ(windows.at("is the best"), 2u);
    EXPECT_FALSE(windows.contains("it is the"));  // all function words
    // Fewer than three words make no window at all.
    EXPECT_TRUE(phrase_windows("two words", function_words()).empty());

    struct Case {
        std::string reply, transcript;
        std::vector<std::string> repeated;
    };
    // A phrase is reported when the reply has it at least twice and more often than the
    // transcript. Saying "big red dog" twice is fine if the user did so too; a third time is not,
    // and then the overlapping windows "dog big red" and "red dog big" (2 against 1) are reported
    // as well. Results are in lower case and alphabetical order, as the last case shows with
    // "alpha beta gamma" before "zeta alpha beta".
    const Case cases[] = {
        {"send the file now send the file now", "send the file now", {"send the file", "the file now"}},
        {"it is the it is the", "x", {}},
        {"big red dog big red dog", "big red dog big red dog", {}},
        {"big red dog big red dog big red dog",
         "big red dog big red dog",
         {"big red dog", "dog big red", "red dog big"}},
        {"a b", "", {}},
        {"", "", {}},
        {"Zeta alpha beta, Zeta alpha beta; Alpha beta gamma alpha beta gamma",
         "",
         {"alpha beta gamma", "zeta alpha beta"}},
    };
    for (const auto& c : cases) EXPECT_EQ(repeated_phrases(c.reply, c.transcript), c.repeated) << c.reply;

    // 2 against 1 counts, a tie doesn't, and 1 against 0 doesn't either although it is larger.
    // That fits the table above, where a phrase found once in the reply goes unreported.
    EXPECT_TRUE(word_count_below(2, 1));
    EXPECT_FALSE(word_count_below(2, 2));
    EXPECT_FALSE(word_count_below(1, 0));
    EXPECT_TRUE(lost_question("no", "is it?"));
    EXPECT_FALSE(lost_question("is it?", "is it?"));
    // The full-width question mark in the transcript isn't taken as a question, so nothing counts
    // as lost.
    EXPECT_FALSE(lost_question("no", "is it\uFF1F"));
}

TEST_F(TidyRetryTest, EngineChoice) {
    struct Case {
        std::string name;
        bool beta;
        std::vector<std::string> off;
        std::vector<std::string> engines;
        std::string label;
    };
    // Names in betaOff are matched with their exact case: "localModel" switches the local engine
    // off, "LocalModel" doesn't.
    const Case cases[] = {
        {"beta off", false, {}, {"cloud"}, "Velmo Seed"},
        {"localModel switched off", true, {"localModel"}, {"cloud"}, "Velmo Seed"},
        {"other beta off", true, {"LocalModel", "todos"}, {"local"}, "Qwen3 4B on this PC"},
    };
    for (const auto& c : cases) {
        settings::Config config = settings::default_config();
        config.betaFeatures = c.beta;
        config.betaOff = c.off;
        Scripted s;
        // The local answer comes wrapped in a code fence, which must be gone from the result. Both
        // queues are filled, so the recorded calls alone show which engine was chosen.
        s.local_answers = {Answer("```\nHello there.\n```")};
        s.cloud_answers = {Answer("Hello there.")};
        auto reply = tidy_with_retry(config, "sys", "user", 512, "hello there", s.engines());
        ASSERT_TRUE(reply.has_value()) << c.name;
        EXPECT_EQ(*reply, (TidyReply{"Hello there.", c.label})) << c.name;
        std::vector<std::string> engines;
        for (const auto& call : s.calls) engines.push_back(call.engine);
        EXPECT_EQ(engines, c.engines) << c.name;
    }
}

TEST_F(TidyRetryTest, LocalNotReadyFallsBackToCloud) {
    // The installed engine is shared state, so it is cleared here rather than relying on what ran
    // before.
    install_local_tidy_engine(nullptr);
    Scripted s;
    s.cloud_answers = {Answer("Fine.")};
    TidyEngines engines = s.engines();
    engines.local = tidy_with_local_model;  // nothing installed: "not ready"
    auto reply = tidy_with_retry(local_on(), "sys", "user", 512, "fine", engines);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, (TidyReply{"Fine.", "Velmo Seed"}));
    // The local attempt goes to the real function and isn't recorded, so the single call is the
    // cloud request. It uses the normal first temperature of 0.2.
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_EQ(s.calls[0].temperature, 0.2);
    EXPECT_NE(log().find("local model: not ready \u2014 asking Velmo"), std::string::npos) << log();
}

// A failed first request is final: its error text is passed on as it is and no second request
// follows.
TEST_F(TidyRetryTest, CloudFailureComesBackUnchanged) {
    Scripted s;
    s.cloud_answers = {Answer(std::unexpected("HTTP 503"))};
    auto reply = tidy_with_retry(settings::default_config(), "sys", "user", 512, "x", s.engines());
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "HTTP 503");
    EXPECT_EQ(s.calls.size(), 1u);
}

TEST_F(TidyRetryTest, EmptyGuardedReplyIsFinal) {
    Scripted s;
    // A lone filler word is reduced to nothing. That is a successful reply with empty text, not a
    // reason to ask again.
    s.cloud_answers = {Answer("um")};
    auto reply = tidy_with_retry(settings::default_config(), "sys", "user", 512, "x", s.engines());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, (TidyReply{"", "Velmo Seed"}));
    EXPECT_EQ(s.calls.size(), 1u);
}

TEST_F(TidyRetryTest, SecondRequests) {
    const std::string transcript = "can you send the report today?";
    // Against the transcript, "send the report" and "the report today" each occur twice instead of
    // once. That makes the two phrases named in the repeat note and counted in the log line.
    const std::string repeat_first = "Send the report today and then send the report today.";
    struct Case {
        std::string name;
        bool local;
        std::vector<Answer> answers;
        std::string expected;
        std::size_t calls;
        std::string system_tail;  // of the second request
        std::vector<std::string> log_lines;
    };
    // Ends with a space because the question note may follow it in the same paragraph, as in the
    // last case.
    const std::string repeat_note =
        "\n\nYour last reply repeated words the user said only once (send the report; the report today). Write "
        "every phrase once, in the order it was said. ";
    // The second reply has to be better to replace the first. If it fails, comes back empty, still
    // lacks the question or repeats as much, the first one stands. In the last case it wins with
    // one repeated phrase against two, although the question is still missing. A lost question
    // alone leads to a second request for the local engine but not for the cloud.
    const Case cases[] = {
        {"local lost question, second keeps it",
         true,
         {Answer("Send the report today."), Answer("Can you send the report today?")},
         "Can you send the report today?",
         2,
         "\n\n" + kQuestionNote,
         {"Qwen3 4B on this PC turned a question into a statement \u2014 asking again"}},
        {"local lost question, second still lost",
         true,
         {Answer("Send the report today."), Answer("Please send the report today.")},
         "Send the report today.",
         2,
         "\n\n" + kQuestionNote,
         {}},
        {"local second fails",
         true,
         {Answer("Send the report today."), Answer(std::unexpected("took too long"))},
         "Send the report today.",
         2,
         "\n\n" + kQuestionNote,
         {}},
        {"local second empty",
         true,
         {Answer("Send the report today."), Answer("uh")},
         "Send the report today.",
         2,
         "\n\n" + kQuestionNote,
         {}},
        {"cloud lost question: no second request",
         false,
         {Answer("Send the report today.")},
         "Send the report today.",
         1,
         "",
         {}},
        {"cloud repeats, second still repeats",
         false,
         {Answer(repeat_first), Answer("Send the report today and also send the report today!")},
         repeat_first,
         2,
         repeat_note,
         {"Velmo Seed repeated 2 phrase(s) \u2014 asking again"}},
        {"cloud repeats, second fixes",
         false,
         {Answer(repeat_first), Answer("Send the report today.")},
         "Send the report today.",
         2,
         repeat_note,
         {}},
        {"local repeats and lost, both notes",
         true,
         {Answer(repeat_first), Answer("Send the report today and send the report.")},
         "Send the report today and send the report.",
         2,
         repeat_note + kQuestionNote,
         {"Qwen3 4B on this PC repeated 2 phrase(s) \u2014 asking again",
          "Qwen3 4B on this PC turned a question into a statement \u2014 asking again"}},
    };
    for (const auto& c : cases) {
        Scripted s;
        // Answers go to the expected engine only, so a request sent to the other one meets an
        // empty script.
        for (const auto& a : c.answers) (c.local ? s.local_answers : s.cloud_answers).push_back(a);
        settings::Config config = c.local ? local_on() : settings::default_config();
        // The user message wraps the transcript in tags, while the bare transcript is passed
        // separately as the text that replies are compared with.
        auto reply = tidy_with_retry(config, "sys", "<transcript>\n" + transcript + "\n</transcript>", 512, transcript,
                                     s.engines());
        ASSERT_TRUE(reply.has_value()) << c.name;
        EXPECT_EQ(reply->text, c.expected) << c.name;
        EXPECT_EQ(reply->label, c.local ? "Qwen3 4B on this PC" : "Velmo Seed") << c.name;
        // Asserted rather than expected, because the checks below index into the calls.
        ASSERT_EQ(s.calls.size(), c.calls) << c.name;
        for (const auto& call : s.calls) EXPECT_EQ(call.engine, c.local ? "local" : "cloud") << c.name;
        if (c.calls == 2) {
            EXPECT_EQ(s.calls[1].system, "sys" + c.system_tail) << c.name;
            // Temperatures are checked for the cloud alone. The repeat request drops from 0.2 to
            // 0.0.
            if (!c.local) {
                EXPECT_EQ(s.calls[0].temperature, 0.2);
                EXPECT_EQ(s.calls[1].temperature, 0.0);
            }
        }
        const std::string text = log();
        for (const auto& line : c.log_lines) EXPECT_NE(text.find(line), std::string::npos) << c.name << ": " << line;
    }
}

// The first reply repeats "big red dog" and "small blue cat" but ends with a question mark; the
// second repeats only "big red dog" and has lost the mark. One repeat against two decides before
// the question is considered.
TEST_F(TidyRetryTest, FewerRepeatsWinsEvenWithoutTheQuestion) {
    const std::string transcript = "big red dog and small blue cat?";
    Scripted s;
    s.local_answers = {Answer("Big red dog ran, then big red dog sat; small blue cat ran, then small blue cat sat?"),
                       Answer("Big red dog ran, then big red dog sat; small blue cat ran.")};
    auto reply = tidy_with_retry(local_on(), "sys", "user", 512, transcript, s.engines());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->text, "Big red dog ran, then big red dog sat; small blue cat ran.");
}

}  // namespace
}  // namespace tovik::tidy
