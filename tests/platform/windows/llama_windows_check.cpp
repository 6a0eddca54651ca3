// llama.cpp cross-built for Windows, run under Wine by wine_llama_e2e.sh: loads a GGUF model and writes
// the greedy continuation of a prompt.
//   llama_windows_check MODEL PROMPT TOKENS   prints "vocab <n>" and "text <continuation>" (JSON-escaped)
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "llama.h"

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Swallows the library's log messages, which would otherwise go to stderr.
void quiet_log(ggml_log_level, const char*, void*) {}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n" alone
    if (argc != 4) {
        say("usage: llama_windows_check MODEL PROMPT TOKENS");
        return 2;
    }
    const std::string prompt = argv[2];
    const int tokens = std::atoi(argv[3]);
    llama_log_set(quiet_log, nullptr);
    llama_backend_init();
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    llama_model* model = llama_model_load_from_file(argv[1], mp);
    if (!model) return say("FAIL can't load the model"), 1;
    const llama_vocab* vocab = llama_model_get_vocab(model);
    say("vocab " + std::to_string(llama_vocab_n_tokens(vocab)));
    llama_context_params cp = llama_context_default_params();
    // The context holds the prompt and the continuation together; once it is full, llama_decode
    // returns non-zero and the run ends with "FAIL decode".
    cp.n_ctx = 512;
    cp.n_batch = 512;
    cp.n_threads = 1;
    cp.n_threads_batch = 1;
    llama_context* ctx = llama_init_from_model(model, cp);
    if (!ctx) return say("FAIL no context"), 1;

    // One token for each byte plus eight spare for special tokens; llama_tokenize returns a
    // negative number when the buffer is too small.
    std::vector<llama_token> input(prompt.size() + 8);
    int n = llama_tokenize(vocab, prompt.c_str(), static_cast<int32_t>(prompt.size()), input.data(),
                           static_cast<int32_t>(input.size()), true, true);
    if (n < 0) return say("FAIL can't tokenize"), 1;
    input.resize(static_cast<std::size_t>(n));
    llama_sampler* sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(sampler, llama_sampler_init_greedy());

    std::string text;
    llama_batch batch = llama_batch_get_one(input.data(), static_cast<int32_t>(input.size()));
    // Lives outside the loop because the batch only points at it and is read by the next
    // llama_decode.
    llama_token next = 0;
    for (int i = 0; i < tokens; ++i) {
        // The first pass decodes the whole prompt, later ones a single token. With TOKENS 3 the
        // third sampled token is added to the text but never decoded.
        if (llama_decode(ctx, batch) != 0) return say("FAIL decode"), 1;
        next = llama_sampler_sample(sampler, ctx, -1);
        if (llama_vocab_is_eog(vocab, next)) break;
        char piece[256];
        int len = llama_token_to_piece(vocab, next, piece, sizeof piece, 0, false);
        if (len > 0) text.append(piece, static_cast<std::size_t>(len));
        batch = llama_batch_get_one(&next, 1);
    }
    // The continuation can stop in the middle of a UTF-8 character, and the default error handler
    // would throw on that.
    say("text " + nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // The context uses the model, so it is freed before it.
    llama_sampler_free(sampler);
    llama_free(ctx);
    llama_model_free(model);
    llama_backend_free();
    return 0;
}
