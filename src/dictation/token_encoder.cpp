/*
 * Encodes text into the CTC model's token ids with merges worked out from the vocabulary alone.
 * Building turns each vocabulary piece into "left right" lines, and a line's position becomes the
 * merge's rank. Encoding splits a text into words and characters, joins the neighbours of lowest
 * rank until none can merge, then looks up the ids. Vocabulary order therefore decides both ids
 * and ranks, and must be the model's own.
 */
#include "dictation/token_encoder.h"

#include <unordered_set>

#include "core/text.h"
#include "dictation/boost_match.h"

namespace tovik::dictation {

namespace {

// Byte offsets of the character boundaries inside piece (not 0, not its end).
std::vector<std::size_t> inner_boundaries(std::string_view piece) {
    // Cuts fall between characters, not bytes, so a multi-byte character such as the word mark is
    // never split.
    std::vector<std::size_t> out;
    core::for_each_char(piece, [&](char32_t, std::size_t at) {
        if (at > 0) out.push_back(at);
    });
    return out;
}

bool is_special(std::string_view piece) { return piece.size() >= 2 && piece.front() == '<' && piece.back() == '>'; }

}  // namespace

std::string derive_merge_lines(const std::vector<std::string>& vocab) {
    // The views point into vocab, which must stay unchanged while the set is in use.
    std::unordered_set<std::string_view> known;
    for (const std::string& piece : vocab) {
        if (!piece.empty() && !is_special(piece)) known.insert(piece);
    }
    std::string out;
    for (const std::string& piece : vocab) {
        if (piece.empty() || is_special(piece)) continue;
        const std::vector<std::size_t> cuts = inner_boundaries(piece);
        // Backwards, for the longest left part first: "abc" gives "ab c" before "a bc" when all
        // those pieces are known.
        for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
            const std::string_view left = std::string_view(piece).substr(0, *cut);
            const std::string_view right = std::string_view(piece).substr(*cut);
            if (!known.contains(left) || !known.contains(right)) continue;
            out.append(left).append(" ").append(right).append("\r\n");
        }
    }
    return out;
}

void parse_merge_lines(std::string_view text, TokenEncoder& encoder) {
    std::uint32_t rank = static_cast<std::uint32_t>(encoder.merges.size());
    for (std::string_view line : core::text_lines(text)) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        // emplace keeps the first rank of a repeated pair, though the repeat still uses up a
        // number.
        encoder.merges.emplace(std::pair{std::string(line.substr(0, space)), std::string(line.substr(space + 1))},
                               rank++);
    }
}

TokenEncoder build_token_encoder(const std::vector<std::string>& model_tokens) {
    TokenEncoder encoder;
    parse_merge_lines(derive_merge_lines(model_tokens), encoder);
    for (std::uint32_t id = 0; id < model_tokens.size(); ++id) encoder.tokens[model_tokens[id]] = id;
    return encoder;
}

std::optional<std::uint32_t> merge_rank(const TokenEncoder& encoder, const std::vector<std::string>& pieces,
                                        std::size_t i) {
    // Written as i + 1 because size() - 1 would wrap around for an empty list.
    if (i + 1 >= pieces.size()) return std::nullopt;
    const auto found = encoder.merges.find({pieces[i], pieces[i + 1]});
    if (found == encoder.merges.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> encode_pieces(const TokenEncoder& encoder, std::string_view text, bool mark_first) {
    std::vector<std::string> out;
    const std::vector<std::string_view> words = split_words(text);
    for (std::size_t w = 0; w < words.size(); ++w) {
        std::vector<std::string> pieces;
        // The mark starts as a piece of its own and joins the first letter only if a merge allows
        // it.
        if (w > 0 || mark_first) pieces.emplace_back(kWordMark);
        core::for_each_char(words[w], [&](char32_t cp, std::size_t) {
            std::string one;
            core::append_utf8(one, cp);
            pieces.push_back(std::move(one));
        });
        while (pieces.size() >= 2) {
            std::optional<std::uint32_t> best;
            std::size_t at = 0;
            for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
                const auto rank = merge_rank(encoder, pieces, i);
                // Strictly lower, so the leftmost of equal ranks wins. With (b, c) at rank 0 and
                // (a, b) at 1, "abc" becomes "a", "bc".
                if (rank && (!best || *rank < *best)) {
                    best = rank;
                    at = i;
                }
            }
            if (!best) break;
            // Append first, then erase the right neighbour. Each round removes one piece, so the
            // loop ends.
            pieces[at] += pieces[at + 1];
            pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        }
        for (std::string& piece : pieces) out.push_back(std::move(piece));
    }
    return out;
}

std::vector<std::uint32_t> encode_tokens(const TokenEncoder& encoder, std::string_view text, bool mark_first) {
    std::vector<std::uint32_t> ids;
    for (const std::string& piece : encode_pieces(encoder, text, mark_first)) {
        const auto found = encoder.tokens.find(piece);
        ids.push_back(found == encoder.tokens.end() ? 0 : found->second);
    }
    return ids;
}

}  // namespace tovik::dictation
