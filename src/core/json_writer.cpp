/*
 * Writes JSON straight into the caller's string without building a value first. Every name and
 * value starts with before_value, which decides from two pieces of state, the stack of open
 * containers and the flag set by key, whether a comma and a new line are due. Texts and names both
 * pass through append_json_text, so they are escaped alike.
 */
#include "core/json_writer.h"

#include "core/json.h"
#include "core/text.h"

namespace tovik::core {

void append_json_text(std::string& out, std::string_view text) {
    if (!valid_utf8(text)) {
        // The library's writer does the replacing of bad bytes, at the price of a copy; valid text
        // takes the direct way below.
        out += json_compact(Json(std::string(text)));
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that the bytes of non-ASCII characters compare as 0x80 and up and are
        // copied unchanged, not taken for control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Copies the run before the special byte and starts the next run after it. For a"b, "a" is
        // copied at i = 1, then the escape, and "b" after the loop.
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text, plain, text.size() - plain);
    out += '"';
}

void JsonWriter::new_line() {
    if (layout_ == Layout::Compact) return;
    out_ += '\n';
    // The indentation follows the number of containers open at this moment, so callers must push
    // or pop before or after this call with care.
    out_.append(filled_.size() * 2, ' ');
}

void JsonWriter::before_value() {
    // The value after a name stays on its line; key() has already written the comma and line break
    // for the pair.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (filled_.empty()) return;  // the outermost value
    if (filled_.back()) out_ += ',';
    filled_.back() = true;
    new_line();
}

void JsonWriter::open(char bracket) {
    // Must come before the push, as it writes the comma for the parent container and marks the
    // parent as filled.
    before_value();
    out_ += bracket;
    filled_.push_back(false);
}

void JsonWriter::close(char bracket) {
    // Needs an open container. The entry is popped before new_line so that the bracket is indented
    // like the line that opened it; an empty container gets no line break and stays {} or [].
    const bool filled = filled_.back();
    filled_.pop_back();
    if (filled) new_line();
    out_ += bracket;
}

JsonWriter& JsonWriter::begin_object() {
    open('{');
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    open('[');
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    append_json_text(out_, name);
    out_ += layout_ == Layout::Compact ? ":" : ": ";
    // Set only after before_value has run for the name itself, or the name would lose its comma.
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::text(std::string_view value) {
    before_value();
    append_json_text(out_, value);
    return *this;
}

JsonWriter& JsonWriter::number(double value) {
    before_value();
    // Whole numbers keep their floating-point form: 3 is written as 3.0.
    out_ += json_compact(json_number(value));
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

}  // namespace tovik::core
