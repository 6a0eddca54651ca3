// The local tidy-up model on llama.cpp's C API: one loaded model, one inference context and the token
// cache of sequence 0, with ChatML prompts, prefix reuse and greedy generation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct llama_model;
struct llama_context;

namespace tovik::tidy {

inline constexpr std::uint32_t kModelContextTokens = 8192;  // n_ctx
inline constexpr std::uint32_t kModelBatchTokens = 512;     // n_batch, and the prompt's chunk size
inline constexpr std::size_t kMaxPromptTokens = 8190;       // a prompt handed to the decoder: 1..8190 tokens
inline constexpr std::uint64_t kMaxPromptAndReplyTokens = 8191;

// "<|im_start|>system\n{system}<|im_end|>\n<|im_start|>user\n"
std::string model_system_prefix(std::string_view system);
// The system prefix, the user text and "<|im_end|>\n<|im_start|>assistant\n".
std::string model_full_prompt(std::string_view system, std::string_view user);

// Decoder threads for p processors (0 counts as 4): n_threads = p / 2 within 2..8, n_threads_batch = p
// within 2..16.
struct ModelThreads {
    std::int32_t n_threads = 2;
    std::int32_t n_threads_batch = 2;
};
ModelThreads model_threads(unsigned processors);

// "Decode Error 1: NoKvCacheSlot", "Decode Error -1: n_tokens == 0", "Decode Error {c}: unknown".
std::string decode_error_text(std::int32_t status);

// Initialises llama.cpp once per process and silences its log (keeping its last error line for
// llama_last_error). The outcome is kept for the life of the process. Any thread.
std::expected<void, std::string> init_llama_backend();
// The last error line llama.cpp or ggml logged in this process (trimmed), empty when none.
std::string llama_last_error();

// One loaded model. Not thread-safe: its owner thread alone calls it.
class LlamaSession {
public:
    // Loads the model file and creates the context (n_ctx 8192, n_batch 512, thread counts for
    // `processors`). Errors: "couldn't load the model ({loader error})", "couldn't start the model ({error})".
    static std::expected<std::unique_ptr<LlamaSession>, std::string> open(const std::filesystem::path& path,
                                                                          unsigned processors);
    ~LlamaSession();
    LlamaSession(const LlamaSession&) = delete;
    LlamaSession& operator=(const LlamaSession&) = delete;

    // While *stop is true, decoding ends early with "cancelled" (checked by llama.cpp between compute
    // steps and here between tokens). The flag must outlive the calls it covers; none clears it.
    void set_stop_flag(const std::atomic<bool>* stop);

    // Tokens of text, with no beginning-of-text token and special-token text read as special tokens.
    std::vector<std::int32_t> tokenize(std::string_view text) const;

    // Decodes tokens after the longest prefix they share with the cache (always re-decoding the last
    // token), and returns how many it decoded. Errors: "too long for the model", "Couldn't remove
    // partial sequence", a decode error text, "cancelled".
    std::expected<std::size_t, std::string> decode_prompt(const std::vector<std::int32_t>& tokens);

    // Puts the system prefix in the cache; returns the number of tokens decoded.
    std::expected<std::size_t, std::string> warm(std::string_view system);

    // The greedy reply to a system and a user message, at most max_tokens tokens, cut at the first
    // "<|im_end|>" and trimmed. Logs one timing line. Errors: "too long for the model", the decode
    // errors above.
    std::expected<std::string, std::string> generate(std::string_view system, std::string_view user,
                                                     std::uint64_t max_tokens);

    // Token ids whose keys and values the context holds for sequence 0, in position order.
    const std::vector<std::int32_t>& cache() const { return cache_; }

private:
    LlamaSession(llama_model* model, llama_context* context);
    bool stopped() const;

    llama_model* model_;
    llama_context* context_;
    std::vector<std::int32_t> cache_;
    const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace tovik::tidy
