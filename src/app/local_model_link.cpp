#include "app/local_model_link.h"

#include "dictation/download.h"
#include "settings/apply.h"
#include "settings/store.h"
#include "tidy/prompt.h"
#include "tidy/styles.h"

namespace tovik::app {

namespace {

// The model file comes through the resumable, verified download of large files.
class ModelDownload final : public tidy::LocalModelNeeds {
public:
    std::expected<void, std::string> download_model(const tidy::LocalModelFile& file,
                                                    const std::filesystem::path& part,
                                                    const std::function<void(std::uint64_t)>& progress) override {
        return dictation::download_file({.url = file.url, .sha256 = file.sha256, .size = file.size}, part, progress);
    }
};

}  // namespace

std::shared_ptr<tidy::LocalModelNeeds> model_download() { return std::make_shared<ModelDownload>(); }

tidy::LocalModel& process_local_model() {
    static const std::shared_ptr<tidy::LocalModel> model = [] {
        auto made = std::shared_ptr<tidy::LocalModel>(
            new tidy::LocalModel(tidy::pinned_local_model_file(), model_download()),
            [](tidy::LocalModel*) {});  // lives as long as the process: its thread is never joined
        tidy::install_local_tidy_engine(made);
        return made;
    }();
    return *model;
}

void prime_local_model(const output::ForegroundApp& foreground) {
    const settings::Config config = settings::current_config();
    if (!settings::local_model_feature_on(config)) return;
    tidy::LocalModel& model = process_local_model();
    if (model.state().kind != tidy::LocalModelState::Kind::Ready) return;
    const tidy::Style style = tidy::choose_style(foreground.exe, foreground.title, config.appOverrides);
    model.prime(tidy::build_style_rules(config, foreground.name, style));
}

}  // namespace tovik::app
