/*
 * Turns one named entry of a page call's JSON arguments into a typed C++ value, or into a
 * rejection text that can go straight back to the page. Each exported reader pairs a result type
 * with a small value reader and hands both to required or optional. Those find the entry, run the
 * value reader on it and wrap a bare reason with the command and key. Lists and rectangles are
 * built from the simpler value readers, so a bad inner value is reported under the key of the
 * whole argument. No state is kept between reads.
 */
#include "app/command_args.h"

#include <array>
#include <utility>

namespace tovik::app {

namespace {

using core::Json;

template <typename T>
using Read = std::expected<T, std::string>;

// The value under key, or none when the key is missing or the arguments are not an object.
const Json* find_arg(const InvokeCall& call, std::string_view key) {
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(key);
    // The pointer refers into call.args, so it holds only while the call lives and its arguments
    // stay unchanged.
    return it == call.args.end() ? nullptr : &*it;
}

std::string type_error(const Json& value, std::string_view expected) {
    return core::json_type_error(core::json_describe(value), expected);
}

// Value readers: the reason text on failure, without the command and key.
Read<std::string> read_text(const Json& v) {
    if (!v.is_string()) return std::unexpected(type_error(v, "a string"));
    return v.get<std::string>();
}

Read<std::uint64_t> read_u64(const Json& v) {
    // Unsigned values are taken first because those above 2^63-1 do not fit the signed read below.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        // A negative number has the right type but a wrong value, so -1 gives "invalid value",
        // while 1.5 falls through to the type error.
        if (n < 0) return std::unexpected("invalid value: " + core::json_describe(v) + ", expected u64");
        return static_cast<std::uint64_t>(n);
    }
    return std::unexpected(type_error(v, "u64"));
}

Read<bool> read_switch(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(type_error(v, "a boolean"));
    return v.get<bool>();
}

Read<double> read_f64(const Json& v) {
    // Integers pass too: 5 becomes 5.0, and an integer beyond 2^53 may be rounded.
    if (!v.is_number()) return std::unexpected(type_error(v, "f64"));
    return v.get<double>();
}

template <typename T>
Read<std::vector<T>> read_list(const Json& v, Read<T> (*item)(const Json&)) {
    if (!v.is_array()) return std::unexpected(type_error(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
        // The first bad element ends the read and the elements gathered so far are dropped. For
        // texts, ["a", 5, true] fails on 5, and the reason does not give its position. An empty
        // array gives an empty list.
        auto read = item(element);
        if (!read) return std::unexpected(std::move(read.error()));
        out.push_back(std::move(*read));
    }
    return out;
}

Read<surface::Rect> read_rect(const Json& v) {
    if (!v.is_object()) return std::unexpected(type_error(v, "struct Rect"));
    surface::Rect rect;
    // The order of this table decides which problem is reported: {"y": 1} gives "missing field
    // `x`", and a wrongly typed x is reported before a missing y.
    const std::array<std::pair<std::string_view, double surface::Rect::*>, 4> fields = {
        {{"x", &surface::Rect::x}, {"y", &surface::Rect::y}, {"w", &surface::Rect::w}, {"h", &surface::Rect::h}}};
    for (const auto& [name, member] : fields) {
        auto it = v.find(name);
        if (it == v.end()) return std::unexpected("missing field `" + std::string(name) + "`");
        auto number = read_f64(*it);
        if (!number) return std::unexpected(std::move(number.error()));
        rect.*member = *number;
    }
    return rect;
}

Read<history::Zib> read_zib(const Json& v) { return history::zib_from_json(v); }

// Reads a required argument with a value reader.
template <typename T, typename Reader>
Read<T> required(const InvokeCall& call, std::string_view key, Reader reader) {
    const Json* value = find_arg(call, key);
    // Only a missing key stops here. A null that is present goes on to the reader, which decides:
    // read_text refuses it as a type error, while the reader in arg_json accepts it.
    if (!value) return std::unexpected(missing_argument(call.name, key));
    auto read = reader(*value);
    if (!read) return std::unexpected(invalid_argument(call.name, key, read.error()));
    return std::move(*read);
}

// Reads an optional argument: null and a missing key are both absent.
template <typename T, typename Reader>
Read<std::optional<T>> optional(const InvokeCall& call, std::string_view key, Reader reader) {
    const Json* value = find_arg(call, key);
    if (!value || value->is_null()) return std::optional<T>{};
    auto read = reader(*value);
    if (!read) return std::unexpected(invalid_argument(call.name, key, read.error()));
    return std::optional<T>(std::move(*read));
}

}  // namespace

Read<std::string> arg_text(const InvokeCall& call, std::string_view key) {
    return required<std::string>(call, key, read_text);
}

Read<std::uint64_t> arg_u64(const InvokeCall& call, std::string_view key) {
    return required<std::uint64_t>(call, key, read_u64);
}

Read<bool> arg_switch(const InvokeCall& call, std::string_view key) { return required<bool>(call, key, read_switch); }

Read<std::optional<std::string>> arg_opt_text(const InvokeCall& call, std::string_view key) {
    return optional<std::string>(call, key, read_text);
}

Read<std::optional<bool>> arg_opt_switch(const InvokeCall& call, std::string_view key) {
    return optional<bool>(call, key, read_switch);
}

Read<std::optional<std::uint64_t>> arg_opt_u64(const InvokeCall& call, std::string_view key) {
    return optional<std::uint64_t>(call, key, read_u64);
}

Read<std::vector<std::string>> arg_text_list(const InvokeCall& call, std::string_view key) {
    // required calls its reader with one argument, so the lambda fixes the item reader that
    // read_list needs as a second.
    return required<std::vector<std::string>>(call, key, [](const Json& v) { return read_list(v, read_text); });
}

Read<surface::Rect> arg_rect(const InvokeCall& call, std::string_view key) {
    return required<surface::Rect>(call, key, read_rect);
}

Read<std::vector<surface::Rect>> arg_rect_list(const InvokeCall& call, std::string_view key) {
    return required<std::vector<surface::Rect>>(call, key, [](const Json& v) { return read_list(v, read_rect); });
}

Read<std::vector<history::Zib>> arg_zib_list(const InvokeCall& call, std::string_view key) {
    return required<std::vector<history::Zib>>(call, key, [](const Json& v) { return read_list(v, read_zib); });
}

Read<settings::Config> arg_config(const InvokeCall& call, std::string_view key) {
    return required<settings::Config>(call, key, settings::read_config_value);
}

Read<Json> arg_json(const InvokeCall& call, std::string_view key) {
    // The written return type matters: a deduced one would make this return a bare Json, which
    // required could not test for failure or ask for an error.
    return required<Json>(call, key, [](const Json& v) -> Read<Json> { return v; });
}

Read<std::optional<tidy::Web>> arg_opt_web(const InvokeCall& call, std::string_view key) {
    return optional<tidy::Web>(call, key, tidy::web_from_json);
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string missing_argument(std::string_view command, std::string_view key) {
    return invalid_argument(command, key,
                            "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

}  // namespace tovik::app
