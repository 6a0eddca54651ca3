// The account's needs of the running program, served by the application handle: the main window, the
// browser, and the settings sync that a sign-in starts.
#pragma once

#include <memory>

#include "account/sign_in.h"
#include "app/app.h"

namespace tovik::app {

// An AccountNeeds (sign-in and the account commands) that keeps `app` alive as long as it lives. Cheap;
// any thread.
std::shared_ptr<account::AccountNeeds> make_account_needs(const AppHandle& app);

}  // namespace tovik::app
