// A web view that records what the shell asks of it (pages loaded, messages posted, scripts given) and
// lets a test act as the page: post a message from an address, start a new document, request a file.
// For the Windows shell's checks under Wine, where no WebView2 runtime runs. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/windows/web_view.h"

namespace tovik::shell::test {

struct FakePage {
    WebViewOptions options;
    WebViewEvents events;
    std::vector<std::string> loaded;  // addresses navigated to, in order
    std::vector<std::string> posted;  // messages posted to the page, in order
    RECT bounds{};
    bool visible = false;
};

class FakeWebView final : public WebView {
public:
    explicit FakeWebView(std::shared_ptr<FakePage> page) : page_(std::move(page)) {}
    void navigate(const std::string& uri) override {
        page_->loaded.push_back(uri);
        if (page_->events.on_new_document) page_->events.on_new_document();
    }
    void post_message(const std::string& text) override { page_->posted.push_back(text); }
    void fit(const RECT& bounds) override { page_->bounds = bounds; }
    void set_visible(bool visible) override { page_->visible = visible; }

private:
    std::shared_ptr<FakePage> page_;
};

// Every fake page made, by the title of the window it fills.
class FakePages {
public:
    WebViewMaker maker() {
        return [this](const WebViewOptions& options,
                      WebViewEvents events) -> std::expected<std::unique_ptr<WebView>, std::string> {
            auto page = std::make_shared<FakePage>();
            page->options = options;
            page->events = std::move(events);
            wchar_t title[256] = {};
            GetWindowTextW(options.parent, title, 256);
            pages_[title] = page;
            return std::make_unique<FakeWebView>(page);
        };
    }
    std::shared_ptr<FakePage> of(const std::wstring& title) const {
        auto it = pages_.find(title);
        return it == pages_.end() ? nullptr : it->second;
    }

private:
    std::map<std::wstring, std::shared_ptr<FakePage>> pages_;
};

}  // namespace tovik::shell::test
