// A page call and its answer, the shell's rejection texts, and the typed readers of its arguments: one
// per argument kind, each giving the value or the shell's rejection text for the call.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "surface/rect.h"
#include "core/json.h"
#include "settings/config.h"
#include "history/history.h"
#include "tidy/web.h"

namespace tovik::app {

// What a page call gets back: a JSON result, or a rejection value (in practice a JSON string).
struct InvokeReply {
    bool ok = false;
    std::string json;  // compact JSON text of the result or of the rejection value
};

struct InvokeCall {
    std::string name;                          // matched whole and case-sensitively
    core::Json args = core::Json::object();    // the call's arguments object
    std::string window;                        // label of the calling window
    std::function<void(InvokeReply)> resolve;  // called once, perhaps later and from another thread
};

// The shell's own rejection texts.
std::string command_not_found(std::string_view name);
std::string missing_argument(std::string_view command, std::string_view key);
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason);

// Every reader looks up `key` in the call's arguments object. A missing key (or arguments that are not
// an object) gives missing_argument(call.name, key); a value of the wrong type or value gives
// invalid_argument(call.name, key, reason) with the JSON reader's message as the reason. Optional
// readers give std::nullopt for null and for a missing key. Keys the reader does not ask for are ignored.

// text: a string.
std::expected<std::string, std::string> arg_text(const InvokeCall& call, std::string_view key);
// whole number: an integer 0..2^64-1; negative is a value error, a fraction or non-number a type error.
std::expected<std::uint64_t, std::string> arg_u64(const InvokeCall& call, std::string_view key);
// switch: true or false.
std::expected<bool, std::string> arg_switch(const InvokeCall& call, std::string_view key);
std::expected<std::optional<std::string>, std::string> arg_opt_text(const InvokeCall& call, std::string_view key);
std::expected<std::optional<bool>, std::string> arg_opt_switch(const InvokeCall& call, std::string_view key);
std::expected<std::optional<std::uint64_t>, std::string> arg_opt_u64(const InvokeCall& call, std::string_view key);
// list of texts: an array of strings.
std::expected<std::vector<std::string>, std::string> arg_text_list(const InvokeCall& call, std::string_view key);
// surface::Rect: an object with the numbers x, y, w, h (other keys ignored).
std::expected<surface::Rect, std::string> arg_rect(const InvokeCall& call, std::string_view key);
std::expected<std::vector<surface::Rect>, std::string> arg_rect_list(const InvokeCall& call, std::string_view key);
// list of Zib: an array of zib records, each read by history::zib_from_json.
std::expected<std::vector<history::Zib>, std::string> arg_zib_list(const InvokeCall& call, std::string_view key);
// Config: the whole record, object or array form, read by settings::read_config_value.
std::expected<settings::Config, std::string> arg_config(const InvokeCall& call, std::string_view key);
// JSON value: any value, null included, passed on unchanged.
std::expected<core::Json, std::string> arg_json(const InvokeCall& call, std::string_view key);
// optional Web: a {text, sources} record, or null, or missing.
std::expected<std::optional<tidy::Web>, std::string> arg_opt_web(const InvokeCall& call, std::string_view key);

}  // namespace tovik::app
