// Tovik's entry on Windows: the console trials ("--transcribe", "--qwen"). The page shell needs the
// system web view's SDK, which this build can't have: without a trial the program says so and ends with 1.
// tovik.exe is a GUI program (its manifest, version information and icon are its resources); what it
// prints goes to the handles it was given, else to the console of the program that started it.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/trials.h"
#include "core/tasks.h"
#include "platform/platform.h"

namespace {

// The command line's arguments as UTF-8, without the program's name.
std::vector<std::string> utf8_args() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    LocalFree(wide);
    return args;
}

// Whether the standard handle is one a program can write to (a file, a pipe, a console).
bool usable(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// A GUI program gets no console: standard output and error that its starter didn't redirect go to the
// console of the program that started it (a command prompt), when there is one.
void attach_parent_console() {
    const bool out = usable(STD_OUTPUT_HANDLE);
    const bool err = usable(STD_ERROR_HANDLE);
    if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!out) (void)std::freopen("CONOUT$", "w", stdout);
    if (!err) (void)std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

int main() {
    using namespace tovik;
    attach_parent_console();
    platform::install(platform::make_windows_platform());
    // A trial ends the process itself: the threads it used are never torn down.
    if (const auto code = app::run_trial(utf8_args())) core::end_process(*code);
    std::fputs("The Windows window shell is not built: only --transcribe and --qwen run here.\n", stderr);
    return 1;
}
