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

// Rows in which only frames [30, 40) favour the term "a" (unmarked) over the heard word "h" ("▁h").
TEST(BoostCheck, ScoresTheSpansFramesInTheWindow) {
    std::vector<std::string> vocab = {"<unk>", "\xE2\x96\x81", "\xE2\x96\x81h", "h", "a", "<blk>"};
    const std::uint32_t a = 4, h = 2;
    std::vector<std::vector<float>> rows(80, std::vector<float>(vocab.size(), -100.0f));
    for (std::size_t f = 0; f < rows.size(); ++f) {
        const bool term_frame = f >= 30 && f < 40;
        rows[f][a] = term_frame ? 0.0f : -20.0f;
        rows[f][h] = term_frame ? -20.0f : 0.0f;
    }
    const struct {
        double window_start, start, end;
        bool accept;
    } cases[] = {
        // Frames count from the window's start: the word at 2.6–3.0 s of the window.
        {2.0, 4.6, 5.0, true},
        {2.0, 2.6, 3.0, false},  // at 0.6–1.0 s of the window: frames 1 to 18
        {0.0, 2.6, 3.0, true},
        // Half a second on each side, both ends counted.
        {0.0, 1.4, 1.85, false},  // last frame 29
        {0.0, 1.4, 1.95, true},   // last frame 30
        {0.0, 3.7, 4.0, false},   // first frame 40
        {0.0, 3.65, 4.0, true},   // first frame 39
    };
    for (const auto& c : cases) {
        Fixture f = constant_rows(vocab, rows[0], 0, {{"h", c.start, c.end}});
        f.rows = rows;
        f.context.rows = &f.rows;
        f.context.window_start = c.window_start;
        EXPECT_EQ(acoustic_check(f.context, {"a", 0, 1, 0.8f}, "h"), c.accept)
            << c.window_start << " " << c.start << "–" << c.end;
    }
}

TEST(BoostTranscript, RanksOverlapsAndAddsTheSetAsideChanges) {
    // Every candidate passes on rows where all tokens are equally likely; the word test knows every
    // word but those listed.
    const std::vector<std::string> vocab = {"<unk>", "<blk>"};
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> vocabulary;
        std::set<std::string> unknown;
        std::vector<BoostCandidate> candidates;  // what the matcher proposes, for the record
        std::string want_text;
        std::vector<WordChange> want_fixed;
        std::vector<WordChange> want_kept;
    } cases[] = {
        {"same bucket: fewer words first", "kalamun presbytorix", {"Kalamunpresbytorik", "Presbytoriq"},
         {"kalamun", "presbytorix"},
         {{"Kalamunpresbytorik", 0, 2, 17.0f / 18}, {"Presbytoriq", 1, 1, 10.0f / 11}},  // buckets 18, 18
         "kalamun Presbytoriq",
         {{"presbytorix", "Presbytoriq", 1, 1}},
         {}},
        {"higher bucket first", "kalamundix presbytorix", {"Kalamundixpresbytorik", "Prezbytoriq"},
         {"kalamundix", "presbytorix"},
         {{"Kalamundixpresbytorik", 0, 2, 20.0f / 21}, {"Prezbytoriq", 1, 1, 9.0f / 11}},  // buckets 19, 16
         "Kalamundixpresbytorik",
         {{"kalamundix presbytorix", "Kalamundixpresbytorik", 0, 2}},
         {}},
        {"same bucket and length: higher score first", "kalamun presbytorix", {"Presbytoriq", "Presbytorixa"},
         {"kalamun", "presbytorix"},
         {{"Presbytoriq", 1, 1, 10.0f / 11}, {"Presbytorixa", 1, 1, 11.0f / 12}},  // buckets 18, 18
         "kalamun Presbytorixa",
         {{"presbytorix", "Presbytorixa", 1, 1}},
         {}},
        // "marlo" is a real word: Marla may not overwrite it, Marlowe (longer) may; the set-aside
        // change at the fixed word is not reported as kept, the one elsewhere is.
        {"set-aside changes join kept", "marlo quarrel", {"Marlowe", "Marla", "Quarnel"}, {},
         {{"Marlowe", 0, 1, 5.0f / 7}},
         "Marlowe quarrel",
         {{"marlo", "Marlowe", 0, 1}},
         {{"quarrel", "Quarnel", 1, 1}}},
        // The two-word term keeps the real word "marlo" and fixes "tovic"; Marla's set-aside change
        // is the same kept change and is reported once.
        {"a kept change once", "marlo tovic", {"Marla Tovik", "Marla"}, {"tovic"},
         {{"Marla Tovik", 0, 2, 9.0f / 11}},
         "marlo Tovik",
         {{"tovic", "Tovik", 1, 1}},
         {{"marlo", "Marla", 0, 1}}},
    };
    for (const auto& c : cases) {
        std::vector<TimedWord> timed;
        const std::vector<std::string_view> words = split_words(c.text);
        for (std::size_t i = 0; i < words.size(); ++i) timed.push_back({std::string(words[i]), i * 3.0, i * 3.0 + 2.5});
        Fixture f = constant_rows(vocab, {0.f, 0.f}, 200, timed);
        f.context.rows = &f.rows;
        const WordTest test = words_but(c.unknown);
        const auto candidates = find_boost_candidates(c.text, c.vocabulary, test);
        ASSERT_EQ(candidates.size(), c.candidates.size()) << c.name;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            EXPECT_EQ(candidates[i].term, c.candidates[i].term) << c.name;
            EXPECT_EQ(candidates[i].start, c.candidates[i].start) << c.name;
            EXPECT_EQ(candidates[i].count, c.candidates[i].count) << c.name;
            EXPECT_NEAR(candidates[i].score, c.candidates[i].score, 1e-6) << c.name;
        }
        EXPECT_EQ(filter_boost_candidates(candidates, f.context, words).size(), candidates.size()) << c.name;
        const BoostResult r = boost_transcript(c.text, c.vocabulary, f.context, test);
        EXPECT_EQ(r.text, c.want_text) << c.name;
        EXPECT_EQ(r.fixed, c.want_fixed) << c.name;
        EXPECT_EQ(r.kept, c.want_kept) << c.name;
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

TEST_F(BoostPieceTest, KeptChangesAreLoggedBeforeTheFixes) {
    const auto model = load("accept");
    PieceResult p = piece();
    p.text = "I talked to tovic about the quarrel";
    p.tokens.insert(p.tokens.end() - 1, {" about", " the", " quar"});
    p.tokens.back() = "rel";
    p.timestamps = std::vector<float>{0.2f, 0.5f, 1.0f, 1.3f, 1.5f, 1.9f, 2.2f, 2.4f, 2.6f};
    const auto samples = audio();
    // "quarrel" is a real word: Quarnel is not written over it, and the line says so.
    EXPECT_EQ(boost_piece(p.text, p, samples, 16000, vocabulary, model.get(), words_but({"tovic"})),
              "I talked to Tovik about the quarrel");
    const std::string text = log();
    const auto kept = text.find("  parakeet: kept \"quarrel\" (boosting wanted \"Quarnel\")\n");
    const auto fixed = text.find("  parakeet: boosting fixed 1 term(s) of 3 in ");
    ASSERT_NE(kept, std::string::npos) << text;
    ASSERT_NE(fixed, std::string::npos) << text;
    EXPECT_LT(kept, fixed);
}

TEST_F(BoostPieceTest, PiecesAtOtherRatesAreCutAndResampled) {
    // The stand-in reads loudness: "Tovik" fits where the audio is loud, "tovic" where it is quiet.
    // The piece's "tovic" is heard at 3.5–3.78 s of 6 s of silence with one burst of noise; the boost
    // takes the name only when the burst lies under the word.
    const auto model = load("energy");
    PieceResult p;
    p.text = "I talked to tovic today";
    p.tokens = {" I", " talked", " to", " to", "vic", " today"};
    p.timestamps = std::vector<float>{0.3f, 0.8f, 1.5f, 3.5f, 3.7f, 4.6f};
    const struct {
        double from, to;
        const char* want;
    } bursts[] = {
        {3.4, 4.0, "I talked to Tovik today"},
        {2.1, 2.6, "I talked to tovic today"},  // inside the cut window, before the word's span
        {4.6, 5.1, "I talked to tovic today"},  // after it
        // Before the cut window (from 2.0 s): the window is silent, the stand-in's rows even, the name
        // goes in; a window cut from too early would hear the burst and keep "tovic".
        {0.8, 1.1, "I talked to Tovik today"},
    };
    for (std::uint32_t rate : {16000u, 44100u, 48000u}) {
        for (const auto& b : bursts) {
            std::vector<float> samples(static_cast<std::size_t>(6 * rate), 0.0f);
            std::uint32_t seed = 12345;
            for (auto i = static_cast<std::size_t>(b.from * rate); i < static_cast<std::size_t>(b.to * rate); ++i) {
                seed = seed * 1664525u + 1013904223u;
                samples[i] = 0.3f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            }
            EXPECT_EQ(boost_piece(p.text, p, samples, rate, {"Tovik"}, model.get(), words_but({"tovic"})), b.want)
                << rate << " Hz, burst at " << b.from << " s";
        }
    }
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
