/*
 * Finds the link among a start's arguments: deep_link_of hands the one argument after the program
 * path to parse_url, which has libcurl's URL parser read it and write it back, then checks the
 * scheme of that written-back text. The curl handle and its strings sit in unique_ptrs, so an
 * early return frees them too.
 */
#include "app/deep_link.h"

#include <curl/curl.h>

#include <memory>

namespace tovik::app {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, TextDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    // curl allocates this text for the caller, so it gets an owner before the copy, which may
    // throw.
    CurlText text(raw);
    return std::string(text.get());
}

}  // namespace

std::optional<std::string> parse_url(std::string_view text) {
    // curl reads C strings: a NUL inside the text would cut it short.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    UrlHandle url(curl_url());
    if (!url) return std::nullopt;
    const std::string input(text);
    // Without CURLU_NON_SUPPORT_SCHEME curl refuses schemes it has no protocol for, "tovik" among
    // them.
    if (curl_url_set(url.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    return url_part(url.get(), CURLUPART_URL);
}

std::optional<std::string> deep_link_of(const std::vector<std::string>& args) {
    if (args.size() != 2) return std::nullopt;
    auto url = parse_url(args[1]);
    if (!url) return std::nullopt;
    const std::string_view text = *url;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string scheme(text.substr(0, colon));
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (scheme != kDeepLinkScheme) return std::nullopt;
    return url;
}

}  // namespace tovik::app
