// tovik-fake-account-server: the loopback account server of the unit tests as a process, for page tests.
// Prints "listening on http://127.0.0.1:PORT/" once it accepts connections; every mailed code is
// 123456. Ends on SIGINT or SIGTERM, and when its parent process ends.
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>

#include "support/fake_account_server.h"

int main() {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's thread starts, so it inherits the mask
    tovik::test::FakeAccountServer server;
    std::printf("listening on %s/\n", server.base().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
