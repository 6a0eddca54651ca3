/*
 * Turns a permission handle into a one-member JSON object and back, and keeps that text on disk.
 * What is read from the file goes through the same parser as other text, so a handle that breaks
 * the length or character rule counts as none. A failed read ends as none, while a failed save
 * goes back to the caller as text.
 */
#include "platform/portal_token.h"

#include <system_error>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"

namespace tovik::platform {

namespace {

constexpr std::size_t kMaxFileBytes = 64 * 1024;

// Bytes from 0x80 up are refused whether char is signed (they are negative) or unsigned (above
// 0x7e). Empty text passes, so the parser tests for that itself.
bool visible_ascii(std::string_view text) {
    for (const char c : text)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

}  // namespace

std::optional<std::string> parse_restore_token(std::string_view text) {
    auto record = core::json_store_object(text, "remote-desktop record");
    if (!record) return std::nullopt;
    const std::string* token = core::json_text_member(*record, "restoreToken");
    if (!token || token->empty() || token->size() > kMaxRestoreTokenBytes || !visible_ascii(*token))
        return std::nullopt;
    // Copied, because the pointer leads into record, which ends with this call.
    return *token;
}

std::string write_restore_token(std::string_view token) {
    core::OrderedJson doc = core::OrderedJson::object();
    doc["restoreToken"] = std::string(token);
    return core::json_compact(doc);
}

std::optional<std::string> read_restore_token_file(const std::filesystem::path& file) {
    const auto read = core::read_store_file(file, kMaxFileBytes);
    switch (read.state) {
        case core::StoreFileState::Missing:
            return std::nullopt;
        case core::StoreFileState::Unreadable:
            core::log_line(std::string("output: couldn't read ") + kRestoreTokenFile + " (" + read.error +
                           "); the desktop asks again");
            return std::nullopt;
        case core::StoreFileState::TooLarge:
        case core::StoreFileState::Read:
            break;
    }
    // A file over the size limit gets here with no token, so it is logged like one without a
    // handle.
    auto token = read.state == core::StoreFileState::Read ? parse_restore_token(read.bytes) : std::nullopt;
    if (!token)
        core::log_line(std::string("output: ") + kRestoreTokenFile +
                       " holds no typing permission; the desktop asks again");
    return token;
}

std::expected<void, std::string> save_restore_token_file(const std::filesystem::path& file,
                                                         const std::optional<std::string>& token) {
    if (token) {
        if (auto written = core::write_file(file, write_restore_token(*token), 0600); !written)
            return std::unexpected(std::string("couldn't save ") + kRestoreTokenFile + " (" + written.error() + ")");
        return {};
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    // A file that is already missing sets no error, so forgetting a handle twice succeeds.
    if (ec) return std::unexpected(std::string("couldn't remove ") + kRestoreTokenFile + " (" + ec.message() + ")");
    return {};
}

}  // namespace tovik::platform
