// The update feed and the installer: the updater settings of this build, reading the feed document,
// the feed check, the installer download with its minisign check, and starting a verified installer.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/json.h"
#include "core/semver.h"
#include "core/time.h"
#include "platform/launcher.h"

namespace tovik::updater {

// The feed's and the installer's limits: a feed answer is small; the installer is held in memory whole.
// The download has no total time-out, however slow the link: a transfer that stays below
// kDownloadStallBytesPerSecond for kDownloadStallTime (nothing arriving included) is dead and fails.
// Both follow redirects (release hosts hand downloads on to their storage), at most kMaxRedirects.
inline constexpr std::chrono::milliseconds kFeedConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kFeedTotalTimeout{30'000};
inline constexpr std::size_t kMaxFeedBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kDownloadConnectTimeout{10'000};
inline constexpr std::chrono::seconds kDownloadStallTime{60};
inline constexpr long kDownloadStallBytesPerSecond = 1024;
inline constexpr std::size_t kMaxInstallerBytes = 256 * 1024 * 1024;
inline constexpr int kMaxRedirects = 10;

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // feed addresses, tried in order
    std::string pubkey;                  // Base64 of the whole minisign public-key file
    std::string install_mode = "passive";
};

// The feed address and public key this build was made with; install mode "passive". The feed address
// may be given by `TOVIK_UPDATE_FEED_URL` instead (it must still be https; the key is always the build's).
UpdaterSettings builtin_updater_settings();

// Refuses a feed address that is not https: "The configured updater endpoint must use a secure
// protocol like `https`.".
std::expected<void, std::string> check_updater_settings(const UpdaterSettings& settings);

// This build's keys in the feed's `platforms`, in the order they are tried: the feed keys of its update
// target (platform::feed_platform_keys), "linux-x86_64-deb" then "linux-x86_64" on Linux.
std::vector<std::string> platform_keys();

// One installer choice of the feed: an absolute download address and the Base64 signature file.
struct FeedInstaller {
    std::string url;
    std::string signature;
};

// A readable feed document.
struct FeedDocument {
    core::SemVer version;  // leading "v" characters removed
    std::optional<std::string> notes;
    std::optional<core::SystemTime> pub_date;
    std::optional<std::vector<std::pair<std::string, FeedInstaller>>> platforms;
    std::optional<FeedInstaller> top;  // `url` and `signature` at the top; set whenever platforms is not
};

// Reads the feed's JSON text as a feed document. Errors name the first problem: a repeated key
// (`version` together with `name` included), a wrong type, a version that is not a semantic version,
// a `pub_date` that is not RFC 3339, a `url` that is not an absolute address, "the `url` field was not
// set on the updater response", "the `signature` field was not set on the updater response".
std::expected<FeedDocument, std::string> read_feed_document(std::string_view json_text);

// What a check found: the newer version and everything the download, verification and install need.
struct Update {
    std::string version;  // the feed's version, normalised ("v0.3.0" gives "0.3.0")
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<core::SystemTime> pub_date;
    std::string download_url;
    std::string signature;  // Base64 of the minisign signature file
    core::Json raw;         // the feed's whole answer
    std::string pubkey;
    std::string install_mode;
};

// Whether the feed document names a version newer than `running`, and which installer to take.
// None: not newer. Error: "None of the fallback platforms `[...]` were found in the response
// `platforms` object".
std::expected<std::optional<Update>, std::string> judge_feed(const FeedDocument& feed, const core::Json& raw,
                                                             const UpdaterSettings& settings,
                                                             std::string_view running_version);

// Asks the feed addresses in order. None: no newer version (or the feed answered 204). Blocking; any
// thread. Error texts: "Updater does not have any endpoints set.", "Could not fetch a valid release
// JSON from the remote", the HTTP client's and the JSON reader's texts, judge_feed's.
std::expected<std::optional<Update>, std::string> check_feed(const UpdaterSettings& settings,
                                                             std::string_view running_version);

// The request for the installer: its address as the feed gives it, http included (the signature
// protects the bytes), redirects followed, no total time-out but the stall limit above.
core::HttpRequest installer_request(const Update& update);

// Downloads the installer and verifies it. Blocking; any thread. Errors: "`Download request failed
// with status: 404 Not Found`", the HTTP client's texts, verify_installer's.
std::expected<std::string, std::string> download_installer(const Update& update);

// Checks the installer bytes against the update's signature and public key; a `version:` field of the
// trusted comment must name the update's version: "The update was signed for version {} but the
// update endpoint announced version {}. The endpoint response may have been tampered with to force
// installing a different release.".
std::expected<void, std::string> verify_installer(std::string_view bytes, const Update& update);

// Writes the installer to `path` (executable, owner only) and starts it detached through the
// platform launcher with "--{install mode}". The caller ends the program after a success.
std::expected<void, std::string> start_installer(const Update& update, std::string_view bytes,
                                                 const std::filesystem::path& path);

// Writes the package to `path` (owner only) and installs it through the platform launcher's package
// manager, waiting until it is done; the file is removed again either way. Blocking.
std::expected<void, platform::InstallFailure> install_package(std::string_view bytes,
                                                              const std::filesystem::path& path);

// "404 Not Found"; "599 <unknown status code>" for a status without a standard phrase.
std::string status_text(long status);

}  // namespace tovik::updater
