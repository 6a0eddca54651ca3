// The account's needs of the running program, served by the application handle: the main window, the
// browser, and the settings sync that a sign-in starts and a sign-out empties.
#pragma once

#include <memory>

#include "account/sign_in.h"
#include "account/sync_pass.h"
#include "app/app.h"

namespace tovik::app {

// An AccountNeeds (sign-in and the account commands) that keeps `app` alive as long as it lives. Cheap;
// any thread.
std::shared_ptr<account::AccountNeeds> make_account_needs(const AppHandle& app);

// A SyncNeeds (the settings sync) that keeps `app` alive as long as it lives. Cheap; any thread.
std::shared_ptr<account::SyncNeeds> make_sync_needs(const AppHandle& app);

}  // namespace tovik::app
