/*
 * Answers the command-line options that need nothing but a printed text. console_answer gives the
 * help or version text when one of those options is present, and no value otherwise, which leaves
 * the arguments to the caller.
 */
#include "app/console_options.h"

#include <algorithm>
#include <string_view>

namespace tovik::app {

namespace {

constexpr std::string_view kHelp =
    "Usage: tovik [--background] [tovik://link]\n"
    "       tovik --transcribe FILE.wav [--app NAME] [--title TITLE]\n"
    "       tovik --qwen [TEXT] [--app NAME]\n"
    "       tovik --help | --version\n"
    "\n"
    "Push-to-talk dictation: hold the talk key (Right Alt), speak and let go; Tovik pastes the tidied\n"
    "text at the text cursor of the application in front. It runs in the system tray.\n"
    "\n"
    "  --background         start hidden, as at login\n"
    "  --transcribe FILE    recognise a WAV file, print the raw and the tidied text, and exit\n"
    "  --qwen [TEXT]        tidy TEXT with the local tidy-up model, print the results, and exit\n"
    "  --app NAME           with a trial: tidy as for this program (default notepad.exe)\n"
    "  --title TITLE        with --transcribe: that program's window title\n"
    "  --help               print this summary and exit\n"
    "  --version            print the version and exit\n"
    "\n"
    "Data folder: $TOVIK_DATA_DIR, else ~/.local/share/Tovik. See tovik(1).\n";

// Compares whole arguments at any position, so "--help=all" does not match, while "--title --help"
// does.
bool has(const std::vector<std::string>& args, std::string_view option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

}  // namespace

std::optional<std::string> console_answer(const std::vector<std::string>& args) {
    // Help is tested first and wins when both options are given.
    if (has(args, "--help") || has(args, "-h")) return std::string(kHelp);
    // Adjacent literals are joined at compile time, so TOVIK_VERSION must be defined as a quoted
    // string.
    if (has(args, "--version")) return "Tovik " TOVIK_VERSION "\n";
    return std::nullopt;
}

}  // namespace tovik::app
