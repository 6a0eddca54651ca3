#include "app/open_at_login.h"

namespace tovik::app {

std::atomic<bool> login_registered{false};

}  // namespace tovik::app
