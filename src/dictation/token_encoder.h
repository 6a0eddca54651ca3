// The CTC model's token encoder: a text as the model's word-piece ids, by byte-pair merges in rank order.
// Built once per loaded CTC model and never changed, so any thread may encode without a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovik::dictation {

// The word-start mark of the model's pieces, U+2581.
inline constexpr std::string_view kWordMark = "\xE2\x96\x81";

struct PairHash {
    std::size_t operator()(const std::pair<std::string, std::string>& p) const {
        return std::hash<std::string>()(p.first) * 31 + std::hash<std::string>()(p.second);
    }
};

struct TokenEncoder {
    std::unordered_map<std::pair<std::string, std::string>, std::uint32_t, PairHash> merges;  // pair → rank
    std::unordered_map<std::string, std::uint32_t> tokens;                                    // piece → id
};

// The merge list of a vocabulary, one "left right" line per merge, lines ending in CR LF: for each
// piece in id order, every split into two non-empty pieces that are both in the vocabulary, the
// longest left part first. Special entries ("<...>") and single characters give no lines.
std::string derive_merge_lines(const std::vector<std::string>& vocab);

// Adds each line's (left, right) at its first space with the next rank; a trailing CR is dropped and
// lines without a space are skipped (taking no rank).
void parse_merge_lines(std::string_view text, TokenEncoder& encoder);

// The merges derived from model_tokens, and every token with its id (a later repeat wins).
TokenEncoder build_token_encoder(const std::vector<std::string>& model_tokens);

// The rank of the pair (pieces[i], pieces[i + 1]), when it is a merge.
std::optional<std::uint32_t> merge_rank(const TokenEncoder& encoder, const std::vector<std::string>& pieces,
                                        std::size_t i);

// The text's words as token ids; mark_first: whether the first word gets the word-start mark (every later
// word does). A piece that is not a token is id 0.
std::vector<std::uint32_t> encode_tokens(const TokenEncoder& encoder, std::string_view text, bool mark_first);

// The pieces encode_tokens would map to ids (for tests and logs).
std::vector<std::string> encode_pieces(const TokenEncoder& encoder, std::string_view text, bool mark_first);

}  // namespace tovik::dictation
