// The vocabulary boost's acoustic check and final rewrite: word timings, span scores, margins, the
// ranking of overlapping candidates, and whole pieces against tiny CTC models that accept or reject.
#include "dictation/boost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "dictation/asr.h"
#include "dictation/ctc.h"
#include "settings/store.h"
#include "support/test_support.h"

namespace tovik::dictation {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kTiny = fs::path(TOVIK_TEST_MODELS) / "tiny-ctc";
constexpr float kInf = std::numeric_limits<float>::infinity();

WordTest words_but(std::set<std::string> unknown) {
    return [unknown = std::move(unknown)](const std::string& w) { return !unknown.contains(w); };
}

TEST(BoostTimings, TokensGroupIntoWords) {
    const std::vector<float> times = {0.0f, 0.2f, 0.5f};
    auto words = word_timings({" Hel", "lo", " world"}, times, std::nullopt);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "Hello");
    EXPECT_NEAR(words[0].start, 0.0, 1e-9);
    EXPECT_NEAR(words[0].end, 0.2 + 0.08, 1e-6);
    EXPECT_EQ(words[1].text, "world");
    EXPECT_NEAR(words[1].end, 0.58, 1e-6);

    // A token of white space only ends the word; missing times count from 0 with 0.08 s.
    const std::vector<float> durations = {0.1f, 0.1f, 0.1f, 0.3f};
    words = word_timings({"a", "b", " ", "c", "d"}, {}, durations);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "ab");
    EXPECT_EQ(words[1].text, "cd");
    EXPECT_NEAR(words[1].end, 0.08f, 1e-6);
    EXPECT_TRUE(word_timings({}, {}, std::nullopt).empty());
}

TEST(BoostScore, SpanScores) {
    // Three tokens and a blank (id 3); every frame the same row.
    const std::vector<float> row = {std::log(0.5f), std::log(0.25f), std::log(0.125f), std::log(0.125f)};
    const std::vector<std::vector<float>> rows(6, row);
    const std::vector<std::uint32_t> ab = {0, 1};
    // The best path spends one frame per token.
    EXPECT_NEAR(ctc_span_score(rows, ab, 0, 6, 3), (row[0] + row[1]) / 2, 1e-6);
    // A repeated token needs a blank between: three frames for two tokens.
    const std::vector<std::uint32_t> aa = {0, 0};
    EXPECT_NEAR(ctc_span_score(rows, aa, 0, 6, 3), (2 * row[0] + row[3]) / 2, 1e-6);
    EXPECT_EQ(ctc_span_score(rows, aa, 0, 2, 3), -kInf);
    // Fewer frames than tokens, an empty range, no ids, ids outside the rows.
    const std::vector<std::uint32_t> four = {0, 1, 2, 0};
    const std::vector<std::uint32_t> none;
    const std::vector<std::uint32_t> outside = {9};
    EXPECT_EQ(ctc_span_score(rows, four, 3, 6, 3), -kInf);
    EXPECT_EQ(ctc_span_score(rows, ab, 6, 9, 3), -kInf);
    EXPECT_EQ(ctc_span_score(rows, none, 0, 6, 3), -kInf);
    EXPECT_EQ(ctc_span_score(rows, outside, 0, 6, 3), -kInf);
    EXPECT_EQ(ctc_span_score(rows, ab, 0, 6, 9), -kInf);
    // The end is capped at the rows.
    EXPECT_NEAR(ctc_span_score(rows, ab, 4, 100, 3), (row[0] + row[1]) / 2, 1e-6);
}

// A context over constant rows of a vocabulary where "x" pieces score `term` and all others `heard`.
struct Fixture {
    std::vector<std::vector<float>> rows;
    TokenEncoder encoder;
    BoostContext context;
};

Fixture constant_rows(const std::vector<std::string>& vocab, const std::vector<float>& row, std::size_t frames,
                      std::vector<TimedWord> words) {
    Fixture f;
    f.rows.assign(frames, row);
    f.encoder = build_token_encoder(vocab);
    f.context.encoder = &f.encoder;
    f.context.words = std::move(words);
    f.context.blank = static_cast<std::uint32_t>(vocab.size() - 1);
    return f;
}

TEST(BoostCheck, MarginGrowsWithTheTermsTokens) {
    // Letters score `t`, the heard word "▁h" 0, everything else -100 (so the term is read unmarked).
    std::vector<std::string> vocab = {"<unk>", "\xE2\x96\x81", "\xE2\x96\x81h", "h"};
    for (char c : std::string("abcdefgijklmn")) vocab.emplace_back(1, c);
    vocab.emplace_back("<blk>");
    const struct {
        const char* term;
        float t;
        bool accept;
    } cases[] = {
        {"a", -3.4f, true},            {"a", -3.6f, false},             // one token: 3.5
        {"abcdef", -4.5f, true},       {"abcdef", -4.6f, false},        // six tokens: 4.55
        {"abcdefgijklm", -5.55f, true}, {"abcdefgijklm", -5.65f, false},  // twelve: 5.6
    };
    for (const auto& c : cases) {
        std::vector<float> row(vocab.size(), -100.0f);
        for (std::size_t k = 4; k + 1 < vocab.size(); ++k) row[k] = c.t;
        row[2] = 0.0f;
        Fixture f = constant_rows(vocab, row, 40, {{"h", 0.6, 1.0}});
        f.context.rows = &f.rows;
        EXPECT_EQ(acoustic_check(f.context, {c.term, 0, 1, 0.8f}, "h"), c.accept) << c.term << " " << c.t;
    }
    // A span outside the timed words, or a window too short for the term, is rejected.
    std::vector<float> row(vocab.size(), 0.0f);
    Fixture f = constant_rows(vocab, row, 3, {{"h", 0.0, 0.01}});
    f.context.rows = &f.rows;
    EXPECT_FALSE(acoustic_check(f.context, {"a", 1, 1, 0.8f}, "h"));
    EXPECT_FALSE(acoustic_check(f.context, {"abcdef", 0, 1, 0.8f}, "h"));
    EXPECT_TRUE(acoustic_check(f.context, {"a", 0, 1, 0.8f}, "h"));
}

TEST(BoostTranscript, OverlapsRankByBucketThenLength) {
    // Every candidate passes on rows where all tokens are equally likely.
    const std::vector<std::string> vocab = {"<unk>", "<blk>"};
    const struct {
        std::vector<BoostCandidate> candidates;
        std::size_t want_start;
        std::size_t want_count;
    } cases[] = {
        {{{"AAA", 0, 2, 0.94f}, {"BBB", 1, 1, 0.91f}}, 1, 1},
        {{{"AAA", 1, 1, 0.86f}, {"BBB", 0, 2, 0.96f}}, 0, 2},
    };
    for (const auto& c : cases) {
        Fixture f = constant_rows(vocab, {0.f, 0.f}, 60, {{"p", 0, 0.3}, {"q", 0.4, 0.7}, {"r", 0.8, 1.0}});
        f.context.rows = &f.rows;
        const std::vector<std::string_view> words = {"p", "q", "r"};
        auto passed = filter_boost_candidates(c.candidates, f.context, words);
        ASSERT_EQ(passed.size(), 2u);
        std::stable_sort(passed.begin(), passed.end(), [](const BoostCandidate& x, const BoostCandidate& y) {
            const auto bx = static_cast<long long>(std::floor(x.score / 0.05f));
            const auto by = static_cast<long long>(std::floor(y.score / 0.05f));
            if (bx != by) return bx > by;
            if (x.count != y.count) return x.count < y.count;
            return x.score > y.score;
        });
        EXPECT_EQ(passed.front().start, c.want_start);
        EXPECT_EQ(passed.front().count, c.want_count);
    }
}

TEST(BoostTranscript, WordCountMismatchAndProtectedChanges) {
    const std::vector<std::string> vocab = {"<unk>", "<blk>"};
    Fixture f = constant_rows(vocab, {0.f, 0.f}, 60, {{"a", 0, 0.2}});
    f.context.rows = &f.rows;
    // Two recognised words against one timed word: unchanged, nothing fixed or kept.
    auto r = boost_transcript("a  tovic", {"Tovik"}, f.context, words_but({"tovic"}));
    EXPECT_EQ(r.text, "a  tovic");
    EXPECT_TRUE(r.fixed.empty());
    EXPECT_TRUE(r.kept.empty());

    // Every change protected: the text stays, the change is kept.
    f.context.words = {{"a", 0, 0.2}, {"quarrel", 0.3, 0.8}};
    r = boost_transcript("a  quarrel", {"Quarnel"}, f.context, words_but({}));
    EXPECT_EQ(r.text, "a  quarrel");
    EXPECT_TRUE(r.fixed.empty());
    EXPECT_EQ(r.kept, (std::vector<WordChange>{{"quarrel", "Quarnel", 1, 1}}));

    // A fix collapses the white space of the piece.
    f.context.words = {{"a", 0, 0.2}, {"tovic,", 0.3, 0.8}, {"b", 0.9, 1.0}};
    r = boost_transcript("a  tovic,\nb", {"Tovik"}, f.context, words_but({"tovic"}));
    EXPECT_EQ(r.text, "a Tovik, b");
    EXPECT_EQ(r.fixed, (std::vector<WordChange>{{"tovic,", "Tovik,", 1, 1}}));
}

class BoostPieceTest : public test::DataDirTest {
protected:
    std::shared_ptr<const BoostModel> load(const char* name) {
        auto model = load_ctc_model(kTiny / name, 1);
        EXPECT_TRUE(model) << model.error();
        auto boost = std::make_shared<BoostModel>();
        boost->encoder = build_token_encoder(model->vocab);
        boost->model = std::move(*model);
        return boost;
    }
    std::string log() { return fs::exists(data() / "tovik.log") ? read(data() / "tovik.log") : ""; }

    // "I talked to tovic today", 16 kHz, its tokens timed within 2.5 s of audio.
    PieceResult piece() const {
        PieceResult p;
        p.text = "I talked to tovic today";
        p.tokens = {" I", " talked", " to", " to", "vic", " today"};
        p.timestamps = std::vector<float>{0.2f, 0.5f, 1.0f, 1.3f, 1.5f, 1.9f};
        return p;
    }
    std::vector<float> audio() const {
        std::vector<float> s(16000 * 3);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.1f * std::sin(0.07f * static_cast<float>(i));
        return s;
    }
    const std::vector<std::string> vocabulary = {"Tovik", "Velmo", "Quarnel"};
};

TEST_F(BoostPieceTest, AcceptingModelFixesTheName) {
    const auto model = load("accept");
    const auto samples = audio();
    const std::string got = boost_piece("I talked to tovic today", piece(), samples, 16000, vocabulary, model.get(),
                                        words_but({"tovic"}));
    EXPECT_EQ(got, "I talked to Tovik today");
    EXPECT_THAT(log(), testing::ContainsRegex(
                           "  parakeet: boosting fixed 1 term\\(s\\) of 3 in [0-9]+ ms: \"tovic\" \u2192 \"Tovik\""));
}

TEST_F(BoostPieceTest, RejectingModelKeepsTheText) {
    const auto model = load("reject");
    const auto samples = audio();
    EXPECT_EQ(boost_piece("I talked to tovic today", piece(), samples, 16000, vocabulary, model.get(),
                          words_but({"tovic"})),
              "I talked to tovic today");
    EXPECT_THAT(log(), Not(HasSubstr("boosting fixed")));
}

TEST_F(BoostPieceTest, NothingToDoLogsNothing) {
    const auto model = load("accept");
    const auto samples = audio();
    const struct {
        std::vector<std::string> vocabulary;
        const BoostModel* model;
    } cases[] = {{{}, model.get()}, {{"Velmo"}, model.get()}, {vocabulary, nullptr}};
    for (const auto& c : cases) {
        EXPECT_EQ(boost_piece("I talked to tovic today", piece(), samples, 16000, c.vocabulary, c.model,
                              words_but({"tovic"})),
                  "I talked to tovic today");
    }
    // Candidates beyond the timed words: no window, no run.
    PieceResult untimed = piece();
    untimed.tokens.resize(3);
    EXPECT_EQ(boost_piece("I talked to tovic today", untimed, samples, 16000, vocabulary, model.get(),
                          words_but({"tovic"})),
              "I talked to tovic today");
    EXPECT_EQ(log(), "");
}

TEST_F(BoostPieceTest, AFailingRunIsLogged) {
    const auto model = load("rank2");
    const auto samples = audio();
    EXPECT_EQ(boost_piece("I talked to tovic today", piece(), samples, 16000, vocabulary, model.get(),
                          words_but({"tovic"})),
              "I talked to tovic today");
    EXPECT_THAT(log(), HasSubstr("  boosting failed (unexpected output rank 2)"));
}

TEST_F(BoostPieceTest, RecognitionRunsTheBoostWithTheSpellChecker) {
    auto recognizer = create_recognizer(fs::path(TOVIK_TEST_MODELS) / "fake-nemo-installed");
    if (!recognizer) {
        // The fake transducer's files under the recognizer's names.
        const fs::path fake = fs::path(TOVIK_TEST_MODELS) / "fake-nemo";
        const fs::path folder = dir_.path() / "nemo";
        fs::create_directories(folder);
        for (const char* part : {"encoder", "decoder", "joiner"}) {
            fs::copy_file(fake / (std::string(part) + ".onnx"), folder / (std::string(part) + ".int8.onnx"));
        }
        fs::copy_file(fake / "tokens.txt", folder / "tokens.txt");
        recognizer = create_recognizer(folder);
    }
    ASSERT_TRUE(recognizer) << recognizer.error();
    settings::modify_config([](settings::Config& c) {
        c.vocabulary = {"Hellx"};
        return true;
    });
    // The accepting model's rows with an encoder that spells these letters (the rows are uniform, so
    // only their number matters).
    auto boost = std::make_shared<BoostModel>();
    auto model = load_ctc_model(kTiny / "accept", 1);
    ASSERT_TRUE(model) << model.error();
    boost->model = std::move(*model);
    boost->encoder = build_token_encoder(
        {"<unk>", "\xE2\x96\x81", "H", "e", "l", "x", "h", "o", "w", "r", "d", "q", "<blk>"});
    set_boost_model(boost);
    const std::vector<float> samples(16000, 0.0f);
    // Every word is known: the only candidate is dropped before any audio check.
    EXPECT_EQ(decode_piece(**recognizer, samples, 16000), "hello world");
    EXPECT_EQ(fakes_.spell->calls(), (std::vector<std::string>{"hello"}));
    EXPECT_EQ(log(), "");
    // "hello" unknown to the spell checker: fixed.
    fakes_.spell->unknown_words = {"hello"};
    EXPECT_EQ(decode_piece(**recognizer, samples, 16000), "Hellx world");
    EXPECT_THAT(log(), HasSubstr("boosting fixed 1 term(s) of 1 in "));
}

}  // namespace
}  // namespace tovik::dictation
