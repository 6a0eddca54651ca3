// The web view on WebView2: the loader beside the program is loaded at run time (its static library is
// MSVC's alone), and our pages are served from the asset table under a virtual host of our own
// (kWebView2Origin), answered by WebResourceRequested with each page's policy, never from the network.
#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>
#include <webview2_iids.h>

#include <atomic>
#include <type_traits>
#include <utility>

#include "platform/windows/win32_util.h"
#include "shell/bridge.h"
#include "shell/windows/web_view.h"

namespace tovik::shell {

namespace {

using platform::windows_desktop::ComRef;
using platform::windows_desktop::utf8_of;
using platform::windows_desktop::wide_of;

// Our pages' origin inside WebView2, which knows no scheme of ours without its newer options object:
// tovik-app://localhost/<path> is https://tovik-app.localhost/<path> there, and back.
constexpr std::string_view kWebView2Origin = "https://tovik-app.localhost";

std::string to_webview2_uri(std::string_view uri) {
    if (!is_app_uri(uri)) return std::string(uri);
    return std::string(kWebView2Origin) + std::string(uri.substr(kAppOrigin.size()));
}

std::string from_webview2_uri(std::string_view uri) {
    const std::string prefix = std::string(kWebView2Origin) + "/";
    if (uri.substr(0, prefix.size()) != prefix) return std::string(uri);
    // The cut is at the origin's 27 characters, not the prefix's 28, so the path keeps its slash.
    return std::string(kAppOrigin) + std::string(uri.substr(kWebView2Origin.size()));
}

// A text WebView2 handed over (CoTaskMemAlloc'd) as UTF-8; freed here.
std::string take_text(LPWSTR text) {
    // Getters that fail leave their pointer null, and that reads as an empty text here.
    if (!text) return {};
    std::string utf8 = utf8_of(text);
    CoTaskMemFree(text);
    return utf8;
}

// A COM object of one interface whose Invoke runs a function: the completion and event handlers.
template <typename Interface, typename... Args>
class Handler final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> run) : run_(std::move(run)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // Only the two interfaces this object really has are answered; a caller that gets the
        // pointer also gets a reference it must release.
        if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(Interface))) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is taken from the decrement itself and kept in a local, because refs_ is gone
        // once the object deletes itself.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return run_(args...); }

private:
    std::function<HRESULT(Args...)> run_;
    // Starts at one, the reference of whoever made the handler; a ComRef takes that one over, so
    // nobody calls AddRef after new.
    std::atomic<ULONG> refs_{1};
};

// Makes a handler; the caller's reference is released once WebView2 took its own.
template <typename Interface, typename... Args>
ComRef<Interface> handler(std::type_identity_t<std::function<HRESULT(Args...)>> run) {
    // The interface and argument types are spelled out by each caller: type_identity_t keeps run
    // out of deduction, which lets a plain lambda convert to the std::function.
    return ComRef<Interface>(new Handler<Interface, Args...>(std::move(run)));
}

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// WebView2Loader.dll from the program's own folder (never from the search path); loaded once.
HMODULE loader() {
    // The static's initializer runs once, even with several threads calling, and its result stays:
    // a load that failed is not tried again before the process ends.
    static HMODULE module = [] {
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        // A path that doesn't fit is cut short and reported as MAX_PATH, so a full buffer counts
        // as failure rather than as a folder.
        if (n == 0 || n >= MAX_PATH) return HMODULE{};
        std::wstring folder(path, n);
        // Keeps everything up to and including the last separator: C:\Apps\tovik.exe has it at
        // index 7, so 8 characters remain, C:\Apps\.
        folder.resize(folder.find_last_of(L"\\/") + 1);
        return LoadLibraryExW((folder + L"WebView2Loader.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }();
    return module;
}

template <typename Function>
Function loader_function(const char* name) {
    // A missing loader and a missing export both give null, so callers have one thing to check.
    HMODULE module = loader();
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// Start-up is a chain of callbacks: start() asks for the environment, its completion asks for the
// controller, and that completion calls ready(), which gets the view. Until then calls are only
// remembered in the members, and ready() replays them.
class WebView2 final : public WebView {
public:
    WebView2(WebViewOptions options, WebViewEvents events) : options_(std::move(options)), events_(std::move(events)) {}

    // Success means only that WebView2 accepted the request; the environment and the controller
    // come later, through the callbacks.
    std::expected<void, std::string> start() {
        auto create = loader_function<CreateEnvironment>("CreateCoreWebView2EnvironmentWithOptions");
        if (!create) return std::unexpected(std::string("WebView2Loader.dll is missing beside the program"));
        auto done =
            handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
                [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                    if (FAILED(result) || !environment) return S_OK;
                    // The pointer is only lent for the length of the callback; this reference is
                    // the one environment_ holds afterwards.
                    environment->AddRef();
                    environment_ = ComRef<ICoreWebView2Environment>(environment);
                    make_controller();
                    return S_OK;
                });
        const std::wstring data = options_.data_folder.wstring();
        // The first null picks the installed runtime rather than a fixed folder, and a null data
        // folder leaves the place of the profile to WebView2.
        const HRESULT hr = create(nullptr, data.empty() ? nullptr : data.c_str(), nullptr, done.get());
        if (FAILED(hr))
            return std::unexpected("WebView2 didn't start (" + platform::windows_desktop::system_error_text(hr) + ")");
        return {};
    }

    void navigate(const std::string& uri) override {
        if (!view_) {
            // Only the latest address waits: two calls before the view is ready load just the
            // second.
            pending_uri_ = uri;
            return;
        }
        view_->Navigate(wide_of(to_webview2_uri(uri)).c_str());
    }

    void post_message(const std::string& text) override {
        if (!view_) {
            // Unlike addresses, all messages are kept, in the order they were posted.
            pending_messages_.push_back(text);
            return;
        }
        view_->PostWebMessageAsString(wide_of(text).c_str());
    }

    void fit(const RECT& bounds) override {
        // Stored even when the controller exists, and needed when it doesn't: ready() applies the
        // last bounds given.
        bounds_ = bounds;
        if (controller_) controller_->put_Bounds(bounds);
    }

    void set_visible(bool visible) override {
        visible_ = visible;
        if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
    }

private:
    // Needs environment_, so it is called only from the environment's completion.
    void make_controller() {
        auto done =
            handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
                [this](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                    if (FAILED(result) || !controller) return S_OK;
                    controller->AddRef();
                    controller_ = ComRef<ICoreWebView2Controller>(controller);
                    ready();
                    return S_OK;
                });
        environment_->CreateCoreWebView2Controller(options_.parent, done.get());
    }

    void ready() {
        // From here on view_ is set, so navigate() and post_message() go straight to WebView2
        // instead of queueing.
        controller_->get_CoreWebView2(view_.put());
        if (!view_) return;
        if (options_.transparent) {
            ComRef<ICoreWebView2Controller2> controller2;
            // The background colour sits on a later interface that an older runtime may not have;
            // the view then keeps its default background. The colour's first member is alpha, so
            // zero there means fully transparent.
            if (SUCCEEDED(controller_->QueryInterface(__uuidof(ICoreWebView2Controller2), controller2.put_void())))
                controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
        }
        ComRef<ICoreWebView2Settings> settings;
        if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
            settings->put_AreDevToolsEnabled(FALSE);
            settings->put_AreDefaultContextMenusEnabled(FALSE);
            settings->put_IsStatusBarEnabled(FALSE);
            settings->put_IsZoomControlEnabled(FALSE);
        }
        // These come before the first navigation because a script applies only to documents
        // created after it was added.
        for (const auto& script : options_.document_scripts)
            view_->AddScriptToExecuteOnDocumentCreated(wide_of(script).c_str(), nullptr);
        listen();
        // If the window never gave bounds or visibility, this applies the defaults: an empty
        // rectangle, and hidden.
        controller_->put_Bounds(bounds_);
        controller_->put_IsVisible(visible_ ? TRUE : FALSE);
        // The exchange empties the member first and the loop walks the taken list, so nothing is
        // sent twice.
        for (auto& text : std::exchange(pending_messages_, {})) post_message(text);
        if (!pending_uri_.empty()) navigate(std::exchange(pending_uri_, {}));
    }

    void listen() {
        // One token serves all the registrations and is overwritten by each, since no handler is
        // ever removed.
        EventRegistrationToken token{};
        auto message = handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                               ICoreWebView2WebMessageReceivedEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                LPWSTR source = nullptr;
                LPWSTR text = nullptr;
                args->get_Source(&source);
                // Translated back to our own scheme, so the listener compares against the app
                // origin and never sees the virtual host.
                const std::string from = from_webview2_uri(take_text(source));
                // A message that is not text is no call of the bridge's.
                if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
                if (events_.on_message) events_.on_message(from, take_text(text));
                return S_OK;
            });
        view_->add_WebMessageReceived(message.get(), &token);

        // The event comes only for addresses that match a filter; requests to other hosts don't
        // reach this handler.
        const std::wstring filter = wide_of(std::string(kWebView2Origin) + "/*");
        view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        auto request = handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                               ICoreWebView2WebResourceRequestedEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                ComRef<ICoreWebView2WebResourceRequest> asked;
                if (FAILED(args->get_Request(asked.put())) || !asked) return S_OK;
                LPWSTR uri = nullptr;
                asked->get_Uri(&uri);
                const std::string ours = from_webview2_uri(take_text(uri));
                // Without a listener the result is the same as for an unknown address: a 404 with
                // an empty body.
                std::optional<ServedAsset> served = events_.on_request ? events_.on_request(ours) : std::nullopt;
                std::string headers;
                int status = 404;
                std::string body;
                if (served) {
                    status = 200;
                    body = std::move(served->body);
                    headers = "Content-Type: " + served->content_type;
                    if (served->csp) headers += "\r\nContent-Security-Policy: " + *served->csp;
                }
                // Headers are joined by line breaks with none at the end. A page of type text/html
                // without a policy gives "Content-Type: text/html", a break, then "Cache-Control:
                // no-store"; a 404 has the last alone. With no-store, WebView2 asks again at each
                // load instead of keeping a copy.
                headers += std::string(headers.empty() ? "" : "\r\n") + "Cache-Control: no-store";
                // The stream copies the bytes, so body may go out of scope while WebView2 still
                // reads.
                ComRef<IStream> stream(
                    SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
                ComRef<ICoreWebView2WebResourceResponse> response;
                environment_->CreateWebResourceResponse(stream.get(), status, status == 200 ? L"OK" : L"Not Found",
                                                        wide_of(headers).c_str(), response.put());
                if (response) args->put_Response(response.get());
                return S_OK;
            });
        view_->add_WebResourceRequested(request.get(), &token);

        auto starting = handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                ICoreWebView2NavigationStartingEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                const std::string to = from_webview2_uri(take_text(uri));
                // Our own navigate() calls come through here too; the check works on the
                // translated address, because is_app_uri knows the app scheme and not the virtual
                // host.
                if (is_app_uri(to)) return S_OK;
                // Cancelled whether or not anyone listens: the refusal doesn't depend on the
                // callback.
                args->put_Cancel(TRUE);
                if (events_.on_outside_link) events_.on_outside_link(to);
                return S_OK;
            });
        view_->add_NavigationStarting(starting.get(), &token);

        auto new_window = handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2NewWindowRequestedEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                // Marked handled with no window supplied, so no popup opens for any address.
                // Outside ones are reported; one of ours is just dropped.
                args->put_Handled(TRUE);
                const std::string to = from_webview2_uri(take_text(uri));
                if (!is_app_uri(to) && events_.on_outside_link) events_.on_outside_link(to);
                return S_OK;
            });
        view_->add_NewWindowRequested(new_window.get(), &token);

        // ContentLoading comes when a document really replaces the page, before its scripts run. A
        // cancelled navigation doesn't raise it, nor does a move within the page such as a
        // fragment change.
        auto loading =
            handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>(
                [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                    if (events_.on_new_document) events_.on_new_document();
                    return S_OK;
                });
        view_->add_ContentLoading(loading.get(), &token);
    }

    // Kept past construction because the parent, the scripts and the transparency are read only in
    // the later callbacks.
    WebViewOptions options_;
    WebViewEvents events_;
    // Still needed after start-up: each served response is made through it.
    ComRef<ICoreWebView2Environment> environment_;
    ComRef<ICoreWebView2Controller> controller_;
    ComRef<ICoreWebView2> view_;
    RECT bounds_{};
    bool visible_ = false;
    // Empty means no navigation is waiting.
    std::string pending_uri_;
    std::vector<std::string> pending_messages_;
};

}  // namespace

WebViewMaker webview2_maker() {
    return [](const WebViewOptions& options,
              WebViewEvents events) -> std::expected<std::unique_ptr<WebView>, std::string> {
        // The view is on the heap before start() because the callbacks hold its address; handing
        // the unique_ptr on doesn't move the object.
        auto view = std::make_unique<WebView2>(options, std::move(events));
        if (auto started = view->start(); !started) return std::unexpected(started.error());
        return view;
    };
}

std::expected<std::string, std::string> webview2_runtime_version() {
    auto version = loader_function<GetVersion>("GetAvailableCoreWebView2BrowserVersionString");
    if (!version) return std::unexpected(std::string("WebView2Loader.dll is missing beside tovik.exe"));
    LPWSTR text = nullptr;
    const HRESULT hr = version(nullptr, &text);
    // Taken before the result is checked, so the text is freed on either path.
    std::string found = take_text(text);
    if (FAILED(hr) || found.empty())
        return std::unexpected(std::string("the Microsoft Edge WebView2 Runtime is not installed"));
    return found;
}

std::string missing_runtime_text(std::string_view reason) {
    // The reason lands in mid-sentence and the full stop is added here, so it should come without
    // one, as the error texts above do.
    return "Tovik can't show its windows: " + std::string(reason) +
           ".\n\nInstall the Microsoft Edge WebView2 Runtime (the Evergreen Bootstrapper from "
           "https://developer.microsoft.com/microsoft-edge/webview2/), or reinstall Tovik, then start Tovik again.";
}

}  // namespace tovik::shell
