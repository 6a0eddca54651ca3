// The process's local tidy-up model, linked to the rest of the program: its file comes through the
// resumable download, its state goes to the main window, and tidy-up and the talk key reach it.
#pragma once

#include "app/app.h"
#include "tidy/local_model.h"

namespace tovik::app {

// The one engine of the process, created on first use with the pinned model file. Never destroyed (its
// thread is never joined). Any thread.
tidy::LocalModel& process_local_model();

// The model file's download: the resumable, verified download of large files.
std::shared_ptr<tidy::LocalModelNeeds> model_download();

// Installs start_local_model, local_model_channel_exists, unload_local_model and warm_local_model on the
// handle, and the engine as tidy-up's local model.
void install_local_model_hooks(App& app);

// The system prompt the tidy-up of a zib in the application in front will use, put in the model's
// cache when the model is ready. The talk key's thread.
void prime_local_model(const tidy::ForegroundApp& foreground);

}  // namespace tovik::app
