/*
 * Drives the callbacks of a ModelInstall in order on the calling thread and turns each
 * std::expected into a stage; `enter` and `load` must hold callables, and `download` too unless
 * `present` is set.
 */
#include "core/model_install.h"

namespace tovik::core {

bool download_then_load(const ModelInstall& install) {
    if (!install.present) {
        auto fetched =
            install.download([&](double progress) { install.enter(ModelStage::Downloading, progress, std::string()); });
        if (!fetched) {
            install.enter(ModelStage::Failed, 0.0, fetched.error());
            return false;
        }
    }
    install.enter(ModelStage::Loading, 0.0, std::string());
    if (auto loaded = install.load(); !loaded) {
        install.enter(ModelStage::Failed, 0.0, loaded.error());
        return false;
    }
    install.enter(ModelStage::Ready, 0.0, std::string());
    return true;
}

}  // namespace tovik::core
