/*
 * Builds the set of Windows backends that the rest of the program reaches through the platform
 * interfaces. Each member of the Platform gets one concrete class from the windows_desktop
 * namespace, held by a shared pointer, so code that holds a Platform needs none of the Win32
 * headers included here.
 */
#include <memory>

#include "platform/platform.h"
#include "platform/windows/audio_wasapi.h"
#include "platform/windows/autostart_run_key.h"
#include "platform/windows/clipboard_win32.h"
#include "platform/windows/credentials_wincred.h"
#include "platform/windows/focus_uia.h"
#include "platform/windows/folders_known.h"
#include "platform/windows/foreground_win32.h"
#include "platform/windows/input_win32.h"
#include "platform/windows/keyboard_win32.h"
#include "platform/windows/launcher_shell.h"
#include "platform/windows/session_win32.h"
#include "platform/windows/spell_win32.h"

namespace tovik::platform {

// Every call makes twelve new objects, so two Platforms made here share no backend. A member added
// to Platform needs its line here too, or it keeps its default value on Windows.
Platform make_windows_platform() {
    Platform p;
    p.folders = std::make_shared<windows_desktop::KnownFolders>();
    p.launcher = std::make_shared<windows_desktop::ShellLauncher>();
    p.autostart = std::make_shared<windows_desktop::RunKeyAutostart>();
    p.audio = std::make_shared<windows_desktop::WasapiAudio>();
    p.foreground = std::make_shared<windows_desktop::Win32Foreground>();
    p.focus = std::make_shared<windows_desktop::UiaFocusReader>();
    p.clipboard = std::make_shared<windows_desktop::Win32Clipboard>();
    p.input = std::make_shared<windows_desktop::SendInputInput>();
    p.keyboard = std::make_shared<windows_desktop::HookKeyboard>();
    p.credentials = std::make_shared<windows_desktop::WinCredCredentials>();
    p.session = std::make_shared<windows_desktop::Win32Session>();
    p.spell = std::make_shared<windows_desktop::Win32Spell>();
    return p;
}

}  // namespace tovik::platform
