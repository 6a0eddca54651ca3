/*
 * Runs the dictation steps from the console and reports texts and timings on stdout, with model
 * progress and file errors on stderr. run_trial picks the trial from the flags: one goes from a
 * wave file through recognition to tidied text, the other tidies a given text twice with the local
 * model. Both choose the style from the application name and the current settings, as
 * tidy_transcript needs it, and hand back an exit code.
 */
#include "app/trials.h"

#include "app/wiring.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

#include "app/app.h"
#include "app/local_model_link.h"
#include "core/files.h"
#include "dictation/asr.h"
#include "dictation/speech_model.h"
#include "dictation/wave_file.h"
#include "settings/store.h"
#include "tidy/styles.h"
#include "tidy/tidy.h"

namespace tovik::app {

namespace {

constexpr const char* kDefaultQwenText = "um so this is a test period new line it works";
constexpr const char* kDefaultApp = "notepad.exe";

// The argument after the first occurrence of flag; none when the flag is missing or last.
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The next argument is taken whatever it is: in "--qwen --app x" the value of "--qwen" is
        // "--app", while "--app" still gives "x".
        if (args[i] == flag) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
    }
    return std::nullopt;
}

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
    for (const auto& arg : args) {
        if (arg == flag) return true;
    }
    return false;
}

// The application name without every trailing ".exe" (case-sensitive).
std::string display_name(std::string name) {
    while (name.ends_with(".exe")) name.resize(name.size() - 4);
    // "a.exe.exe" becomes "a", and ".exe" alone becomes an empty name.
    return name;
}

// Fractions are cut off, not rounded: 1999 microseconds give 1.
long long whole_ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The model is prepared first but its state is tested only after the file is read, so an
// unreadable path is reported as such even when no model is ready.
int transcribe_trial(const std::string& path, const std::string& app_name, const std::string& title) {
    dictation::ensure_speech_model([](const dictation::SpeechModelStatus& status) {
        std::cerr << "model: " << dictation::speech_model_status_debug(status) << std::endl;
    });

    // Starts out as an error, so that an empty path takes the same exit as a file that can't be
    // read.
    std::expected<dictation::WaveFile, std::string> wave = std::unexpected(std::string("no path"));
    if (!path.empty()) wave = dictation::read_wave_file(core::path_of_utf8(path));
    if (!wave) {
        std::cerr << "can't read " << path << "\n";
        return 1;
    }
    // Without a recognizer the trial can't do its job: that is a failure, not an empty result.
    if (dictation::speech_model_status().kind != dictation::SpeechModelStatus::Kind::Ready) return 1;

    const auto started = std::chrono::steady_clock::now();
    // A recognizer that returns nothing gives empty text here; the trial still tidies it, prints
    // it and ends with 0.
    const std::string text = dictation::transcribe(wave->samples, wave->rate).value_or("");
    const auto speech_time = std::chrono::steady_clock::now() - started;

    const settings::Config config = settings::current_config();
    const tidy::Style style = tidy::choose_style(app_name, title, config.appOverrides);
    const std::string name = display_name(app_name);
    const tidy::TidyResult tidied = tidy::tidy_transcript(text, config, name, style);
    // Measured from the same start as speech_time, so it includes the recognition; the difference
    // between the two is the settings, the style choice and the tidying.
    const auto total_time = std::chrono::steady_clock::now() - started;

    std::cout << "raw:    " << text << "\ntidied: " << tidied.text << "\n(" << whole_ms(speech_time) << " ms speech, "
              << whole_ms(total_time) << " ms total, " << tidied.label.value_or("rules") << ", " << style.name << " in "
              << name << ")\n"
              << std::flush;
    return 0;
}

// Tidies the text twice with the local model ("cold", then "warm" with its prompt in the token cache),
// timing both; exit code 1 when the model does not become ready.
int local_model_trial(const std::string& text, const std::string& app_name) {
    tidy::LocalModel& model = process_local_model();
    const tidy::LocalModelState state = model.wait_ready([](const tidy::LocalModelState& changed) {
        if (changed.kind == tidy::LocalModelState::Kind::Downloading) return;
        std::cerr << "qwen: " << tidy::local_model_state_debug(changed) << std::endl;
    });
    if (state.kind != tidy::LocalModelState::Kind::Ready) return 1;

    settings::Config config = settings::current_config();
    // These changes turn the local model on for the trial whatever the user has chosen. They touch
    // only this copy of the settings.
    config.useLLM = true;
    config.betaFeatures = true;
    std::erase(config.betaOff, std::string("localModel"));
    const tidy::Style style = tidy::choose_style(app_name, "", config.appOverrides);
    const std::string name = display_name(app_name);
    for (const char* label : {"cold", "warm"}) {
        const auto started = std::chrono::steady_clock::now();
        const tidy::TidyResult tidied = tidy::tidy_transcript(text, config, name, style);
        // The clock is read before the text is printed, so console output doesn't count. A result
        // without a label shows as "rules".
        std::cout << label << ": " << whole_ms(std::chrono::steady_clock::now() - started) << " ms by "
                  << tidied.label.value_or("rules") << "\n"
                  << tidied.text << "\n"
                  << std::flush;
    }
    model.unload();
    // The exit code is returned only after this wait, so the unloading asked for above is not cut
    // short by the program's end.
    model.wait_idle();
    return 0;
}

}  // namespace

std::optional<int> run_trial(const std::vector<std::string>& args) {
    const std::string app_name = flag_value(args, "--app").value_or(kDefaultApp);
    // Tested before "--transcribe", so it wins when both are given. The flag's presence selects
    // the trial, and a missing value only brings in the default text.
    if (has_flag(args, "--qwen")) {
        return local_model_trial(flag_value(args, "--qwen").value_or(kDefaultQwenText), app_name);
    }
    if (has_flag(args, "--transcribe")) {
        return transcribe_trial(flag_value(args, "--transcribe").value_or(""), app_name,
                                flag_value(args, "--title").value_or(""));
    }
    return std::nullopt;
}

}  // namespace tovik::app
