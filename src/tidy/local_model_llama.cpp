/*
 * Wraps llama.cpp for one conversation format: it builds the prompt text, opens model and context,
 * and writes replies token by token. A session remembers in cache_ which tokens its context holds,
 * and a new prompt decodes just the part after the prefix they share; warming with a system prompt
 * therefore shortens the next generate. A stop flag is read between batches and tokens and,
 * through a callback, during a decode. init_llama_backend has to run before the first open, and
 * its log hook collects the error texts that open reports.
 */
#include "tidy/local_model_llama.h"

#include <llama.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/log.h"
#include "core/files.h"
#include "core/text.h"

namespace tovik::tidy {

namespace {

constexpr std::string_view kEndOfTurn = "<|im_end|>";

// llama.cpp's log, silenced: only the first error line since the last clear is kept, because the
// loader reports why it failed there and nowhere else.
struct ErrorLog {
    std::mutex lock;
    std::string first;      // the first complete error line since clear
    std::string current;    // the error line being pieced together
    bool in_error = false;  // the last piece was part of an error line
};

ErrorLog& error_log() {
    static ErrorLog log;
    return log;
}

// Joins a line that arrives in pieces: an ERROR piece starts it, CONT pieces extend it and a line
// break completes it. ERROR "load: bad " followed by CONT "file\n" is kept as "load: bad file". A
// piece of another level ends the line, and what was gathered is not kept.
void on_llama_log(ggml_log_level level, const char* text, void*) {
    if (!text) return;
    ErrorLog& log = error_log();
    std::lock_guard guard(log.lock);
    if (level == GGML_LOG_LEVEL_ERROR) {
        log.current.clear();
        log.in_error = true;
    } else if (level != GGML_LOG_LEVEL_CONT) {
        log.in_error = false;
    }
    if (!log.in_error) return;
    log.current += text;
    if (log.current.ends_with('\n')) {
        if (log.first.empty()) log.first = std::string(core::trim(log.current));
        log.current.clear();
        log.in_error = false;
    }
}

void clear_llama_errors() {
    ErrorLog& log = error_log();
    std::lock_guard guard(log.lock);
    log.first.clear();
    log.current.clear();
    log.in_error = false;
}

// The loader's reason without the function names it puts in front ("llama_model_load: error loading
// model: ..."): the text after the last "error loading model: ", else the whole line.
std::string loader_error() {
    std::string line = llama_last_error();
    constexpr std::string_view marker = "error loading model: ";
    // The last marker counts, so a line that repeats it is cut down to the innermost reason:
    // "error loading model: error loading model: bad file" gives "bad file".
    if (const auto at = line.rfind(marker); at != std::string::npos) line.erase(0, at + marker.size());
    return line.empty() ? std::string("unknown error") : line;
}

// data is the address of the session's stop_ pointer, not of a flag, so set_stop_flag takes effect
// without registering the callback again. A null pointer means no abort.
bool abort_requested(void* data) {
    const auto* session_stop = static_cast<const std::atomic<bool>* const*>(data);
    return *session_stop && (*session_stop)->load(std::memory_order_relaxed);
}

long long ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Greedy sampling takes the likeliest token, with no random choice. The chain owns the sampler
// added to it, so freeing the chain frees both.
struct Sampler {
    llama_sampler* chain;
    Sampler() : chain(llama_sampler_chain_init(llama_sampler_chain_default_params())) {
        llama_sampler_chain_add(chain, llama_sampler_init_greedy());
    }
    ~Sampler() { llama_sampler_free(chain); }
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;
};

struct Batch {
    llama_batch batch;
    explicit Batch(std::int32_t capacity) : batch(llama_batch_init(capacity, 0, 1)) {}
    ~Batch() { llama_batch_free(batch); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Doesn't check the capacity: callers set n_tokens back to 0 before filling the batch and add
    // no more tokens than it was made for. All tokens go to sequence 0, the one decode_prompt
    // trims.
    void add(llama_token token, llama_pos pos, bool logits) {
        const std::int32_t i = batch.n_tokens++;
        batch.token[i] = token;
        batch.pos[i] = pos;
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = 0;
        batch.logits[i] = logits ? 1 : 0;
    }
};

}  // namespace

// Ends just after the user turn opens, which makes it an exact text prefix of model_full_prompt
// for the same system text. That is what lets a warmed cache match; should the tokens differ at
// the join, decode_prompt simply keeps fewer.
std::string model_system_prefix(std::string_view system) {
    std::string out = "<|im_start|>system\n";
    out += system;
    out += "<|im_end|>\n<|im_start|>user\n";
    return out;
}

std::string model_full_prompt(std::string_view system, std::string_view user) {
    std::string out = model_system_prefix(system);
    out += user;
    out += "<|im_end|>\n<|im_start|>assistant\n";
    return out;
}

// Half the processors within 2 to 8, then all of them within 2 to 16: 12 give 6 and 12, 32 give 8
// and 16, 1 gives 2 and 2. An unknown count of 0 is taken as 4 and gives 2 and 4.
ModelThreads model_threads(unsigned processors) {
    const std::int32_t p = processors == 0 ? 4 : static_cast<std::int32_t>(std::min(processors, 1024u));
    return {std::clamp(p / 2, 2, 8), std::clamp(p, 2, 16)};
}

std::string decode_error_text(std::int32_t status) {
    if (status == 1) return "Decode Error 1: NoKvCacheSlot";
    if (status == -1) return "Decode Error -1: n_tokens == 0";
    return "Decode Error " + std::to_string(status) + ": unknown";
}

std::expected<void, std::string> init_llama_backend() {
    // A static local, so the set-up runs once even with several threads calling, and later calls
    // get the same outcome, a failure included. The log hook goes in first to receive messages
    // from the initialisation as well.
    static const std::expected<void, std::string> outcome = []() -> std::expected<void, std::string> {
        llama_log_set(on_llama_log, nullptr);
        llama_backend_init();
        if (ggml_backend_dev_count() == 0) return std::unexpected(std::string("no compute device for the model"));
        return {};
    }();
    return outcome;
}

std::string llama_last_error() {
    ErrorLog& log = error_log();
    std::lock_guard guard(log.lock);
    return log.first;
}

std::expected<std::unique_ptr<LlamaSession>, std::string> LlamaSession::open(const std::filesystem::path& path,
                                                                             unsigned processors) {
    clear_llama_errors();
    llama_model* model = llama_model_load_from_file(core::utf8_of_path(path).c_str(), llama_model_default_params());
    if (!model) return std::unexpected("couldn't load the model (" + loader_error() + ")");

    const ModelThreads threads = model_threads(processors);
    llama_context_params params = llama_context_default_params();
    params.n_ctx = kModelContextTokens;
    params.n_batch = kModelBatchTokens;
    params.n_threads = threads.n_threads;
    params.n_threads_batch = threads.n_threads_batch;
    // Cleared again so that an error reported below comes from creating the context, not from
    // loading the model.
    clear_llama_errors();
    llama_context* context = llama_init_from_model(model, params);
    if (!context) {
        // No session owns the model yet, so it has to be freed by hand on this path.
        llama_model_free(model);
        const std::string error = llama_last_error();
        return std::unexpected("couldn't start the model (" + (error.empty() ? std::string("unknown error") : error) +
                               ")");
    }
    std::unique_ptr<LlamaSession> session(new LlamaSession(model, context));
    // The callback keeps the address of stop_, which stays valid when the unique_ptr is moved, as
    // the session itself stays where it is on the heap.
    llama_set_abort_callback(context, abort_requested, &session->stop_);
    return session;
}

LlamaSession::LlamaSession(llama_model* model, llama_context* context) : model_(model), context_(context) {}

LlamaSession::~LlamaSession() {
    // The context uses the model, so it goes first.
    llama_free(context_);
    llama_model_free(model_);
}

// The flag is not owned; the caller keeps it alive until it sets another one or null.
void LlamaSession::set_stop_flag(const std::atomic<bool>* stop) { stop_ = stop; }

bool LlamaSession::stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

std::vector<std::int32_t> LlamaSession::tokenize(std::string_view text) const {
    const llama_vocab* vocab = llama_model_get_vocab(model_);
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX - 1));
    std::vector<llama_token> tokens(static_cast<std::size_t>(length) + 2);
    // The last two arguments add no start token and turn markers such as <|im_end|> into single
    // tokens, since the prompt text already carries its markers. A negative result is the needed
    // size negated: -40 means 40 tokens, and the second call gets a buffer of that size.
    std::int32_t n = llama_tokenize(vocab, text.data(), length, tokens.data(), static_cast<std::int32_t>(tokens.size()),
                                    false, true);
    if (n < 0) {
        tokens.resize(static_cast<std::size_t>(-n));
        n = llama_tokenize(vocab, text.data(), length, tokens.data(), static_cast<std::int32_t>(tokens.size()), false,
                           true);
    }
    tokens.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return tokens;
}

// Returns how many tokens had to be decoded. With 500 cached tokens and a prompt of 620 that
// shares the first 480, keep is 480, the other 20 are dropped, positions 480 to 619 are decoded
// and the result is 140.
std::expected<std::size_t, std::string> LlamaSession::decode_prompt(const std::vector<std::int32_t>& tokens) {
    const std::size_t n = tokens.size();
    if (n == 0 || n > kMaxPromptTokens) return std::unexpected(std::string("too long for the model"));

    std::size_t common = 0;
    while (common < cache_.size() && common < n && cache_[common] == tokens[common]) ++common;
    // At least the last token is decoded again, even if the whole prompt is cached, because
    // sampling needs its logits: 300 matching tokens give keep 299.
    const std::size_t keep = std::min(common, n - 1);

    if (!llama_memory_seq_rm(llama_get_memory(context_), 0, static_cast<llama_pos>(keep), -1))
        return std::unexpected(std::string("Couldn't remove partial sequence"));
    cache_.resize(keep);

    Batch batch(static_cast<std::int32_t>(kModelBatchTokens));
    for (std::size_t start = keep; start < n; start += kModelBatchTokens) {
        if (stopped()) return std::unexpected(std::string("cancelled"));
        const std::size_t end = std::min(n, start + kModelBatchTokens);
        batch.batch.n_tokens = 0;
        for (std::size_t i = start; i < end; ++i) batch.add(tokens[i], static_cast<llama_pos>(i), i == n - 1);
        const std::int32_t status = llama_decode(context_, batch.batch);
        if (status == 2 && stopped()) return std::unexpected(std::string("cancelled"));
        if (status != 0) return std::unexpected(decode_error_text(status));
        // cache_ grows after the batch has succeeded. Whatever a cancelled or failed decode left
        // in the context lies beyond it and is removed by the next call, which clears everything
        // from keep onwards.
        cache_.insert(cache_.end(), tokens.begin() + static_cast<std::ptrdiff_t>(start),
                      tokens.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return n - keep;
}

std::expected<std::size_t, std::string> LlamaSession::warm(std::string_view system) {
    return decode_prompt(tokenize(model_system_prefix(system)));
}

std::expected<std::string, std::string> LlamaSession::generate(std::string_view system, std::string_view user,
                                                               std::uint64_t max_tokens) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<std::int32_t> prompt = tokenize(model_full_prompt(system, user));
    const std::size_t n = prompt.size();
    // max_tokens is tested alone first, because a huge value would wrap the sum round to a small
    // number and pass.
    if (max_tokens > kMaxPromptAndReplyTokens || n + max_tokens > kMaxPromptAndReplyTokens)
        return std::unexpected(std::string("too long for the model"));

    const auto decoded = decode_prompt(prompt);
    if (!decoded) return std::unexpected(decoded.error());
    const auto t1 = std::chrono::steady_clock::now();

    const llama_vocab* vocab = llama_model_get_vocab(model_);
    Sampler sampler;
    Batch one(1);
    std::string bytes;
    std::uint64_t written = 0;
    std::vector<char> piece(256);
    while (written < max_tokens) {
        if (stopped()) return std::unexpected(std::string("cancelled"));
        // Index -1 reads the newest logits: those of the prompt's last token at first, then those
        // of the token just written.
        const llama_token token = llama_sampler_sample(sampler.chain, context_, -1);
        if (llama_vocab_is_eog(vocab, token)) break;
        std::int32_t length =
            llama_token_to_piece(vocab, token, piece.data(), static_cast<std::int32_t>(piece.size()), 0, false);
        // As with tokenize, a negative length is the needed size; the larger buffer is kept for
        // later tokens.
        if (length < 0) {
            piece.resize(static_cast<std::size_t>(-length));
            length =
                llama_token_to_piece(vocab, token, piece.data(), static_cast<std::int32_t>(piece.size()), 0, false);
        }
        if (length > 0) bytes.append(piece.data(), static_cast<std::size_t>(length));
        ++written;

        one.batch.n_tokens = 0;
        // cache_ holds all tokens so far, so its size is the next free position: after a prompt of
        // 620 tokens the first reply token goes to 620. Reply tokens stay cached until the next
        // prompt differs from them.
        one.add(token, static_cast<llama_pos>(cache_.size()), true);
        const std::int32_t status = llama_decode(context_, one.batch);
        if (status == 2 && stopped()) return std::unexpected(std::string("cancelled"));
        if (status != 0) return std::unexpected(decode_error_text(status));
        cache_.push_back(token);
    }
    core::log_line("local model: read " + std::to_string(*decoded) + " of " + std::to_string(n) + " tokens in " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count()) +
                   " ms, wrote " + std::to_string(written) + " tokens in " + std::to_string(ms_since(t1)) + " ms");

    // Converted as a whole, because the bytes of one character can be spread over several tokens.
    std::string text = core::from_chars(core::to_chars(bytes));
    // Covers an end marker that was written out as ordinary text instead of ending the loop:
    // "Done.<|im_end|>more" becomes "Done."
    if (const auto end = text.find(kEndOfTurn); end != std::string::npos) text.resize(end);
    return std::string(core::trim(text));
}

}  // namespace tovik::tidy
