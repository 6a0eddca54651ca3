// The running program as the account sees it: events to the main window, the browser, the settings sync.
#pragma once

#include <memory>

#include "account/sign_in.h"
#include "app/app.h"

namespace tovik::app {

// An AccountNeeds served by the application handle. Any thread.
std::shared_ptr<account::AccountNeeds> account_needs(const AppHandle& app);

// Hands sign-in links to the account: installs handle_sign_in_link on the handle. Once, at start-up.
void wire_account(const AppHandle& app);

}  // namespace tovik::app
