/*
 * Compares JsonWriter, which writes piece by piece, with the functions that write a finished
 * value. write_value replays a value as calls on the writer, and the text must equal byte for byte
 * what json_compact or json_pretty gives for the same value. Those two functions are the reference
 * here, so a change in their format has to be made in the writer as well. One test drives the
 * writer by hand to show chaining and appending.
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.h"

namespace tovik::core {
namespace {

// Writes a value member by member, as a store writes its record.
void write_value(JsonWriter& json, const OrderedJson& value) {
    if (value.is_object()) {
        json.begin_object();
        for (const auto& [name, member] : value.items()) {
            // The name goes out first and the recursive call then writes exactly one value for it,
            // which may itself be a whole container.
            json.key(name);
            write_value(json, member);
        }
        json.end_object();
    } else if (value.is_array()) {
        json.begin_array();
        for (const auto& item : value) write_value(json, item);
        json.end_array();
    } else if (value.is_string()) {
        json.text(value.get<std::string>());
    } else if (value.is_number()) {
        // Every number goes through double, so an integer would come out as "2.0" where the
        // reference writes "2". The samples therefore make their numbers with json_number from
        // doubles.
        json.number(value.get<double>());
    } else if (value.is_boolean()) {
        json.boolean(value.get<bool>());
    } else {
        json.null();
    }
}

std::string written(const OrderedJson& value, JsonWriter::Layout layout) {
    // The writer works directly on this string. The text is complete once the outermost value has
    // ended, without a closing call.
    std::string out;
    JsonWriter json(out, layout);
    write_value(json, value);
    return out;
}

// Values of every shape: nesting, empty containers, escapes, text that is not UTF-8, numbers.
std::vector<OrderedJson> samples() {
    std::vector<OrderedJson> values;
    values.push_back(OrderedJson::object());
    values.push_back(OrderedJson::array());
    values.push_back(OrderedJson("plain"));
    values.push_back(json_number(3.0));
    values.push_back(nullptr);
    OrderedJson record = OrderedJson::object();
    record["zeta"] = "quote \" backslash \\ slash / tab \t line \n return \r bell \x07 del \x7f";
    record["alpha"] = "caf\xc3\xa9 \xf0\x9f\x8e\x99 \x01\x1f \b\f";
    // \xff and \xfe never occur in UTF-8, and the final \xc3 starts a character that the text cuts
    // off.
    record["bad"] = std::string("not \xff\xfe utf-8 \xc3");
    record["numbers"] = OrderedJson::array(
        {json_number(0.1), json_number(-2.0), json_number(1e300), json_number(std::nan("")), json_number(12.5)});
    record["empty list"] = OrderedJson::array();
    record["empty map"] = OrderedJson::object();
    record["switches"] = OrderedJson::array({true, false, nullptr});
    record["nested"] = OrderedJson::object();
    // The name k"ey checks that names are escaped like texts.
    record["nested"]["items"] =
        OrderedJson::array({OrderedJson::object(), OrderedJson::array({OrderedJson::array()}),
                            OrderedJson::object({{"k\"ey", "v"}, {"x", OrderedJson::array()}})});
    values.push_back(record);
    // Repeats the record one level deeper, so the pretty layout has to indent everything in it
    // further.
    values.push_back(OrderedJson::array({record, record["nested"], "tail"}));
    return values;
}

TEST(JsonWriterTest, CompactTextIsTheCompactWritersText) {
    for (const auto& value : samples()) EXPECT_EQ(written(value, JsonWriter::Layout::Compact), json_compact(value));
}

TEST(JsonWriterTest, PrettyTextIsThePrettyWritersText) {
    for (const auto& value : samples()) EXPECT_EQ(written(value, JsonWriter::Layout::Pretty), json_pretty(value));
}

TEST(JsonWriterTest, WritesARecordByHand) {
    // The writer appends: text already in the string stays, and indentation does not count it.
    std::string out = "prefix ";
    JsonWriter json(out, JsonWriter::Layout::Pretty);
    json.begin_object();
    json.key("items").begin_array().text("a").number(2.0).end_array();
    json.key("none").null();
    json.key("empty").begin_object().end_object();
    json.end_object();
    EXPECT_EQ(out, "prefix {\n  \"items\": [\n    \"a\",\n    2.0\n  ],\n  \"none\": null,\n  \"empty\": {}\n}");

    std::string compact;
    // No layout is given here, and the result shows that compact is the default. Infinity is
    // written as null.
    JsonWriter(compact).begin_array().number(std::numeric_limits<double>::infinity()).boolean(true).end_array();
    EXPECT_EQ(compact, "[null,true]");
}

TEST(JsonWriterTest, TextsAreEscapedAsTheCompactWriterEscapes) {
    // In the third text \xc3 announces a second byte but "(" follows. The last one needs its
    // explicit length of 10 to keep the NUL.
    for (const std::string& text : {std::string(""), std::string("\x1b[0m \"x\" \\"), std::string("\xc3\x28 bad"),
                                    std::string("nul \0 byte", 10)}) {
        std::string out;
        append_json_text(out, text);
        EXPECT_EQ(out, json_compact(Json(text))) << text;
    }
}

}  // namespace
}  // namespace tovik::core
