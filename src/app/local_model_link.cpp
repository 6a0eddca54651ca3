/*
 * Creates the process's local tidy-up model on first use, and primes it with the style rules for
 * the application in front.
 */
#include "app/local_model_link.h"

#include "settings/apply.h"
#include "settings/store.h"
#include "tidy/prompt.h"
#include "tidy/styles.h"

namespace tovik::app {

tidy::LocalModel& process_local_model() {
    // The initializer runs once even when threads arrive together; the others wait until the
    // engine is also installed.
    static const std::shared_ptr<tidy::LocalModel> model = [] {
        auto made = std::shared_ptr<tidy::LocalModel>(
            new tidy::LocalModel(tidy::pinned_local_model_file(), tidy::download_local_model),
            [](tidy::LocalModel*) {});  // lives as long as the process: its thread is never joined
        tidy::install_local_tidy_engine(made);
        return made;
    }();
    return *model;
}

void prime_local_model(const output::ForegroundApp& foreground) {
    const settings::Config config = settings::current_config();
    // Tested before process_local_model(), so with the feature off this call doesn't create the
    // engine.
    if (!settings::local_model_feature_on(config)) return;
    tidy::LocalModel& model = process_local_model();
    if (model.state().kind != tidy::LocalModelState::Kind::Ready) return;
    const tidy::Style style = tidy::choose_style(foreground.exe, foreground.title, config.appOverrides);
    model.prime(tidy::build_style_rules(config, foreground.name, style));
}

}  // namespace tovik::app
