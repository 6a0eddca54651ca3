// Open at login: whether Tovik is registered to start when the user logs in.
#pragma once

#include <atomic>

namespace tovik::app {

// The open-at-login facility's last answer to "registered?", written at start-up and after each
// change; false until the first check. Read without a lock.
extern std::atomic<bool> login_registered;

}  // namespace tovik::app
