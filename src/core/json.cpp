/*
 * Parses bytes into Json values and puts places and types into words for error messages.
 * json_from_slice runs the library's SAX parser with a StrictBuilder as handler: each event adds
 * one value to the tree, and a handler that returns false ends the parse. The parser's iterator
 * and the builder share one byte counter, so a refusal raised inside a handler can still name its
 * line and column. The rest are writers, lookups that answer with a pointer into the value, and
 * json_store_object, which adds a type check to the strict read.
 */
#include "core/json.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace tovik::core {

namespace {

// The library's parser skips a leading byte-order mark by itself, so json_from_slice has to look
// for it before parsing.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Builds a Json value from SAX events with a depth limit and an optional refusal of repeated names.
class StrictBuilder {
public:
    // Options and counter are held by reference, so both must outlive the builder. The counter
    // moves on while the parser reads, and fail() needs its value at that moment, not a copy from
    // the start.
    StrictBuilder(const JsonReadOptions& options, std::string_view bytes, const std::size_t& consumed)
        : options_(options), bytes_(bytes), consumed_(consumed) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
    bool string(std::string& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

    // The container is put into its parent first, because open() pushes last_, which put() has
    // just set to it.
    bool start_object(std::size_t) {
        if (!put(Json::object())) return false;
        return open();
    }
    bool key(std::string& k) {
        Json& obj = *stack_.back();
        // A stack of one means the object is the outermost value. In [{"a":1,"a":2}] the stack
        // holds two, so refuse_repeated_top_keys alone lets the second "a" through.
        const bool refuse = options_.refuse_repeated_keys || (options_.refuse_repeated_top_keys && stack_.size() == 1);
        if (refuse && obj.contains(k)) return fail("duplicate field `" + k + "`");
        // The member itself is created only when put() receives its value, so the check above
        // finds earlier members only.
        key_ = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (!put(Json::array())) return false;
        return open();
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
        // The first error stands; a later report doesn't overwrite it.
        if (!error_.empty()) return false;
        error_ = json_exception_text(e);
        // Only syntax errors name their place themselves (a number out of range does not).
        if (!dynamic_cast<const nlohmann::json::parse_error*>(&e)) error_ = at_position(error_, bytes_, position);
        return false;
    }

    Json result;
    std::string error_;

private:
    bool open() {
        // Checked before the push: with max_depth 128 the 128th container finds 127 open and
        // passes, and the 129th is refused.
        if (stack_.size() >= options_.max_depth) return fail("recursion limit exceeded");
        stack_.push_back(last_);
        return true;
    }
    // Stores a value as the root, as the next array element or under the pending key, and leaves
    // last_ pointing to where it now lives.
    bool put(Json v) {
        if (stack_.empty()) {
            result = std::move(v);
            last_ = &result;
        } else if (stack_.back()->is_array()) {
            // Growing the array may move its elements, but the pointers in stack_ stay good: only
            // the innermost open container grows, and none of its elements is open.
            stack_.back()->push_back(std::move(v));
            last_ = &stack_.back()->back();
        } else {
            // A repeated name that was not refused finds its old slot here, so {"a":1,"a":2} ends
            // with 2.
            Json& slot = (*stack_.back())[key_];
            slot = std::move(v);
            last_ = &slot;
        }
        return true;
    }
    // Returns false so that a handler can end the parse with "return fail(...)".
    bool fail(std::string message) {
        if (error_.empty()) error_ = at_position(message, bytes_, consumed_);
        return false;
    }

    const JsonReadOptions& options_;
    std::string_view bytes_;
    const std::size_t& consumed_;
    std::vector<Json*> stack_;
    Json* last_ = nullptr;
    std::string key_;
};

std::string dump(const auto& value, int indent) {
    // With the replace handler, bytes that are not UTF-8 become U+FFFD; the library's default
    // would throw. An indent of -1 gives compact text.
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string json_exception_text(const nlohmann::json::exception& e) {
    std::string text = e.what();
    if (text.starts_with("[json.exception.")) {
        auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    return text;
}

std::expected<Json, std::string> json_from_slice(std::string_view bytes, const JsonReadOptions& options) {
    if (bytes.starts_with(kBom)) return std::unexpected(at_position("expected value", bytes, 1));
    std::size_t consumed = 0;
    StrictBuilder builder(options, bytes, consumed);
    if (!json_sax_parse(bytes, builder, consumed)) {
        if (builder.error_.empty()) builder.error_ = at_position("invalid JSON", bytes, consumed);
        return std::unexpected(builder.error_);
    }
    // A member is not moved implicitly on return; without std::move the whole tree would be
    // copied.
    return std::move(builder.result);
}

std::string json_compact(const OrderedJson& value) { return dump(value, -1); }
std::string json_compact(const Json& value) { return dump(value, -1); }
std::string json_pretty(const OrderedJson& value) { return dump(value, 2); }

OrderedJson json_number(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

std::string json_describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            // Goes through the helper above because a text may hold bad UTF-8; numbers can call
            // value.dump() directly.
            return "string " + dump(value, -1);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string json_type_error(std::string_view found, std::string_view expected) {
    std::string text = "invalid type: ";
    text += found;
    text += ", expected ";
    text += expected;
    return text;
}

TextPosition text_position(std::string_view bytes, std::size_t offset) {
    TextPosition pos;
    if (offset > bytes.size()) offset = bytes.size();
    for (std::size_t i = 0; i < offset; ++i) {
        if (bytes[i] == '\n') {
            ++pos.line;
            pos.column = 0;
        } else {
            ++pos.column;
        }
    }
    return pos;
}

std::string at_position(std::string_view message, std::string_view bytes, std::size_t offset) {
    // Cut to the size first, as the loop below reads bytes[offset - 1]. For "12 \n" and offset 4
    // it steps back to 2, which is column 2.
    if (offset > bytes.size()) offset = bytes.size();
    while (offset > 0 && std::string_view(" \t\r\n").find(bytes[offset - 1]) != std::string_view::npos) --offset;
    auto pos = text_position(bytes, offset);
    return std::string(message) + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

const Json* json_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    // The pointer leads into `object` and is good only while that member exists. A member whose
    // value is null gives a pointer to a null value, not nullptr.
    return it == object.end() ? nullptr : &*it;
}

const std::string* json_text_member(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool json_true_member(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    // There is no conversion: the number 1 and the text "true" both give false.
    return value && value->is_boolean() && value->get<bool>();
}

std::expected<Json, std::string> json_store_object(std::string_view bytes, std::string_view what) {
    JsonReadOptions options;
    // Holds for objects at every depth, not only for the top record.
    options.refuse_repeated_keys = true;
    auto value = json_from_slice(bytes, options);
    if (!value) return value;
    if (!value->is_object()) return std::unexpected(json_type_error(json_describe(*value), what));
    return value;
}

}  // namespace tovik::core
