// tovik-fake-google-server: the loopback Google of the unit tests as a process, for page tests. Prints
// "listening on http://127.0.0.1:PORT/" once it accepts connections; GET /__fake/requests lists what it
// was sent. Ends on SIGINT or SIGTERM, and when its parent process ends.
#include "support/fake_google_server.h"
#include "tools/serve_until_signal.h"

int main() { return tovik::test::serve_until_signal<tovik::test::FakeGoogleServer>(); }
