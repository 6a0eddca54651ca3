// The user-visible words that differ by platform (where the default mic, the startup apps and the
// privacy switches are, what the program runs on), from one table, per build.
#pragma once

#include <string_view>

#include "core/json.h"

namespace tovik::platform {

struct PlatformWords {
    bool windows = false;                 // the build runs on Windows
    std::string_view default_mic;         // the mic list's entry for the system's default input
    std::string_view default_mic_phrase;  // the same inside a sentence: "Now using {}."
    std::string_view requirement;         // Help's line under the version
    std::string_view startup_on;          // open at login on, and where the user changes it
    std::string_view startup_off;         // open at login off
    std::string_view reduce_motion;       // what the reduced-motion setting follows
    std::string_view mic_blocked;         // the chip and card title when the system blocks the mic
    std::string_view mic_blocked_fix;     // what to do about it
    std::string_view mic_privacy;         // the setup check's line when the system blocks the mic
    std::string_view silence_from;        // Help's "Can't hear you": who gave the program silence
    std::string_view silence_fix;         // its end: where the mic may be switched off
    std::string_view data_place;          // Profile's line on where the data folder is
    std::string_view show_folder;         // the button that opens the data folder in the file manager
    std::string_view paste_blocker;       // who refuses a paste into a program with higher rights (the log)
    std::string_view this_pc;             // the user's machine inside a sentence: "Stays on {}."
    std::string_view your_pc;             // the same, as the user's: "Never leaves {}."
    std::string_view your_pcs;            // the user's machines: "Log in to sync {}."
};

// The table's row for this build: platform/words_linux.cpp, or platform/windows/words_windows.cpp in the
// Windows build. Any thread.
const PlatformWords& platform_words();

// The row as the pages read it: {"defaultMic": ..., "requirement": ..., ...}.
core::OrderedJson platform_words_json(const PlatformWords& words);

}  // namespace tovik::platform
