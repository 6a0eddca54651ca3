// A window's web view as the Windows shell sees it: WebView2 in the program (web_view2.cpp), a fake in
// the tests that run under Wine, where no WebView2 runtime runs. Main thread only.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"

namespace tovik::shell {

// What a web view tells its window. Each runs on the main thread.
struct WebViewEvents {
    // The page posted a message; `source` is the address of the document that posted it, in our own
    // scheme for our pages (tovik-app://localhost/...).
    std::function<void(const std::string& source, const std::string& text)> on_message;
    // A new document replaces the page.
    std::function<void()> on_new_document;
    // The answer for one of our addresses; none: not found.
    std::function<std::optional<ServedAsset>(std::string_view uri)> on_request;
    // The page tried to go to an address outside our origin: refused; this is told.
    std::function<void(const std::string& uri)> on_outside_link;
};

struct WebViewOptions {
    HWND parent = nullptr;  // the window the view fills
    bool transparent = false;
    // Scripts run at every new document before the page's own, in this order.
    std::vector<std::string> document_scripts;
    // Where the web view keeps its profile.
    std::filesystem::path data_folder;
};

class WebView {
public:
    virtual ~WebView() = default;
    // Loads an address of our origin (app_uri).
    virtual void navigate(const std::string& uri) = 0;
    // Sends a text message to the page (it reaches the page's host script).
    virtual void post_message(const std::string& text) = 0;
    // Follows the parent's client area and visibility.
    virtual void fit(const RECT& bounds) = 0;
    virtual void set_visible(bool visible) = 0;
};

using WebViewMaker =
    std::function<std::expected<std::unique_ptr<WebView>, std::string>(const WebViewOptions&, WebViewEvents)>;

// WebView2 through WebView2Loader.dll beside the program. The view is ready some time after it is made;
// what is asked of it before then is done once it is.
WebViewMaker webview2_maker();

// The installed WebView2 runtime's version; an error text naming what is missing (the loader beside the
// program, or the runtime itself).
std::expected<std::string, std::string> webview2_runtime_version();

// The text a user reads when the runtime is missing: what is missing and where to get it.
std::string missing_runtime_text(std::string_view reason);

}  // namespace tovik::shell
