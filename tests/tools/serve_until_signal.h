// The main of a loopback stand-in run as a process for the page tests: starts the server, prints
// "listening on {base}/" once it accepts connections, and ends on SIGINT or SIGTERM or when the parent
// process ends.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>

namespace tovik::test {

template <typename Server>
int serve_until_signal() {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's thread starts, so it inherits the mask
    Server server;
    std::printf("listening on %s/\n", server.base().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}

}  // namespace tovik::test
