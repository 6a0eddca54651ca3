// The worker pool for blocking work and named threads.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace tovik::core {

// Runs the job on the process-wide worker pool (created on first use, a few threads named "worker").
// Jobs must not throw; an exception that escapes one is caught and logged.
void run_on_worker(std::function<void()> job);

// Starts a thread whose name (pthread_setname_np, at most 15 bytes) is `name`.
std::thread start_named_thread(std::string name, std::function<void()> body);

}  // namespace tovik::core
