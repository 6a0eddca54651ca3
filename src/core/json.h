// JSON for every store and command: strict readers with byte positions, ordered writers.
#pragma once

#include <cstddef>
#include <expected>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovik::core {

// A parsed JSON value. Objects keep their members sorted by the bytes of their names, one member per
// name. Use it for values held in memory (command arguments, merges, comparisons).
using Json = nlohmann::json;
// A JSON value whose objects keep insertion order: records written in declaration order.
using OrderedJson = nlohmann::ordered_json;

// The one nesting limit of every JSON reader: more containers open at once than this is refused
// ("recursion limit exceeded").
inline constexpr std::size_t kJsonMaxDepth = 128;

struct JsonReadOptions {
    std::size_t max_depth = kJsonMaxDepth;  // nesting deeper than this is refused
    bool refuse_repeated_keys = false;      // otherwise a repeated name keeps its last value
    bool refuse_repeated_top_keys = false;  // the same, for the outermost object's names only
};

// Reads exactly one JSON value from bytes (RFC 8259, UTF-8): only blank, tab, line feed and carriage
// return may follow it; a byte-order mark is refused. Errors name the line and column.
std::expected<Json, std::string> json_from_slice(std::string_view bytes, const JsonReadOptions& options = {});

// Compact text: no blanks or line breaks outside strings. Pretty text: two-space indentation.
// Both write non-ASCII characters unchanged and numbers in their shortest round-trip form with ".0"
// on whole floating-point values; a non-finite number is written as null.
std::string json_compact(const OrderedJson& value);
std::string json_compact(const Json& value);
std::string json_pretty(const OrderedJson& value);

// A number that is not finite becomes null; everything else a floating-point value.
OrderedJson json_number(double value);

// Lenient reads of outside answers: the member `key` of an object (none when the value is no object or
// has no such member), and that member when it is a text / the boolean true.
const Json* json_member(const Json& object, std::string_view key);
const std::string* json_text_member(const Json& object, std::string_view key);
bool json_true_member(const Json& object, std::string_view key);

// How a value is named in type errors: "null", "boolean `true`", "integer `5`", "floating point `7.5`",
// "string \"abc\"", "sequence", "map".
std::string json_describe(const Json& value);
// The standard type error: "invalid type: {found}, expected {expected}".
std::string json_type_error(std::string_view found, std::string_view expected);

// A store file's top record: exactly one JSON object, a name given twice refused. `what` names the record
// in the type error of anything else ("invalid type: sequence, expected a to-do store").
std::expected<Json, std::string> json_store_object(std::string_view bytes, std::string_view what);

// The records of the sequence under `key` of a store object, each read by `read` (a Json -> expected<T,
// text> function), in order; none when the key is missing. The first record that fails fails them all.
template <typename Read>
auto json_store_items(const Json& object, std::string_view key, Read&& read)
    -> std::expected<std::vector<typename std::invoke_result_t<Read&, const Json&>::value_type>, std::string> {
    std::vector<typename std::invoke_result_t<Read&, const Json&>::value_type> items;
    auto it = object.find(key);
    if (it == object.end()) return items;
    if (!it->is_array())
        return std::unexpected(std::string(key) + ": " + json_type_error(json_describe(*it), "a sequence"));
    for (const auto& value : *it) {
        auto item = read(value);
        if (!item) return std::unexpected(std::move(item.error()));
        items.push_back(std::move(*item));
    }
    return items;
}

// 1-based line and column of the byte at offset (the column counts bytes of that line).
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 0;
};
TextPosition text_position(std::string_view bytes, std::size_t offset);
// "{message} at line {line} column {column}", for the place just after the last byte before `offset`
// that is not white space (the parser reads one byte past a number before it reports it).
std::string at_position(std::string_view message, std::string_view bytes, std::size_t offset);

// An input iterator over bytes that remembers how far the parser has read, so that SAX handlers can
// report where they stopped. `consumed` must outlive the iterator.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* at, const char* begin, std::size_t* consumed)
        : at_(at), begin_(begin), consumed_(consumed) {}
    reference operator*() const {
        if (consumed_) *consumed_ = static_cast<std::size_t>(at_ - begin_) + 1;
        return *at_;
    }
    CountingIterator& operator++() {
        ++at_;
        return *this;
    }
    CountingIterator operator++(int) {
        auto old = *this;
        ++at_;
        return old;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

private:
    const char* at_ = nullptr;
    const char* begin_ = nullptr;
    std::size_t* consumed_ = nullptr;
};

// Runs a SAX handler (nlohmann's json_sax interface) over bytes in strict mode. Returns whether the
// parse ran to the end; `consumed` tells how many bytes the parser had looked at when it stopped.
template <typename Handler>
bool json_sax_parse(std::string_view bytes, Handler& handler, std::size_t& consumed) {
    consumed = 0;
    CountingIterator first(bytes.data(), bytes.data(), &consumed);
    CountingIterator last(bytes.data() + bytes.size(), bytes.data(), &consumed);
    if (!Json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json, true, false)) return false;
    // The parser takes a NUL byte for the end of its input; a NUL can never be part of JSON text, so
    // one left over after the value is trailing data.
    if (auto nul = bytes.find('\0'); nul != std::string_view::npos) {
        consumed = nul + 1;
        return false;
    }
    return true;
}

// The message of a parser exception without its "[json.exception...] " prefix.
std::string json_exception_text(const nlohmann::json::exception& e);

}  // namespace tovik::core
