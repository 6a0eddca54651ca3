// Entry of the program: the console trials first, then the desktop shell.
#include <cstdio>
#include <string>
#include <vector>

#include "app/trials.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    tovik::platform::install(tovik::platform::make_linux_platform());
    if (const auto code = tovik::app::run_trial(args)) return *code;
    std::fputs("the desktop shell is not built in this configuration\n", stderr);
    return 1;
}
