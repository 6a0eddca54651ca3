// The one state machine of a model that is downloaded when its files are missing, then loaded (the
// speech model, the local tidy-up model): Downloading as the bytes come, Loading, then Ready or Failed.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace tovik::core {

enum class ModelStage { Downloading, Loading, Ready, Failed };

// Reports a stage: the download's fraction done (0..1) while Downloading, the reason when Failed.
using ModelStageListener = std::function<void(ModelStage stage, double progress, const std::string& message)>;
// Reports the download's fraction done (0..1).
using ModelDownloadProgress = std::function<void(double progress)>;

struct ModelInstall {
    bool present = false;  // the files are there: no download
    // Fetches the files, telling how far it is (it tells the first Downloading itself, when the download
    // starts). Its error is the Failed state's message.
    std::function<std::expected<void, std::string>(const ModelDownloadProgress& progress)> download;
    // Loads the model from its files (it may tell `enter` more stages, as a fetch again of files that
    // would not load). Its error is the Failed state's message.
    std::function<std::expected<void, std::string>()> load;
    ModelStageListener enter;
};

// Downloads the model unless present (Downloading as the download tells; Failed with its error, and no
// load), then Loading, the load, and Ready or Failed with the load's error. Whether the model is Ready.
bool download_then_load(const ModelInstall& install);

}  // namespace tovik::core
