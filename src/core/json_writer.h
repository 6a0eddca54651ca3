// The stores' JSON writer: a record written member by member straight into text, the same text as
// json_compact or json_pretty give for the same value built as an OrderedJson.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovik::core {

// Appends to `out`: compact (no blanks or line breaks outside strings) or pretty (two-space
// indentation, ": " after a name, an empty object or array as {} or []). Texts are escaped as the
// compact writer escapes them (the quotation mark, the reverse solidus and the control characters;
// text that is not UTF-8 has what isn't replaced); numbers as json_number writes them. The caller writes
// a well-formed value: a name before each member of an object, every container closed.
class JsonWriter {
public:
    enum class Layout { Compact, Pretty };
    explicit JsonWriter(std::string& out, Layout layout = Layout::Compact) : out_(out), layout_(layout) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // The name of the object member whose value comes next.
    JsonWriter& key(std::string_view name);

    JsonWriter& text(std::string_view value);
    JsonWriter& number(double value);  // not finite: null
    JsonWriter& boolean(bool value);
    JsonWriter& null();

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void new_line();

    std::string& out_;
    Layout layout_;
    std::vector<bool> filled_;  // per open container: whether it has a member yet
    bool after_key_ = false;
};

// Appends `value` as a JSON string, as the compact writer writes it.
void append_json_text(std::string& out, std::string_view value);

}  // namespace tovik::core
