// The process's local tidy-up model, linked to the rest of the program.
#pragma once

#include <memory>

#include "output/focus_inspection.h"
#include "tidy/local_model.h"

namespace tovik::app {

// The one engine of the process, created on first use with the pinned model file and installed as
// tidy-up's local model. Never destroyed (its thread is never joined). Any thread.
tidy::LocalModel& process_local_model();

// Puts the system prompt that the tidy-up of a zib in this application will use in the model's cache,
// when the local model is switched on and ready (otherwise nothing). The talk key's thread.
void prime_local_model(const output::ForegroundApp& foreground);

}  // namespace tovik::app
