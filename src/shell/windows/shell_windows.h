// The Windows shell's own choices, beyond the shell's interface (shell/shell.h).
#pragma once

#include "shell/windows/web_view.h"

namespace tovik::shell {

// How the shell's windows get their web view; before the shell is made. The program leaves the
// default, WebView2 (webview2_maker); the tests under Wine, where no WebView2 runtime runs, give a fake.
void use_web_view_maker(WebViewMaker maker);

// The window classes' names: every shell window, and the shell's message window.
inline constexpr wchar_t kWindowClass[] = L"TovikWindow";
inline constexpr wchar_t kMessageWindowClass[] = L"TovikShell";

}  // namespace tovik::shell
