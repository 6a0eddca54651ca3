// The CTC token encoder: the merge list derived from a vocabulary, merge parsing and encoding.
#include "dictation/token_encoder.h"

#include <gtest/gtest.h>

namespace tovik::dictation {
namespace {

// "▁" + s
std::string m(std::string_view s) { return std::string(kWordMark) + std::string(s); }

// A vocabulary in the model's order: merged pieces by rank, then single characters, then the blank.
std::vector<std::string> fixture_vocab() {
    // A token's id is its index here, so "<unk>" has to stay first: id 0 is what unknown pieces
    // get.
    std::vector<std::string> v = {"<unk>",
                                  // pieces whose splits are the merge list's first lines
                                  m("t"), m("th"), m("a"), "in", "re", m("the"), m("w"), m("s"), m("o"), "er", "ou",
                                  "at", "nd", "it",
                                  // pieces in between
                                  "th", "he", "ow", "ower", m("p"), m("R"), "al", m("e"), "st", m("st"), "an", "and",
                                  "stand", "ar", m("to"), m("T"),
                                  // pieces whose splits are the list's last lines
                                  m("power"), m("Re"), "alth", m("ev"), m("stand"), m("war"), "ts"};
    // The digits are left out on purpose: the "42" cases below need characters that are not in the
    // vocabulary.
    for (const char* c : {"t", "h", "a", "i", "n", "r", "e", "w", "s", "o", "u", "d", "p", "R", "l", "v", "T", "k"}) {
        v.emplace_back(c);
    }
    v.emplace_back(kWordMark);
    v.emplace_back("<blk>");
    return v;
}

// Splits text in which each line, the last one included, ends in "\r\n".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find("\r\n", from);
        out.push_back(text.substr(from, end - from));
        from = end + 2;
    }
    return out;
}

// A piece gives one line for each split whose two halves are both in the vocabulary. "▁th" gives
// "▁t h" and then "▁ th", the longer left half first, while "▁the" has no "▁ the" line because
// "the" alone is not a piece.
TEST(TokenEncoder, DerivedMergeListStartsAndEndsAsTheModelsDoes) {
    const auto got = lines(derive_merge_lines(fixture_vocab()));
    const std::vector<std::string> first = {m(" t"), m("t h"), m(" th"), m(" a"), "i n", "r e", m("th e"), m("t he"),
                                            m(" w"), m(" s"),  m(" o"),  "e r",   "o u", "a t", "n d",     "i t"};
    const std::vector<std::string> last = {m("p ower"), m("R e"),    "al th",   m("e v"),
                                           m("st and"), m(" stand"), m("w ar"), "t s"};
    // Keeps the iterators below in range; their 16 and 8 are the sizes of these two lists.
    ASSERT_GE(got.size(), first.size() + last.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 16), first);
    EXPECT_EQ(std::vector<std::string>(got.end() - 8, got.end()), last);
    for (const auto& line : got) EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 1) << line;
}

TEST(TokenEncoder, ParseSkipsLinesWithoutASpace) {
    TokenEncoder e;
    // Both line endings are accepted. Skipped lines use up no rank, so "c d" gets 1, and only the
    // first space splits, which leaves "y z" as one half.
    parse_merge_lines("a b\r\nnospace\nc d\n\nx y z\r\n", e);
    ASSERT_EQ(e.merges.size(), 3u);
    EXPECT_EQ(e.merges.at({"a", "b"}), 0u);
    EXPECT_EQ(e.merges.at({"c", "d"}), 1u);
    EXPECT_EQ(e.merges.at({"x", "y z"}), 2u);
    // Rank 1 is found with 0 as the last argument but not with 1, so that argument acts as a limit
    // the rank has to pass.
    EXPECT_EQ(merge_rank(e, {"c", "d"}, 0), 1u);
    EXPECT_EQ(merge_rank(e, {"c", "d"}, 1), std::nullopt);
}

// The flag puts the word mark on the first word only; a word after a space gets it anyway. In
// "stand at" the second word starts as "▁", "a", "t". The merge "▁ a" has rank 3 and "a t" has
// rank 13, so the lower rank joins first and the result is "▁a", "t" and not "▁", "at".
TEST(TokenEncoder, Encodes) {
    const auto vocab = fixture_vocab();
    const TokenEncoder e = build_token_encoder(vocab);
    const struct {
        const char* text;
        bool mark;
        std::vector<std::string> pieces;
    } cases[] = {
        {"the", true, {m("the")}},
        {"the", false, {"th", "e"}},
        {"Tovik", true, {m("T"), "o", "v", "i", "k"}},
        {"tovik", true, {m("to"), "v", "i", "k"}},
        {"stand at", false, {"stand", m("a"), "t"}},
        {"", true, {}},
        {" \t ", true, {}},
        {"k", false, {"k"}},
        {"42", false, {"4", "2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_pieces(e, c.text, c.mark), c.pieces) << c.text;

    // Gives the first index of a piece, which equals the encoder's id only because the fixture
    // repeats no piece. The piece has to be in the vocabulary.
    const auto id = [&](const std::string& piece) {
        return static_cast<std::uint32_t>(std::find(vocab.begin(), vocab.end(), piece) - vocab.begin());
    };
    EXPECT_EQ(encode_tokens(e, "the", true), (std::vector<std::uint32_t>{id(m("the"))}));
    EXPECT_EQ(encode_tokens(e, "the", false), (std::vector<std::uint32_t>{id("th"), id("e")}));
    // Pieces that are not tokens are id 0.
    EXPECT_EQ(encode_tokens(e, "42", false), (std::vector<std::uint32_t>{0, 0}));
}

TEST(TokenEncoder, LaterRepeatOfATokenWins) {
    const TokenEncoder e = build_token_encoder({"<unk>", "a", "b", "a", "<blk>"});
    // "a" stands at 1 and at 3, and the later index replaces the earlier one.
    EXPECT_EQ(e.tokens.at("a"), 3u);
}

}  // namespace
}  // namespace tovik::dictation
