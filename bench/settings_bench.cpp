// Writing the settings with large maps: config.json's pretty text and the compact record that status
// hands to the page, per number of corrections (items = map entries). Both must grow linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.h"
#include "settings/config.h"

namespace {

using namespace tovik;

settings::Config with_corrections(std::int64_t n) {
    settings::Config config = settings::default_config();
    for (std::int64_t i = 0; i < n; ++i)
        config.corrections["mistake " + std::to_string(i)] = "fix " + std::to_string(i);
    return config;
}

void BM_WriteConfigPretty(benchmark::State& state) {
    const auto config = with_corrections(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(settings::write_config_pretty(config));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteConfigPretty)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StatusConfigRecord(benchmark::State& state) {
    const auto config = with_corrections(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(core::json_compact(settings::config_to_ordered_json(config)));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StatusConfigRecord)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadConfig(benchmark::State& state) {
    const std::string text = settings::write_config_pretty(with_corrections(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(settings::read_config_json(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadConfig)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
