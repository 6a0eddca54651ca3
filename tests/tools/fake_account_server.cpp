// tovik-fake-account-server: the loopback account server of the unit tests as a process, for page tests.
// Prints "listening on http://127.0.0.1:PORT/" once it accepts connections; every mailed code is
// 123456. Ends on SIGINT or SIGTERM, and when its parent process ends.
#include "support/fake_account_server.h"
#include "tools/serve_until_signal.h"

int main() { return tovik::test::serve_until_signal<tovik::test::FakeAccountServer>(); }
