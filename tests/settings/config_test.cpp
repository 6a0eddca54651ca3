/*
 * Pins down how a settings record is written as JSON, read back, patched and compared field by
 * field. The writers are checked against exact text and against a dump of the whole record; the
 * byte reader and the value reader share one table of inputs, so that they accept and refuse the
 * same things. Field positions matter throughout: the order of config_fields() is the order of the
 * written keys, the meaning of each place in an array-form record, and the index that
 * config_field_equal takes. Most cases start from default_config() and change a few fields, so a
 * field that a text leaves out is expected to keep its default.
 */
#include "settings/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tovik::settings {
namespace {

// Builds the exact pretty text of the default record: two-space indent, declared key order, no
// newline after the last brace. The emoji map may list its two entries in either order, so
// chat_first picks one and the caller compares with both. A new field or a changed default has to
// be entered here as well.
std::string expected_default_pretty(bool chat_first) {
    const std::string emoji = chat_first ? "    \"Chat\": \"few\",\n    \"Social post\": \"few\"\n"
                                         : "    \"Social post\": \"few\",\n    \"Chat\": \"few\"\n";
    return "{\n"
           "  \"velmoURL\": \"" +
           std::string(kDefaultVelmoURL) +
           "\",\n"
           "  \"velmoModel\": \"velmo_9b\",\n"
           "  \"velmoAPIKey\": \"\",\n"
           "  \"useLLM\": true,\n"
           "  \"llmTimeout\": 20.0,\n"
           "  \"hotkey\": \"rightAlt\",\n"
           "  \"lockKey\": \"control\",\n"
           "  \"vocabulary\": [\n"
           "    \"Tovik\",\n"
           "    \"Velmo\",\n"
           "    \"Quarnel\"\n"
           "  ],\n"
           "  \"restoreClipboard\": true,\n"
           "  \"mic\": \"\",\n"
           "  \"openAtLogin\": true,\n"
           "  \"onboarded\": false,\n"
           "  \"userName\": \"\",\n"
           "  \"signOff\": \"Best\",\n"
           "  \"tone\": \"balanced\",\n"
           "  \"links\": {},\n"
           "  \"styleNotes\": {},\n"
           "  \"emoji\": {\n" +
           emoji +
           "  },\n"
           "  \"appOverrides\": {},\n"
           "  \"betaFeatures\": false,\n"
           "  \"betaOff\": [],\n"
           "  \"startupNote\": \"useful\",\n"
           "  \"autoInstallUpdates\": true,\n"
           "  \"findTodos\": true,\n"
           "  \"todoReminders\": true,\n"
           "  \"todosToGoogleTasks\": false,\n"
           "  \"findMoments\": true,\n"
           "  \"chillMotion\": true,\n"
           "  \"role\": \"\",\n"
           "  \"industry\": \"\",\n"
           "  \"workNames\": \"\",\n"
           "  \"languages\": [],\n"
           "  \"corrections\": {},\n"
           "  \"tourSeen\": false,\n"
           "  \"checklistHidden\": false,\n"
           "  \"checklistFinished\": false,\n"
           "  \"usedHandsFree\": false,\n"
           "  \"seenFeatures\": [],\n"
           "  \"accountPromptSeen\": false\n"
           "}";
}

TEST(ConfigWrite, DefaultPrettyIsExact) {
    const std::string text = write_config_pretty(default_config());
    // Either emoji order passes; the text itself is printed on failure because EXPECT_TRUE would
    // show only "false".
    EXPECT_TRUE(text == expected_default_pretty(true) || text == expected_default_pretty(false)) << text;
}

TEST(ConfigWrite, CompactHasNoWhitespaceAndAllKeysInOrder) {
    const std::string text = write_config_compact(default_config());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
    std::size_t at = 0;
    for (const auto& field : config_fields()) {
        // The search starts at the previous key's position, so a key written too early is not
        // found and the order is proved along with the presence. The quotes and the colon keep a
        // name from matching inside a longer one.
        auto found = text.find("\"" + std::string(field.name) + "\":", at);
        ASSERT_NE(found, std::string::npos) << field.name;
        at = found;
    }
    // These two pin the ends: nothing comes before the first field or after the last, which the
    // search above would let through.
    EXPECT_TRUE(text.starts_with("{\"velmoURL\":"));
    EXPECT_TRUE(text.ends_with("\"accountPromptSeen\":false}"));
}

// Whole numbers keep a decimal part, so 20 is written as 20.0 and the field still looks like a
// fraction. JSON has no NaN or infinity, so both are written as null. The readers refuse null for
// llmTimeout, so such a record does not read back.
TEST(ConfigWrite, Numbers) {
    struct Case {
        double value;
        const char* written;
    } cases[] = {
        {5, "5.0"},
        {7.25, "7.25"},
        {20, "20.0"},
        {-3, "-3.0"},
        {0.1, "0.1"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        Config config = default_config();
        config.llmTimeout = c.value;
        // The trailing comma closes the number: without it, a written 7.25 would also satisfy a
        // search for 7.2. It holds because llmTimeout is not the last field.
        const std::string member = std::string("\"llmTimeout\":") + c.written + ",";
        EXPECT_NE(write_config_compact(config).find(member), std::string::npos) << c.written;
        const std::string pretty_member = std::string("\"llmTimeout\": ") + c.written + ",\n";
        EXPECT_NE(write_config_pretty(config).find(pretty_member), std::string::npos) << c.written;
    }
}

TEST(ConfigWrite, TextEscapes) {
    Config config = default_config();
    config.userName =
        "a\nb\"c\\d\te\x01\x1f"
        "\xC3\xA9\xE2\x80\xA8";
    const std::string text = write_config_pretty(config);
    EXPECT_NE(text.find("\"userName\": \"a\\nb\\\"c\\\\d\\te\\u0001\\u001f\xC3\xA9\xE2\x80\xA8\",\n"),
              std::string::npos)
        << text;
}

// The writers put the record together member by member (a shared map brings the text it keeps): the
// text is the whole record's dump, in both layouts, whatever the maps hold.
TEST(ConfigWrite, MemberByMemberIsTheWholeRecordsDump) {
    // Case 0 stays the plain default record. Case 2 has text that needs escaping, an empty value,
    // an empty key and an empty list inside a map; case 3 has an empty map and an empty list,
    // which are laid out as {} and []; case 4 has a map of 200 entries.
    std::vector<Config> cases(5, default_config());
    cases[1].corrections = {{"teh", "the"}};
    cases[2].corrections = {{"a\nb\"c", "\xC3\xA9\t"}, {"x", ""}, {"", "empty key"}};
    cases[2].styleNotes = {{"Email", {"short", "no emoji"}}, {"Chat", {}}};
    cases[2].links = {{"site", "https://example.test/a?b=c"}};
    cases[3].emoji.clear();
    cases[3].vocabulary.clear();
    for (int i = 0; i < 200; ++i) cases[4].corrections["mistake " + std::to_string(i)] = "fix " + std::to_string(i);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Config& c = cases[i];
        for (int round = 0; round < 2; ++round) {  // the second round writes the kept texts
            EXPECT_EQ(write_config_pretty(c), core::json_pretty(config_to_ordered_json(c))) << i;
            EXPECT_EQ(write_config_compact(c), core::json_compact(config_to_ordered_json(c))) << i;
            // The form without the key still has the velmoAPIKey member, in its usual place and
            // with an empty string, so the expected record blanks it and does not erase it.
            core::OrderedJson without = config_to_ordered_json(c);
            without["velmoAPIKey"] = "";
            EXPECT_EQ(write_config_pretty_without_key(c), core::json_pretty(without)) << i;
        }
    }
}

// Copies of the record share the corrections until one of them changes them; a change writes the
// changed map's text, never the old one's.
TEST(ConfigWrite, CopiesShareTheCorrectionsUntilOneChangesThem) {
    Config a = default_config();
    a.corrections = {{"teh", "the"}};
    const std::string before = write_config_compact(a);
    Config b = a;
    // Comparing the addresses of the maps, not their contents, is what shows that the copy shares
    // one map. Changing another field, as with tone below, must not split them.
    EXPECT_EQ(&a.corrections.map(), &b.corrections.map());
    b.tone = "formal";
    EXPECT_EQ(&a.corrections.map(), &b.corrections.map());
    // Writing through operator[] gives b a map of its own first, so a keeps its single entry and
    // its earlier text. If b changed the shared map in place, "adn" would turn up in a as well.
    b.corrections["adn"] = "and";
    EXPECT_NE(&a.corrections.map(), &b.corrections.map());
    EXPECT_EQ(a.corrections.size(), 1u);
    EXPECT_EQ(write_config_compact(a), before);
    EXPECT_NE(write_config_compact(b).find("\"adn\":\"and\""), std::string::npos);
    EXPECT_FALSE(a == b);
    Config c = b;
    // edit() has to split in the same way as operator[]: c drops "adn" while b, which shared the
    // map until now, still writes it. The text kept for the old map must not be reused for c's
    // changed one.
    c.corrections.edit().erase("adn");
    EXPECT_TRUE(a.corrections == c.corrections);  // equal maps, not the same one
    EXPECT_EQ(write_config_compact(c).find("adn"), std::string::npos);
    EXPECT_NE(write_config_compact(b).find("adn"), std::string::npos);
}

// The plain Json value orders its members by name, unlike the ordered form, which follows the
// declared fields. Code that walks this value therefore can't use a member's place as a field
// index.
TEST(ConfigWrite, JsonValueMembersAreSortedByName) {
    const core::Json value = config_to_json_value(default_config());
    ASSERT_EQ(value.size(), kConfigFieldCount);
    EXPECT_EQ(value.begin().key(), "accountPromptSeen");
    EXPECT_EQ((--value.end()).key(), "workNames");
}

// The lookup matches the whole name with case and blanks counted, so "Hotkey", "hotkey " and ""
// give no index. The numbers are positions from zero: hotkey is the sixth field and has index 5.
// Inserting a field before these moves the expected numbers.
TEST(ConfigFields, Index) {
    struct Case {
        std::string_view key;
        std::optional<std::size_t> index;
    } cases[] = {
        {"velmoURL", 0},          {"accountPromptSeen", 38}, {"hotkey", 5},      {"tourSeen", 33},
        {"Hotkey", std::nullopt}, {"hotkey ", std::nullopt}, {"", std::nullopt}, {"hotKey", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(config_field_index(c.key), c.index) << c.key;
    // Each field's own name must lead back to its position, which also rules out two fields with
    // the same name.
    for (std::size_t i = 0; i < kConfigFieldCount; ++i) EXPECT_EQ(config_field_index(config_fields()[i].name), i);
}

// A record that differs from the defaults in fields of each kind, for the round trips. It holds
// the awkward values: a repeated list entry, an empty text and an empty list inside maps, and a
// name with quotes, a newline and a non-ASCII letter. The emptied emoji map matters because the
// default is not empty: if a reader fell back to the default there, the records would differ.
Config rich_config() {
    Config c = default_config();
    c.velmoAPIKey = "sk-secret";
    c.llmTimeout = 7.25;
    c.vocabulary = {"a", "b", "a"};
    c.links = {{"site", "https://example.com"}, {"blog", ""}};
    c.styleNotes = {{"Email", {"short", "warm"}}, {"Chat", {}}};
    c.emoji = {};
    c.appOverrides = {{"code.exe", "Code"}};
    c.betaFeatures = true;
    c.betaOff = {"todos"};
    c.corrections = {{"tovick", "Tovik"}};
    c.userName = "Zoë \"Z\"\nNewline";
    c.tourSeen = true;
    return c;
}

// All three written forms must give back an equal record, the service key included. The assertion
// before each comparison prints the reader's error and stops, since there would be no record to
// dereference.
TEST(ConfigRead, RoundTripsEveryForm) {
    const Config original = rich_config();
    auto from_pretty = read_config_json(write_config_pretty(original));
    ASSERT_TRUE(from_pretty) << from_pretty.error();
    EXPECT_EQ(*from_pretty, original);
    auto from_compact = read_config_json(write_config_compact(original));
    ASSERT_TRUE(from_compact) << from_compact.error();
    EXPECT_EQ(*from_compact, original);
    auto from_value = read_config_value(config_to_json_value(original));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, original);
}

// One table for the byte reader and the value reader: `value_too` runs the same text through
// json_from_slice + read_config_value, whose only differences are repeated keys and long arrays.
struct ReadCase {
    const char* name;
    std::string text;
    bool ok;
    std::string error_part;                         // expected in the error text
    std::function<void(const Config&)> check = {};  // on success
};

// Each text must be well-formed JSON, because ValueTable parses it before reading and stops at a
// text that does not parse. Faults in the syntax itself belong in BytesOnlyRules. In failing rows
// the error part names what was expected or what was found, and the check is left empty.
std::vector<ReadCase> read_cases() {
    return {
        {"empty object", "{}", true, "", [](const Config& c) { EXPECT_EQ(c, default_config()); }},
        {"empty array", "[]", true, "", [](const Config& c) { EXPECT_EQ(c, default_config()); }},
        {"trailing whitespace", "{} \r\n\t ", true, "", {}},
        {"empty list keeps empty", R"({"vocabulary":[],"emoji":{}})", true, "",
         [](const Config& c) {
             // A list or map that is present but empty replaces the default one; vocabulary would
             // otherwise hold its three default words.
             EXPECT_TRUE(c.vocabulary.empty());
             EXPECT_TRUE(c.emoji.empty());
         }},
        {"case variant ignored", R"({"Hotkey":"rightCtrl"})", true, "",
         [](const Config& c) { EXPECT_EQ(c.hotkey, "rightAlt"); }},
        {"unknown keys skipped", R"({"zzz":[1,{"a":null}],"zzz":2,"mic":"USB"})", true, "",
         [](const Config& c) { EXPECT_EQ(c.mic, "USB"); }},
        {"integer timeout", R"({"llmTimeout":30})", true, "", [](const Config& c) { EXPECT_EQ(c.llmTimeout, 30.0); }},
        {"fraction timeout", R"({"llmTimeout":7.5})", true, "", [](const Config& c) { EXPECT_EQ(c.llmTimeout, 7.5); }},
        {"exponent negative timeout", R"({"llmTimeout":-1e1})", true, "",
         [](const Config& c) { EXPECT_EQ(c.llmTimeout, -10.0); }},
        {"style notes", R"({"styleNotes":{"Email":["a","b"],"Chat":[]}})", true, "",
         [](const Config& c) {
             // A style note's value is a list of texts, and an empty list still leaves its key in
             // the map, so at("Chat") finds it and does not throw.
             EXPECT_EQ(c.styleNotes.at("Email"), (TextList{"a", "b"}));
             EXPECT_TRUE(c.styleNotes.at("Chat").empty());
         }},
        {"array of five", R"(["u","m","k",false,5])", true, "",
         [](const Config& c) {
             // An array fills the fields by position: "u" goes to index 0, "k" to 2, false to 3
             // and 5 to 4. The fields after the array's end, from hotkey on, keep their defaults.
             EXPECT_EQ(c.velmoURL, "u");
             EXPECT_EQ(c.velmoAPIKey, "k");
             EXPECT_FALSE(c.useLLM);
             EXPECT_EQ(c.llmTimeout, 5.0);
             EXPECT_EQ(c.hotkey, "rightAlt");
             EXPECT_EQ(c.signOff, "Best");
         }},
        {"timeout as string", R"({"llmTimeout":"30"})", false, "expected f64"},
        {"timeout null", R"({"llmTimeout":null})", false, "invalid type: null"},
        {"timeout true", R"({"llmTimeout":true})", false, "expected f64"},
        {"switch as 1", R"({"useLLM":1})", false, "expected a boolean"},
        {"text null", R"({"mic":null})", false, "expected a string"},
        {"list with number", R"({"vocabulary":["a",1]})", false, "expected a string"},
        {"list as string", R"({"vocabulary":"a"})", false, "expected a sequence"},
        {"style note string", R"({"styleNotes":{"Email":"short"}})", false, "expected a sequence"},
        {"style note number in list", R"({"styleNotes":{"Email":["a",2]}})", false, "expected a string"},
        {"map value number", R"({"links":{"a":1}})", false, "expected a string"},
        {"map value nested", R"({"links":{"a":["x"]}})", false, "expected a string"},
        {"map as array", R"({"links":[]})", false, "expected a map"},
        {"fifth null", R"(["u","m","k",false,null])", false, "invalid type: null"},
        {"top null", "null", false, "expected struct Config"},
        {"top number", "5", false, "expected struct Config"},
        {"top string", "\"x\"", false, "expected struct Config"},
    };
}

TEST(ConfigRead, BytesTable) {
    for (const auto& c : read_cases()) {
        auto result = read_config_json(c.text);
        EXPECT_EQ(result.has_value(), c.ok) << c.name << ": " << (result ? "" : result.error());
        // The check runs only where one was given; calling an empty std::function would throw.
        if (result && c.check) c.check(*result);
        if (!result && !c.ok) {
            EXPECT_NE(result.error().find(c.error_part), std::string::npos) << c.name << ": " << result.error();
            // The byte reader knows where it stopped, so its errors must name a line. ValueTable
            // asks for the opposite, because a parsed value no longer has positions.
            EXPECT_NE(result.error().find(" at line "), std::string::npos) << c.name << ": " << result.error();
        }
    }
}

TEST(ConfigRead, ValueTable) {
    for (const auto& c : read_cases()) {
        auto value = core::json_from_slice(c.text);
        ASSERT_TRUE(value) << c.name;
        // Reads the parsed value and not the text, so both readers are held to the same outcome
        // and the same error part for each row.
        auto result = read_config_value(*value);
        EXPECT_EQ(result.has_value(), c.ok) << c.name;
        if (result && c.check) c.check(*result);
        if (!result && !c.ok) {
            EXPECT_NE(result.error().find(c.error_part), std::string::npos) << c.name << ": " << result.error();
            EXPECT_EQ(result.error().find(" at line "), std::string::npos) << c.name;
        }
    }
}

TEST(ConfigRead, BytesOnlyRules) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string error_part;
    } cases[] = {
        {"known key twice", R"({"hotkey":"rightAlt","hotkey":"rightAlt"})", false, "duplicate field `hotkey`"},
        {"map key twice keeps later", R"({"links":{"a":"1","a":"2"}})", true, ""},
        {"bom", "\xEF\xBB\xBF{}", false, "line 1"},
        {"empty", "", false, "line 1"},
        {"only whitespace", "  \n ", false, "line 2"},
        {"trailing data", "{} x", false, "line 1"},
        {"trailing second object", "{}{}", false, "line 1"},
        {"missing comma", R"({"mic":"a" "tone":"b"})", false, "line 1"},
        {"comma before brace", R"({"mic":"a",})", false, "line 1"},
        {"control char in string", "{\"mic\":\"a\x01\"}", false, "line 1"},
        {"invalid utf-8", "{\"mic\":\"\xC3\x28\"}", false, "line 1"},
        {"array of 40",
         [] {
             // Takes the default record's values in field order, which makes a valid full array,
             // and adds one more. The 39 real values have the right kinds, so the extra one is the
             // only thing left to refuse.
             const core::OrderedJson record = config_to_ordered_json(default_config());
             core::OrderedJson values = core::OrderedJson::array();
             for (const auto& [k, v] : record.items()) values.push_back(v);
             values.push_back("one too many");
             return core::json_compact(values);
         }(),
         false, "trailing characters"},
        {"error on line 3", "{\n  \"mic\": \"a\",\n  \"useLLM\": 1\n}", false, "line 3"},
    };
    for (const auto& c : cases) {
        auto result = read_config_json(c.text);
        EXPECT_EQ(result.has_value(), c.ok) << c.name;
        if (!result && !c.ok) {
            EXPECT_NE(result.error().find(c.error_part), std::string::npos) << c.name << ": " << result.error();
        }
    }
    auto links = read_config_json(R"({"links":{"a":"1","a":"2"}})");
    ASSERT_TRUE(links);
    // The table only showed that a repeated map key is accepted; this shows that the later value,
    // "2", wins.
    EXPECT_EQ(links->links, (TextMap{{"a", "2"}}));
}

TEST(ConfigRead, UnknownKeyNestedIsSkippedUpToTheOneNestingLimit) {
    // Depth 3, for example, puts two {"a": wrappers around the 1, and the record's own brace makes
    // the third level. The mic member comes after the nested value on purpose: it is read
    // correctly only if the skip ends exactly where that value does.
    const auto with_depth = [](std::size_t depth) {  // the record itself is one level
        std::string deep;
        for (std::size_t i = 1; i < depth; ++i) deep += "{\"a\":";
        deep += "1";
        for (std::size_t i = 1; i < depth; ++i) deep += "}";
        return "{\"deep\":" + deep + ",\"mic\":\"USB\"}";
    };
    // Tries the limit itself, one level more, and a depth of 600. An unknown key gets no allowance
    // of its own, so both parsers must change from accepting to refusing at the same depth.
    for (std::size_t depth : {core::kJsonMaxDepth, core::kJsonMaxDepth + 1, std::size_t{600}}) {
        const std::string text = with_depth(depth);
        auto result = read_config_json(text);
        // The store's second parse of the same bytes agrees.
        EXPECT_EQ(result.has_value(), core::json_from_slice(text).has_value()) << depth;
        if (depth <= core::kJsonMaxDepth) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->mic, "USB");
        } else {
            ASSERT_FALSE(result) << depth;
            EXPECT_TRUE(result.error().starts_with("recursion limit exceeded at line 1")) << result.error();
        }
    }
}

TEST(ConfigRead, ValueArrayOver39IsWrongLength) {
    core::Json value = core::Json::array();
    // Forty texts are one more than the 39 fields. The fourth place, useLLM, would not take a text
    // either, yet the error must be about the length and not about that value's kind.
    for (int i = 0; i < 40; ++i) value.push_back("x");
    auto result = read_config_value(value);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("invalid length 40"), std::string::npos) << result.error();
}

// The patch is put over the record key by key: the same record (or the same failure) as reading the
// record's JSON value with the patch's members put over it.
TEST(ConfigPatch, SameAsPuttingThePatchOverTheRecordsValue) {
    // The base maps and lists are filled so that replacing can be told from merging: after
    // {"corrections":{"a":"b"}} the record has that one entry, and "teh" and "adn" are gone.
    Config base = default_config();
    base.corrections = {{"teh", "the"}, {"adn", "and"}};
    base.styleNotes = {{"Email", {"short", "warm"}}};
    base.vocabulary = {"Tovik"};
    base.usedHandsFree = true;
    const char* patches[] = {
        R"({"tone":"casual"})",
        R"({"corrections":{"a":"b"}})",
        R"({"corrections":{}})",
        R"({"styleNotes":{"Chat":["x"]},"hotkey":"rightCtrl"})",
        R"({"vocabulary":["A","B"],"unknown":{"deep":[1,2,3]}})",
        R"({"llmTimeout":3.5,"useLLM":false})",
        R"({"useLLM":"yes"})",
        R"({"mic":null})",
        R"({"corrections":{"a":1}})",
        R"({"styleNotes":{"Chat":"x"}})",
        R"({"vocabulary":[1]})",
        R"({"nothing":"known"})",
        R"({})",
        R"([])",
        R"([{"tone":"casual"}])",
        R"(null)",
        R"("tone")",
        R"(7)",
    };
    for (const char* text : patches) {
        const core::Json patch = core::Json::parse(text);
        core::Json value = config_to_json_value(base);
        // A patch that is not an object puts nothing over the value, so for [], null, "tone" or 7
        // the expected result is the base record unchanged and not an error. The array holding
        // {"tone":"casual"} is ignored in the same way.
        if (patch.is_object())
            for (const auto& [key, v] : patch.items()) value[key] = v;
        auto expected = read_config_value(value);
        auto got = apply_config_patch(base, patch);
        ASSERT_EQ(got.has_value(), expected.has_value()) << text;
        if (got) {
            EXPECT_EQ(*got, *expected) << text;
        } else {
            // The messages must be the same text, so a caller can't tell which of the two ways was
            // used.
            EXPECT_EQ(got.error(), expected.error()) << text;
        }
    }
}

TEST(ConfigFields, FieldEqualComparesOneFieldOfEachKind) {
    const Config base = default_config();
    // A record must equal itself at each index first; otherwise a field that always compares as
    // different could pass below as a changed one.
    for (std::size_t i = 0; i < kConfigFieldCount; ++i) EXPECT_TRUE(config_field_equal(base, base, i)) << i;
    Config other = base;
    other.tone = "casual";
    // Negated and not set to a fixed value, so that it differs whatever the default is.
    other.useLLM = !base.useLLM;
    other.llmTimeout = 3;
    other.vocabulary.push_back("more");
    other.corrections["a"] = "b";
    other.styleNotes["Chat"] = {"x"};
    const std::string changed[] = {"tone", "useLLM", "llmTimeout", "vocabulary", "corrections", "styleNotes"};
    for (std::size_t i = 0; i < kConfigFieldCount; ++i) {
        const std::string name(config_fields()[i].name);
        // True for the six names above. Those indexes must compare as different and all the others
        // as equal, which catches an index that looks at a neighbouring field.
        const bool differs = std::find(std::begin(changed), std::end(changed), name) != std::end(changed);
        EXPECT_EQ(config_field_equal(base, other, i), !differs) << name;
    }
}

// The record alone can't tell this: tourSeen is false by default, so {"tourSeen":false} and {}
// read the same. Only a key of the outer object counts, whatever its value; the same name inside
// links or an unknown member does not, nor does an array.
TEST(ConfigRead, FileFormTellsWhetherTheObjectNamesTourSeen) {
    const struct {
        const char* text;
        bool names;
    } cases[] = {
        {R"({"tourSeen":false})", true},
        {R"({"tourSeen":true,"tone":"casual"})", true},
        {R"({"tone":"casual"})", false},
        {R"({})", false},
        {R"({"unknown":{"tourSeen":true}})", false},
        {R"({"links":{"tourSeen":"x"}})", false},
        {R"(["u"])", false},
    };
    for (const auto& c : cases) {
        auto read = read_config_file_json(c.text);
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(read->names_tour_seen, c.names) << c.text;
    }
}

}  // namespace
}  // namespace tovik::settings
