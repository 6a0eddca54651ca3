/*
 * Pins how JSON text is read and written. json_from_slice turns text into a value or into an error
 * that names a line and a column, while json_compact and json_pretty turn values back into text.
 * Written text is compared exactly, so number format, escapes and member order are all part of
 * what callers can rely on. The last tests cover the wording of type errors and the step from a
 * byte offset to a line and column.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tovik::core {
namespace {

// Both helpers build valid JSON, so only the depth limit can refuse it. nested_objects(2) gives
// {"a":{"a":1}}: the innermost 1 does not count as a level.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

TEST(JsonRead, AcceptsValidText) {
    struct Case {
        std::string text;
        Json want;
    };
    const Case cases[] = {
        {"null", nullptr},
        {"true", true},
        {"-12", -12},
        {"18446744073709551615", 18446744073709551615ull},
        {"7.25", 7.25},
        {"\"caf\xC3\xA9 \\u00e9 \\ud83d\\ude00\"", "caf\xC3\xA9 \xC3\xA9 \xF0\x9F\x98\x80"},
        {"{\"b\":[1,{\"c\":null}],\"a\":{}}", Json::parse("{\"a\":{},\"b\":[1,{\"c\":null}]}")},
        {" \t\r\n[1]", Json::array({1})},
        {"[1] ", Json::array({1})},
        {"[1]\t\r\n", Json::array({1})},
        {"{}\n\n", Json::object()},
    };
    for (const auto& c : cases) {
        auto v = json_from_slice(c.text);
        ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
        EXPECT_EQ(*v, c.want) << c.text;
    }
}

TEST(JsonRead, RefusesBrokenText) {
    // Texts with a NUL inside are built with an explicit length, because a string made from a bare
    // literal would stop at the NUL and the case would test something else.
    const std::string cases[] = {
        "",
        " ",
        "[1] x",
        "[1]]",
        "{} {}",
        "1 2",
        "[1]\f",  // form feed is not JSON white space
        "[1]\v",
        "\xEF\xBB\xBF[1]",  // byte-order mark
        "[1,]",
        "{\"a\":1,}",
        "{'a':1}",
        "[01]",
        "[NaN]",
        "[Infinity]",
        "[1e400]",      // out of range
        "\"a\nb\"",     // raw control character in a string
        "\"\xFF\"",     // invalid UTF-8
        "\"\\ud800\"",  // lone surrogate escape
        "// c\n1",      // comments
        "{\"a\" 1}",
        "[\"abc",
        "tru",
        std::string("[1]\0", 4),  // the parser alone would take NUL for the end
        std::string("[1]\0garbage", 11),
        std::string("[1\0]", 4),
        std::string("\"a\0\"", 4),
    };
    for (const auto& text : cases) {
        auto v = json_from_slice(text);
        ASSERT_FALSE(v.has_value()) << text;
        // Whatever the reason for a refusal, the message must say where it happened.
        EXPECT_NE(v.error().find("line"), std::string::npos) << v.error();
        EXPECT_NE(v.error().find("column"), std::string::npos) << v.error();
    }
}

TEST(JsonRead, ErrorsNameTheirPlace) {
    EXPECT_EQ(json_from_slice("\xEF\xBB\xBF{}").error(), "expected value at line 1 column 1");
    // Only the start of this message is compared below, which leaves the exact column open. The
    // second "a" stands on the third line.
    auto v = json_from_slice("{\n  \"a\": 1,\n  \"a\": 2\n}", {.refuse_repeated_keys = true});
    ASSERT_FALSE(v.has_value());
    EXPECT_TRUE(v.error().starts_with("duplicate field `a` at line 3 column ")) << v.error();
    // Column 6 is the last character of the number, counted from 1 with the bracket included.
    EXPECT_EQ(json_from_slice("[1e400]").error(), "number overflow parsing '1e400' at line 1 column 6");
    // The NUL is the fifth character, after the space, and is reported at its own place.
    EXPECT_EQ(json_from_slice(std::string("[1] \0", 5)).error(), "invalid JSON at line 1 column 5");
    auto t = json_from_slice("[1,\n2] x");
    ASSERT_FALSE(t.has_value());
    EXPECT_NE(t.error().find("line 2"), std::string::npos) << t.error();
}

TEST(JsonRead, DepthLimit) {
    struct Case {
        std::string text;
        JsonReadOptions options;
        bool ok;
    };
    // The default limit of 128 levels holds for arrays and objects alike and is inclusive. The
    // text with 100000 levels has to come back as an ordinary error too.
    const Case cases[] = {
        {nested_arrays(128), {}, true},
        {nested_arrays(129), {}, false},
        {nested_objects(128), {}, true},
        {nested_objects(129), {}, false},
        {nested_arrays(100000), {}, false},
        {nested_arrays(3), {.max_depth = 3}, true},
        {nested_arrays(4), {.max_depth = 3}, false},
    };
    for (const auto& c : cases) {
        auto v = json_from_slice(c.text, c.options);
        // Prints the length and not the text, which can be 200000 characters long.
        EXPECT_EQ(v.has_value(), c.ok) << c.text.size();
        if (!v) {
            EXPECT_TRUE(v.error().starts_with("recursion limit exceeded at line 1 column ")) << v.error();
        }
    }
}

TEST(JsonRead, RepeatedKeys) {
    const std::string text = "{\"a\":1,\"b\":{\"x\":1,\"x\":[2]},\"a\":3}";
    // By default the later value replaces the earlier one completely, even with another type: "x"
    // goes from 1 to [2]. The size of 2 shows that the repeated "a" leaves no second entry.
    auto last_wins = json_from_slice(text);
    ASSERT_TRUE(last_wins.has_value());
    EXPECT_EQ((*last_wins)["a"], 3);
    EXPECT_EQ((*last_wins)["b"]["x"], Json::array({2}));
    EXPECT_EQ(last_wins->size(), 2u);

    auto refused = json_from_slice(text, {.refuse_repeated_keys = true});
    ASSERT_FALSE(refused.has_value());
    // "x" is named although "a" is repeated too, because the second "x" comes earlier in the text
    // than the second "a".
    EXPECT_TRUE(refused.error().starts_with("duplicate field `x`")) << refused.error();

    // The same name in different objects is no repetition.
    EXPECT_TRUE(json_from_slice("{\"a\":{\"a\":1},\"b\":{\"a\":2}}", {.refuse_repeated_keys = true}).has_value());
}

TEST(JsonWrite, CompactAndPretty) {
    // OrderedJson keeps the order in which members were added, so "zeta" is written before
    // "alpha".
    OrderedJson record;
    record["zeta"] = 20.0;
    record["alpha"] = 7.25;
    // json_number turns NaN and infinity into null, for which JSON has no number. "raw_nan" skips
    // that helper and must still come out as null.
    record["nan"] = json_number(std::nan(""));
    record["inf"] = json_number(std::numeric_limits<double>::infinity());
    record["raw_nan"] = std::numeric_limits<double>::quiet_NaN();
    record["int"] = 3;
    record["ctl"] = std::string("a\x1f\x01\tb\"\\/");
    record["text"] = "caf\xC3\xA9 \xF0\x9F\x98\x80";
    record["list"] = OrderedJson::array({0.1, -0.0, 1e21, json_number(1.5)});

    EXPECT_EQ(json_compact(record),
              "{\"zeta\":20.0,\"alpha\":7.25,\"nan\":null,\"inf\":null,\"raw_nan\":null,\"int\":3,"
              "\"ctl\":\"a\\u001f\\u0001\\tb\\\"\\\\/\",\"text\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\","
              "\"list\":[0.1,-0.0,1e+21,1.5]}");

    OrderedJson small;
    small["b"] = 20.0;
    small["a"] = OrderedJson::array({1, "x"});
    small["e"] = OrderedJson::object();
    EXPECT_EQ(json_pretty(small), "{\n  \"b\": 20.0,\n  \"a\": [\n    1,\n    \"x\"\n  ],\n  \"e\": {}\n}");

    // Unordered values write their members sorted by name.
    Json sorted = {{"b", 1}, {"a", 2}};
    EXPECT_EQ(json_compact(sorted), "{\"a\":2,\"b\":1}");
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xFF escape. The broken byte is written as U+FFFD, the three bytes EF BF BD.
    OrderedJson v = std::string(
        "a\xFF"
        "b");
    EXPECT_EQ(json_compact(v),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(JsonWrite, ReadBackRoundTrip) {
    // Already compact and with its names in sorted order, since an unordered value is written
    // sorted. Any other order would not survive the round trip.
    const std::string text = "{\"a\":[1,2.5,-3,\"x\\u001fy\",null,true],\"b\":{\"c\":\"\xC3\xA9\"}}";
    auto v = json_from_slice(text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(json_compact(*v), text);
}

TEST(JsonDescribe, Names) {
    struct Case {
        Json value;
        const char* text;
    };
    // Scalars are described with their value, containers only by their kind.
    const Case cases[] = {
        {nullptr, "null"},         {true, "boolean `true`"},    {5, "integer `5`"},      {7.5, "floating point `7.5`"},
        {"abc", "string \"abc\""}, {Json::array(), "sequence"}, {Json::object(), "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_describe(c.value), c.text);
    EXPECT_EQ(json_type_error("null", "a string"), "invalid type: null, expected a string");
}

TEST(JsonPosition, LinesAndColumns) {
    struct Case {
        std::size_t offset;
        std::size_t line, column;
    };
    const std::string text = "ab\ncd\n\nef";
    const Case cases[] = {{0, 1, 0}, {1, 1, 1}, {3, 2, 0}, {5, 2, 2}, {7, 4, 0}, {9, 4, 2}, {99, 4, 2}};
    for (const auto& c : cases) {
        auto pos = text_position(text, c.offset);
        EXPECT_EQ(pos.line, c.line) << c.offset;
        EXPECT_EQ(pos.column, c.column) << c.offset;
    }
    EXPECT_EQ(at_position("oops", text, 5), "oops at line 2 column 2");
}

}  // namespace
}  // namespace tovik::core
