/*
 * Turns the feed's answer into an Update, and an Update into verified installer bytes that can be
 * written out and started. check_feed walks the endpoints, read_feed_document checks the form of
 * the answer, and judge_feed compares versions and picks the installer for this platform.
 * download_installer passes what it fetched through verify_installer before returning it.
 * start_installer and install_package write out the bytes they are given without verifying them,
 * so their caller has to do that first. Failures travel as text in std::expected, and no state is
 * kept between calls.
 */
#include "updater/feed.h"

#include <algorithm>

#include "core/crypto.h"
#include "core/files.h"
#include "core/http.h"
#include "core/text.h"
#include "platform/platform.h"
#include "platform/update_target.h"
#include "updater/minisign.h"

#ifndef TOVIK_UPDATE_FEED_URL
#error "TOVIK_UPDATE_FEED_URL must be defined by the build"
#endif
#ifndef TOVIK_UPDATE_PUBKEY
#error "TOVIK_UPDATE_PUBKEY must be defined by the build"
#endif

namespace tovik::updater {

namespace {

using core::Json;

constexpr std::string_view kUserAgent = "tovik-updater/" TOVIK_VERSION;

// Drops each leading "v", so "v0.3.0" and "vv0.3.0" both give "0.3.0"; a capital "V" stays.
std::string strip_v(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    return std::string(text);
}

std::string type_error(const Json& value, std::string_view expected) {
    return core::json_type_error(core::json_describe(value), expected);
}

// A member that may be missing or null (both: none), else must be a string.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& object, const char* key) {
    // Callers have three outcomes to tell apart: an error for a wrong type, an empty optional for
    // missing or null, and the text. They test `!x` for the first and `!*x` for the second. An
    // empty string counts as present.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected("`" + std::string(key) + "`: " + type_error(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

// An absolute address: a scheme of letters, digits, "+", "-" and "." after a letter, then ":" and more.
bool is_absolute_url(std::string_view url) {
    const std::size_t colon = url.find(':');
    // An empty text has no colon and is refused here, which is what makes url[0] below valid.
    // "https:" is refused too: its colon is at 5 and its size is 6, so nothing follows.
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == url.size()) return false;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    return std::all_of(url.begin(), url.begin() + colon, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// `where` goes in front of each error, so that the text names the platform entry at fault. A null
// `url` or `signature` is reported as missing, since optional_string treats the two alike.
std::expected<FeedInstaller, std::string> read_installer(const Json& entry, std::string_view where) {
    if (!entry.is_object()) return std::unexpected(std::string(where) + ": " + type_error(entry, "a map"));
    auto url = optional_string(entry, "url");
    if (!url) return std::unexpected(std::string(where) + ": " + url.error());
    if (!*url) return std::unexpected(std::string(where) + ": missing field `url`");
    if (!is_absolute_url(**url)) return std::unexpected(std::string(where) + ": `url` is not an absolute address");
    auto signature = optional_string(entry, "signature");
    if (!signature) return std::unexpected(std::string(where) + ": " + signature.error());
    if (!*signature) return std::unexpected(std::string(where) + ": missing field `signature`");
    return FeedInstaller{std::move(**url), std::move(**signature)};
}

// The feed address with its placeholders (plain or percent-encoded) filled in.
std::string request_address(std::string address, std::string_view running_version) {
    const auto& target = platform::update_target();
    const std::pair<std::string_view, std::string_view> values[] = {{"current_version", running_version},
                                                                    {"target", target.os},
                                                                    {"arch", target.arch},
                                                                    {"bundle_type", target.bundle_type}};
    // The encoded form is looked up with capital hex digits. With version 0.3.0 running,
    // "%7B%7Bcurrent_version%7D%7D" becomes "0.3.0" here, and "{{current_version}}" does in the
    // second loop. Names outside the table are left in the address as they are.
    for (const auto& [name, value] : values) {
        address = core::replace_all(std::move(address), "%7B%7B" + std::string(name) + "%7D%7D", value);
    }
    for (const auto& [name, value] : values) {
        address = core::replace_all(std::move(address), "{{" + std::string(name) + "}}", value);
    }
    return address;
}

}  // namespace

UpdaterSettings builtin_updater_settings() {
    // The environment is read at each call, but updater_settings calls this only while its slot is
    // empty, so a change made later in the run is not noticed until the slot is reset.
    return UpdaterSettings{
        {core::env_text_or("TOVIK_UPDATE_FEED_URL", TOVIK_UPDATE_FEED_URL)}, TOVIK_UPDATE_PUBKEY, "passive"};
}

std::expected<void, std::string> check_updater_settings(const UpdaterSettings& settings) {
    for (const auto& endpoint : settings.endpoints) {
        if (!endpoint.starts_with("https://")) {
            return std::unexpected(
                std::string("The configured updater endpoint must use a secure protocol like `https`."));
        }
    }
    return {};
}

std::vector<std::string> platform_keys() { return platform::feed_platform_keys(platform::update_target()); }

std::expected<FeedDocument, std::string> read_feed_document(std::string_view json_text) {
    core::JsonReadOptions options;
    // With a repeated key the outcome would depend on which of the values the reader keeps;
    // refusing the document leaves no such choice.
    options.refuse_repeated_keys = true;
    auto parsed = core::json_from_slice(json_text, options);
    if (!parsed) return std::unexpected(parsed.error());
    const Json& doc = *parsed;
    if (!doc.is_object()) return std::unexpected(type_error(doc, "a map"));

    FeedDocument feed;
    // `name` is accepted as a second spelling of `version`. That is why the two together count as
    // a repeated key, and why the errors below speak of `version` whichever was used.
    if (doc.contains("version") && doc.contains("name"))
        return std::unexpected(std::string("duplicate field `version`"));
    const char* version_key = doc.contains("version") ? "version" : "name";
    const auto version_it = doc.find(version_key);
    if (version_it == doc.end()) return std::unexpected(std::string("missing field `version`"));
    if (!version_it->is_string()) return std::unexpected("`version`: " + type_error(*version_it, "a string"));
    // The "v" has to go before parsing, because a semantic version has no such prefix.
    auto version = core::SemVer::parse(strip_v(version_it->get<std::string>()));
    if (!version) return std::unexpected(version.error());
    feed.version = std::move(*version);

    auto notes = optional_string(doc, "notes");
    if (!notes) return std::unexpected(notes.error());
    feed.notes = std::move(*notes);

    auto pub_date = optional_string(doc, "pub_date");
    if (!pub_date) return std::unexpected(pub_date.error());
    // A missing or null date is fine, but one that is present and can't be read refuses the whole
    // document.
    if (*pub_date) {
        auto when = core::parse_rfc3339(**pub_date);
        if (!when) return std::unexpected("`pub_date`: " + when.error());
        feed.pub_date = *when;
    }

    const auto platforms = doc.find("platforms");
    if (platforms != doc.end() && !platforms->is_null()) {
        if (!platforms->is_object()) return std::unexpected("`platforms`: " + type_error(*platforms, "a map"));
        feed.platforms.emplace();
        // All entries are read before judge_feed picks one, so a malformed entry for a platform
        // this build never uses still refuses the document.
        for (const auto& [key, entry] : platforms->items()) {
            auto installer = read_installer(entry, "`platforms` › `" + key + "`");
            if (!installer) return std::unexpected(installer.error());
            feed.platforms->emplace_back(key, std::move(*installer));
        }
        // Returning here leaves `top` empty, and a `url` or `signature` at the top of the document
        // is not looked at. An empty `platforms` object ends here too; judge_feed then reports
        // that none of the keys were found.
        return feed;
    }
    auto url = optional_string(doc, "url");
    if (!url) return std::unexpected(url.error());
    if (!*url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
    if (!is_absolute_url(**url)) return std::unexpected(std::string("`url` is not an absolute address"));
    auto signature = optional_string(doc, "signature");
    if (!signature) return std::unexpected(signature.error());
    if (!*signature) return std::unexpected(std::string("the `signature` field was not set on the updater response"));
    feed.top = FeedInstaller{std::move(**url), std::move(**signature)};
    return feed;
}

std::expected<std::optional<Update>, std::string> judge_feed(const FeedDocument& feed, const core::Json& raw,
                                                             const UpdaterSettings& settings,
                                                             std::string_view running_version) {
    auto running = core::SemVer::parse(running_version);
    if (!running) return std::unexpected(running.error());
    // Strictly newer: with 0.3.0 running, a feed at 0.3.0 or 0.2.9 gives none and 0.3.1 goes on.
    // This comes before the platform choice, so a feed without this platform is an error only when
    // its version is newer.
    if (!(feed.version > *running)) return std::optional<Update>{};

    std::optional<FeedInstaller> chosen;
    if (feed.platforms) {
        const auto keys = platform_keys();
        // The order of the keys decides, not the order in the feed: on Linux "linux-x86_64-deb" is
        // taken even when the feed lists "linux-x86_64" first.
        for (const auto& key : keys) {
            const auto it = std::find_if(feed.platforms->begin(), feed.platforms->end(),
                                         [&](const auto& entry) { return entry.first == key; });
            if (it != feed.platforms->end()) {
                chosen = it->second;
                break;
            }
        }
        if (!chosen) {
            std::string list = "[";
            // Two keys give the text ["linux-x86_64-deb", "linux-x86_64"]: the comma goes in front
            // of each key but the first.
            for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
            list += "]";
            return std::unexpected("None of the fallback platforms `" + list +
                                   "` were found in the response `platforms` object");
        }
    } else {
        // `chosen` is dereferenced below without a test. This holds because read_feed_document
        // sets `top` whenever it leaves `platforms` unset; a FeedDocument made in another way must
        // keep to that.
        chosen = feed.top;
    }
    Update update;
    update.version = feed.version.to_string();
    update.current_version = std::string(running_version);
    update.notes = feed.notes;
    update.pub_date = feed.pub_date;
    update.download_url = chosen->url;
    update.signature = chosen->signature;
    // Kept whole because check_body reads `critical` from it, a member that FeedDocument does not
    // carry.
    update.raw = raw;
    // The key travels with the update, so later verifications use the key this check was made
    // with, even if the settings are replaced in between.
    update.pubkey = settings.pubkey;
    update.install_mode = settings.install_mode;
    return std::optional<Update>(std::move(update));
}

std::expected<std::optional<Update>, std::string> check_feed(const UpdaterSettings& settings,
                                                             std::string_view running_version) {
    if (settings.endpoints.empty()) return std::unexpected(std::string("Updater does not have any endpoints set."));
    // Holds the latest transport or document error while further addresses are tried. A status
    // outside 2xx does not touch it: a time-out followed by a 500 reports the time-out, while
    // nothing but 500s ends in the general text at the bottom.
    std::optional<std::string> remembered;
    for (const auto& endpoint : settings.endpoints) {
        core::HttpRequest request;
        request.url = request_address(endpoint, running_version);
        request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
        request.connect_timeout = kFeedConnectTimeout;
        request.total_timeout = kFeedTotalTimeout;
        request.max_body_bytes = kMaxFeedBytes;
        request.max_redirects = kMaxRedirects;
        auto reply = core::http_send(request);
        if (!reply) {
            remembered = reply.error().message;
            continue;
        }
        // Has to come before the range test, since 204 lies within 2xx but has no body to parse.
        // It ends the walk, and the remaining addresses are not asked.
        if (reply->status == 204) return std::optional<Update>{};
        if (reply->status < 200 || reply->status > 299) continue;
        // The body is parsed twice: here as plain JSON to be kept as `raw`, then under the
        // stricter rules of read_feed_document. Text that is not JSON ends the check with an
        // error, while JSON that is not a valid feed document lets the next address have its turn.
        auto raw = core::json_from_slice(reply->body);
        if (!raw) return std::unexpected(raw.error());
        auto feed = read_feed_document(reply->body);
        if (!feed) {
            remembered = feed.error();
            continue;
        }
        // The first readable document settles the check, also when it is not newer or lacks this
        // platform; later addresses are a fallback, not a search for the highest version.
        return judge_feed(*feed, *raw, settings, running_version);
    }
    if (remembered) return std::unexpected(*remembered);
    return std::unexpected(std::string("Could not fetch a valid release JSON from the remote"));
}

core::HttpRequest installer_request(const Update& update) {
    core::HttpRequest request;
    request.url = update.download_url;
    request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", std::string(kUserAgent)}};
    request.connect_timeout = kDownloadConnectTimeout;
    request.total_timeout = std::chrono::milliseconds(0);
    request.stall_time = kDownloadStallTime;
    request.stall_bytes_per_second = kDownloadStallBytesPerSecond;
    request.max_body_bytes = kMaxInstallerBytes;
    request.max_redirects = kMaxRedirects;
    request.allow_plain_http = true;
    return request;
}

std::expected<std::string, std::string> download_installer(const Update& update) {
    auto reply = core::http_send(installer_request(update));
    if (!reply) return std::unexpected(reply.error().message);
    if (reply->status < 200 || reply->status > 299) {
        return std::unexpected("`Download request failed with status: " + status_text(reply->status) + "`");
    }
    // The body leaves this function only after it has passed, so check_body can stage the result
    // without a check of its own.
    if (auto verified = verify_installer(reply->body, update); !verified) return std::unexpected(verified.error());
    return std::move(reply->body);
}

// Key and signature each arrive as Base64 of a whole minisign file, so each is decoded and then
// parsed before the bytes are checked. It runs after a download, when a staged file is taken back,
// and once more just before an install.
std::expected<void, std::string> verify_installer(std::string_view bytes, const Update& update) {
    auto key_text = core::base64_decode(update.pubkey);
    if (!key_text) return std::unexpected("the updater's public key: " + key_text.error());
    auto key = read_minisign_public_key(*key_text);
    if (!key) return std::unexpected(key.error());
    auto signature_text = core::base64_decode(update.signature);
    if (!signature_text) return std::unexpected("the update's signature: " + signature_text.error());
    if (!core::valid_utf8(*signature_text)) {
        return std::unexpected(std::string(
            "the update's signature is not UTF-8 text; it must be the Base64 form of the signature file's contents"));
    }
    auto signature = read_minisign_signature(*signature_text);
    if (!signature) return std::unexpected(signature.error());
    if (auto ok = verify_minisign(*key, *signature, bytes); !ok) return std::unexpected(ok.error());

    // Read only once verify_minisign has accepted the signature. The comment is taken as fields
    // separated by tabs: in "timestamp:1", tab, "version:v0.3.0", the first field is passed over,
    // and the second gives "0.3.0". The first `version:` field decides, and later ones are not
    // read.
    std::string_view comment = signature->trusted_comment;
    while (!comment.empty()) {
        const std::size_t tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        if (field.starts_with("version:")) {
            const std::string signed_version = strip_v(field.substr(8));
            auto a = core::SemVer::parse(signed_version);
            auto b = core::SemVer::parse(update.version);
            // Compared as semantic versions when both sides parse, else as plain text, so a
            // version in some other form can still match by being identical.
            const bool same = (a && b) ? *a == *b : signed_version == update.version;
            if (!same) {
                return std::unexpected("The update was signed for version " + signed_version +
                                       " but the update endpoint announced version " + update.version +
                                       ". The endpoint response may have been tampered with to force installing a "
                                       "different release.");
            }
            break;
        }
        // No tab means that `field` was the rest of the comment. Leaving here also keeps the step
        // below from adding 1 to npos.
        if (tab == std::string_view::npos) break;
        comment.remove_prefix(tab + 1);
    }
    return {};
}

std::expected<void, std::string> start_installer(const Update& update, std::string_view bytes,
                                                 const std::filesystem::path& path) {
    std::error_code ec;
    // `ec` is there to keep these calls from throwing and is not examined: a folder that couldn't
    // be made shows up as the failure of write_file below, and having no old file to remove is no
    // error.
    std::filesystem::create_directories(path.parent_path(), ec);
    // A file left by an earlier install keeps its old mode through the replacing write; start afresh.
    std::filesystem::remove(path, ec);
    if (auto written = core::write_file(path, bytes, 0700); !written) return std::unexpected(written.error());
    // The mode becomes a single argument: "passive" is passed as "--passive".
    return platform::current().launcher->start_installer(path, {"--" + update.install_mode});
}

std::expected<void, platform::InstallFailure> install_package(std::string_view bytes,
                                                              const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::remove(path, ec);
    // No execute permission, unlike in start_installer: this file is read by the package manager
    // and not run itself.
    if (auto written = core::write_file(path, bytes, 0600); !written)
        return std::unexpected(platform::InstallFailure{platform::InstallFailure::Kind::Failed, written.error()});
    // The result is kept in a variable so that the file can be removed before returning, after a
    // failure as well as after a success.
    auto installed = platform::current().launcher->install_package(path);
    std::filesystem::remove(path, ec);
    return installed;
}

std::string status_text(long status) {
    static const std::pair<long, const char*> kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // The table is searched from the top. 404 gives "404 Not Found"; a code without a row, such as
    // 306, falls through to the text below.
    for (const auto& [code, phrase] : kPhrases) {
        if (code == status) return std::to_string(status) + " " + phrase;
    }
    return std::to_string(status) + " <unknown status code>";
}

}  // namespace tovik::updater
