// The local tidy-up model's prefix reuse on the tiny test model: one tidy-up of a dictated sentence with
// the style prompt not in the token cache (cold) and with it put there by a warm-up at key-down (warm).
// Their ratio is what the warm-up saves; the tiny model's absolute times say nothing of the real one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "settings/config.h"
#include "tidy/local_model_llama.h"
#include "tidy/prompt.h"
#include "tidy/styles.h"

namespace {

using namespace tovik;

constexpr std::uint64_t kReplyTokens = 24;
const std::string kUser = "<transcript>um so this is a test period new line it works</transcript>";

std::unique_ptr<tidy::LlamaSession>& session() {
    static std::unique_ptr<tidy::LlamaSession> opened = [] {
        // The model's log lines go to a data folder of the benchmark's own.
        static const std::filesystem::path data =
            std::filesystem::temp_directory_path() / ("tovik-bench-" + std::to_string(::getpid()));
        ::setenv("TOVIK_DATA_DIR", data.c_str(), 1);
        std::unique_ptr<tidy::LlamaSession> s;
        if (std::filesystem::exists(TOVIK_TINY_QWEN_MODEL) && tidy::init_llama_backend()) {
            if (auto made = tidy::LlamaSession::open(TOVIK_TINY_QWEN_MODEL, 0)) s = std::move(*made);
        }
        return s;
    }();
    return opened;
}

const std::string& system_prompt() {
    const settings::Config config = settings::default_config();
    static const std::string text =
        tidy::build_style_rules(config, "notepad", tidy::choose_style("notepad.exe", "", config.appOverrides));
    return text;
}

void run(benchmark::State& state, bool warm) {
    auto& model = session();
    if (!model) {
        state.SkipWithError("no tiny model (run setup.sh)");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Cold: another system prompt in the cache shares only "<|im_start|>system\n" with this one.
        (void)model->warm(warm ? system_prompt() : std::string("another application's rules"));
        state.ResumeTiming();
        auto reply = model->generate(system_prompt(), kUser, kReplyTokens);
        benchmark::DoNotOptimize(reply);
    }
    state.counters["prompt_tokens"] =
        static_cast<double>(model->tokenize(tidy::model_full_prompt(system_prompt(), kUser)).size());
}

void BM_LocalTidyCold(benchmark::State& state) { run(state, false); }
void BM_LocalTidyWarm(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_LocalTidyCold)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LocalTidyWarm)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
