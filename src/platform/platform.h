// The set of platform facilities the program runs on: the real desktop backend or scripted fakes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/autostart.h"
#include "platform/credentials.h"
#include "platform/folders.h"
#include "platform/keyboard.h"
#include "platform/launcher.h"
#include "platform/session.h"
#include "platform/spell.h"
// Text output and the application in front.
#include "platform/clipboard.h"
#include "platform/focus.h"
#include "platform/foreground.h"
#include "platform/input.h"

namespace tovik::platform {

struct Platform {
    std::shared_ptr<Folders> folders;
    std::shared_ptr<Launcher> launcher;
    std::shared_ptr<Autostart> autostart;
    std::shared_ptr<Audio> audio;
    // Text output and the application in front.
    std::shared_ptr<Foreground> foreground;
    std::shared_ptr<FocusReader> focus;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Input> input;
    std::shared_ptr<Keyboard> keyboard;
    std::shared_ptr<Credentials> credentials;
    // The user's session: idle time, locked, busy.
    std::shared_ptr<Session> session;
    // Spell checking (the vocabulary boost's known-word test).
    std::shared_ptr<Spell> spell;
};

// The installed platform. Install one at start-up (main, tests) before any subsystem uses it. A platform,
// once installed, doesn't change: install puts a whole new one in its place, and a reference current()
// gave out stays good, so a thread that reads it while another installs sees the one or the other. Any
// thread; current() is one atomic load.
const Platform& current();
void install(Platform platform);

// The Win32 desktop backend (src/platform/windows), in the Windows build.
Platform make_windows_platform();
// The Linux desktop backend (src/platform/linux).
Platform make_linux_platform();
// The Linux desktop backend of a process that shows GTK windows: GTK's accessibility bridge shares the
// process's AT-SPI connection, so the focus is read by a helper process, `focus_helper` (an argv whose
// program runs run_linux_focus_helper()).
// A helper already forked and sleeping (`helper_pid` > 0, the socket's end `helper_fd`) serves first.
Platform make_linux_gui_platform(std::vector<std::string> focus_helper, int helper_pid = -1, int helper_fd = -1);
// The focus helper's main: answers focus questions on standard input through AT-SPI (and, beside them,
// names the accessibility bus on the display: X11Session::share_accessibility_bus); 0 at the end of
// the input.
int run_linux_focus_helper();
// For the program's pre-initialiser, only system calls: forks the focus helper, asleep until the program
// first needs it (linux_desktop::fork_sleeping_helper). Answers the child's id and this end of its socket
// in the program; 0 (and -1) in the helper, which returns once woken to go on to run_linux_focus_helper;
// -1 when no helper was forked.
int fork_linux_focus_helper(int* fd);

}  // namespace tovik::platform
