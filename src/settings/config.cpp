/*
 * Turns the settings record into JSON and back, driven by one table that pairs each key with a
 * pointer to its Config member. Writing walks the table in field order and visits each member
 * pointer. Reading has two routes: an already parsed value goes through read_member, while
 * config.json bytes go through ConfigSax, which fills a Config as the parser's events arrive and
 * uses read_member for plain values directly in the record. Both routes start from
 * default_config(), so an absent key keeps its default; a patch starts from the config it is
 * given.
 */
#include "settings/config.h"

#include <bitset>
#include <cmath>
#include <unordered_map>

namespace tovik::settings {

using core::Json;
using core::OrderedJson;

// Built once, on the first call, from the key list in config.h. The index of an entry is its field
// number, which the array form, config_field_index and ConfigSax's present_ bits share, so
// reordering the list changes what an array-form file means. The type of &Config::name picks the
// variant alternative.
const std::array<ConfigField, kConfigFieldCount>& config_fields() {
    static const std::array<ConfigField, kConfigFieldCount> fields{{
#define TOVIK_CONFIG_FIELD(name, type, value, sync) {#name, &Config::name},
        TOVIK_CONFIG_KEYS(TOVIK_CONFIG_FIELD)
#undef TOVIK_CONFIG_FIELD
    }};
    return fields;
}

Config default_config() {
    // A plain Config has its numbers and switches set but its texts, lists and maps empty; the
    // assignments below fill those too, so hotkey becomes "rightAlt".
    Config c;
// The stated return type lets {} in the key list serve for a text, a list or a map alike.
#define TOVIK_CONFIG_DEFAULT(name, type, value, sync) c.name = []() -> type { return value; }();
    TOVIK_CONFIG_KEYS(TOVIK_CONFIG_DEFAULT)
#undef TOVIK_CONFIG_DEFAULT
    return c;
}

std::optional<std::size_t> config_field_index(std::string_view key) {
    // Built once on first use. The keys are views of the names in the static table, so they stay
    // valid as long as the map does.
    static const auto index = [] {
        std::unordered_map<std::string_view, std::size_t> m;
        for (std::size_t i = 0; i < kConfigFieldCount; ++i) m.emplace(config_fields()[i].name, i);
        return m;
    }();
    auto it = index.find(key);
    if (it == index.end()) return std::nullopt;
    return it->second;
}

// ---- writing -------------------------------------------------------------------------------

namespace {

template <typename J, typename Map>
J map_value(const Map& map) {
    J obj = J::object();
    auto& members = obj.template get_ref<typename J::object_t&>();
    if constexpr (std::is_same_v<J, OrderedJson>) {
        // The map's keys are unique: append them without the ordered object's linear look-up per key,
        // which made large maps quadratic.
        using Base = typename OrderedJson::object_t::Container;
        auto& entries = static_cast<Base&>(members);
        entries.reserve(map.size());
        for (const auto& [k, val] : map) entries.emplace_back(k, J(val));
    } else {
        // Json sorts its members by name, so the order the map yields its entries in does not show
        // here; in the ordered form above it does.
        for (const auto& [k, val] : map) members.emplace(k, J(val));
    }
    return obj;
}

template <typename J>
J member_value(const Config& config, const ConfigMember& member) {
    // Each member pointer type gets its own instance of the lambda, and the branch for its value
    // type is chosen at compile time.
    return std::visit(
        [&](auto ptr) -> J {
            const auto& v = config.*ptr;
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                // JSON cannot express infinity or NaN, so such a number is written as null.
                if (!std::isfinite(v)) return nullptr;
                return v;
            } else if constexpr (std::is_same_v<T, SharedTextMap>) {
                return map_value<J>(v.map());
            } else if constexpr (std::is_same_v<T, TextMap> || std::is_same_v<T, TextListMap>) {
                return map_value<J>(v);
            } else {
                return v;
            }
        },
        member);
}

enum class Layout { Compact, Pretty };

// The record as JSON text, member by member, the same text as the whole record's dump: a shared map
// brings the text it keeps, so a large map left unchanged is not written out again. `key_override`
// replaces the service key's value.
std::string write_config_text(const Config& config, Layout layout, const std::string* key_override = nullptr) {
    const bool pretty = layout == Layout::Pretty;
    std::string out = "{";
    bool first = true;
    for (const auto& field : config_fields()) {
        // The separator goes before each member, not after it, so no comma follows the last one.
        out += first ? (pretty ? "\n  " : "") : (pretty ? ",\n  " : ",");
        first = false;
        // The name is written as a JSON string, which supplies its quotes.
        out += core::json_compact(OrderedJson(std::string(field.name)));
        out += pretty ? ": " : ":";
        if (const auto* shared = std::get_if<SharedTextMap Config::*>(&field.member)) {
            const SharedTextMap& map = config.**shared;
            out += pretty ? map.pretty_json(1) : map.compact_json();
            continue;
        }
        OrderedJson value = member_value<OrderedJson>(config, field.member);
        // Only the text being written changes; config keeps its own key.
        if (key_override && field.name == "velmoAPIKey") value = *key_override;
        if (!pretty) {
            out += core::json_compact(value);
            continue;
        }
        // A member one level in: the lines of its own text after the first get two more spaces.
        for (char c : core::json_pretty(value)) {
            // Line breaks inside a string are escaped in JSON, so a real one here comes only from
            // the layout and the added spaces cannot alter a value. A list entry that json_pretty
            // indents by two spaces ends up indented by four, and the closing bracket by two.
            out += c;
            if (c == '\n') out += "  ";
        }
    }
    out += pretty ? "\n}" : "}";
    return out;
}

}  // namespace

OrderedJson config_to_ordered_json(const Config& config) {
    OrderedJson out = OrderedJson::object();
    // Unlike write_config_text, this builds a value for every entry of a shared map rather than
    // using the text the map keeps.
    for (const auto& field : config_fields())
        out[std::string(field.name)] = member_value<OrderedJson>(config, field.member);
    return out;
}

Json config_to_json_value(const Config& config) {
    Json out = Json::object();
    for (const auto& field : config_fields()) out[std::string(field.name)] = member_value<Json>(config, field.member);
    return out;
}

std::string write_config_pretty(const Config& config) { return write_config_text(config, Layout::Pretty); }

std::string write_config_compact(const Config& config) { return write_config_text(config, Layout::Compact); }

std::string write_config_pretty_without_key(const Config& config) {
    const std::string none;
    return write_config_text(config, Layout::Pretty, &none);
}

// ---- reading a parsed value ------------------------------------------------------------------

namespace {

constexpr std::string_view kExpectText = "a string";
constexpr std::string_view kExpectSwitch = "a boolean";
constexpr std::string_view kExpectNumber = "f64";
constexpr std::string_view kExpectList = "a sequence";
constexpr std::string_view kExpectMap = "a map";
constexpr std::string_view kExpectRecord = "struct Config";

std::unexpected<std::string> type_error(const Json& found, std::string_view expected) {
    return std::unexpected(core::json_type_error(core::json_describe(found), expected));
}

std::expected<TextList, std::string> text_list_from(const Json& v) {
    if (!v.is_array()) return type_error(v, kExpectList);
    TextList out;
    out.reserve(v.size());
    for (const auto& e : v) {
        // One entry that is not a string fails the whole list; the entries read so far are dropped
        // with it.
        if (!e.is_string()) return type_error(e, kExpectText);
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Replaces one member by a JSON value of the matching kind, with no conversion between kinds: the
// text "true" or the number 1 is refused for a switch, and null is refused for every member. Lists
// and maps are built aside and moved in only when complete, so on failure this member keeps its
// old value. Members the caller read earlier stay changed.
std::expected<void, std::string> read_member(Config& config, const ConfigMember& member, const Json& v) {
    return std::visit(
        [&](auto ptr) -> std::expected<void, std::string> {
            auto& slot = config.*ptr;
            using T = std::decay_t<decltype(slot)>;
            if constexpr (std::is_same_v<T, std::string>) {
                if (!v.is_string()) return type_error(v, kExpectText);
                slot = v.get<std::string>();
            } else if constexpr (std::is_same_v<T, bool>) {
                if (!v.is_boolean()) return type_error(v, kExpectSwitch);
                slot = v.get<bool>();
            } else if constexpr (std::is_same_v<T, double>) {
                // Whole numbers count too, so 20 is read as 20.0.
                if (!v.is_number()) return type_error(v, kExpectNumber);
                slot = v.get<double>();
            } else if constexpr (std::is_same_v<T, TextList>) {
                auto list = text_list_from(v);
                if (!list) return std::unexpected(list.error());
                slot = std::move(*list);
            } else if constexpr (std::is_same_v<T, TextMap> || std::is_same_v<T, SharedTextMap>) {
                if (!v.is_object()) return type_error(v, kExpectMap);
                TextMap m;
                for (const auto& [k, e] : v.items()) {
                    if (!e.is_string()) return type_error(e, kExpectText);
                    m[k] = e.template get<std::string>();
                }
                slot = std::move(m);
            } else {
                // TextListMap is the only alternative left: an object whose values are lists of
                // strings.
                if (!v.is_object()) return type_error(v, kExpectMap);
                TextListMap m;
                for (const auto& [k, e] : v.items()) {
                    auto list = text_list_from(e);
                    if (!list) return std::unexpected(list.error());
                    m[k] = std::move(*list);
                }
                slot = std::move(m);
            }
            return {};
        },
        member);
}

}  // namespace

std::expected<Config, std::string> read_config_value(const Json& value) {
    Config config = default_config();
    const auto& fields = config_fields();
    if (value.is_object()) {
        // The members come sorted by name, so when several have the wrong kind, the error is about
        // the first by name and not the first in the text.
        for (const auto& [key, v] : value.items()) {
            auto index = config_field_index(key);
            if (!index) continue;
            if (auto r = read_member(config, fields[*index].member, v); !r) return std::unexpected(r.error());
        }
        return config;
    }
    if (value.is_array()) {
        // A shorter array is fine: three values set velmoURL, velmoModel and velmoAPIKey, and the
        // rest keep their defaults. With 39 keys, a 40th value fails before anything is read.
        if (value.size() > kConfigFieldCount) {
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct Config with " +
                                   std::to_string(kConfigFieldCount) + " elements");
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto r = read_member(config, fields[i].member, value[i]); !r) return std::unexpected(r.error());
        }
        return config;
    }
    return type_error(value, kExpectRecord);
}

std::expected<void, std::string> patch_config(Config& config, const Json& patch) {
    if (!patch.is_object()) return {};
    const auto& fields = config_fields();
    for (const auto& [key, v] : patch.items()) {
        auto index = config_field_index(key);
        if (!index) continue;
        // Stops at the first wrong value, with the keys before it already replaced, so a caller
        // that needs all or nothing must discard config on failure.
        if (auto r = read_member(config, fields[*index].member, v); !r) return std::unexpected(r.error());
    }
    return {};
}

std::expected<Config, std::string> apply_config_patch(const Config& config, const Json& patch) {
    // Patching a copy keeps the caller's record whole when a later key fails.
    Config out = config;
    if (auto patched = patch_config(out, patch); !patched) return std::unexpected(patched.error());
    return out;
}

bool config_field_equal(const Config& a, const Config& b, std::size_t index) {
    // The one member pointer is applied to both records, so both sides have the same type. An
    // index past the last field makes at() throw std::out_of_range.
    return std::visit([&](auto ptr) { return a.*ptr == b.*ptr; }, config_fields().at(index).member);
}

// ---- reading config.json bytes ------------------------------------------------------------------

namespace {

// Must be extended in step with ConfigMember, since kind_of casts the variant's index:
// SharedTextMap is alternative 6 there, and SharedMap is 6 here.
enum class Kind { Text, Switch, Number, List, Map, ListMap, SharedMap };

// The variant's alternatives are in the order of Kind.
Kind kind_of(const ConfigMember& member) { return static_cast<Kind>(member.index()); }

// Reads a Config straight from SAX events: object or array form, a known key given twice fails,
// unknown keys' values are skipped (nested up to the one JSON nesting limit).
class ConfigSax {
public:
    // consumed is kept by reference because the same counter is handed to json_sax_parse; fail
    // reads it at the moment of failure to place the error. The bytes and the counter must both
    // outlive this object.
    ConfigSax(std::string_view bytes, const std::size_t& consumed) : bytes_(bytes), consumed_(consumed) {}

    Config config = default_config();
    std::string error;

    // The record is in the object form and names the key `name`.
    bool object_has(std::string_view name) const {
        auto index = config_field_index(name);
        return !array_form_ && index && present_[*index];
    }

    // Null takes the same path as other plain values, so a known key set to null is a type error,
    // while an unknown key's null is skipped.
    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool v) { return scalar(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return scalar(Json(v)); }
    bool string(std::string& v) { return scalar(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        // Inside a skipped container the names do not matter, even when they match a known key.
        if (skip_depth_) return true;
        if (depth_ == 1) {  // a member of the record
            auto index = config_field_index(k);
            if (!index) {
                skipping_next_ = true;
                return true;
            }
            // Only known keys are checked for repeats; an unknown key may appear twice, as both
            // values are skipped.
            if (present_[*index]) return fail("duplicate field `" + k + "`");
            present_[*index] = true;
            field_ = *index;
            return true;
        }
        // A repeated name inside a map is no error: the later value takes the place of the earlier
        // one.
        map_key_ = std::move(k);  // a member of a map value
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
        // An error that fail has already set is kept, as it names the real cause.
        if (error.empty()) error = core::json_exception_text(e);
        return false;
    }

private:
    // Starts the value of the next record member: from the key in the object form, by position in
    // the array form. Returns false when the array form has more values than the record has keys.
    bool begin_member() {
        // In the object form key() has already set field_. In the array form the first 39 values
        // take fields 0 to 38, and one more fails.
        if (array_form_) {
            if (position_ >= kConfigFieldCount) return fail("trailing characters");
            field_ = position_++;
        }
        return true;
    }

    Kind field_kind() const { return kind_of(config_fields()[field_].member); }

    // Takes a value that is not a container. What it may be depends on depth_, the number of
    // containers open around it: 0 is a bare value where the record should be, 1 is a member of
    // the record, and deeper is an entry of a list or map member.
    bool scalar(Json v) {
        if (skip_depth_) return true;
        if (depth_ == 0) return fail(core::json_type_error(core::json_describe(v), kExpectRecord));
        if (depth_ == 1) {
            // The flag covers one value only, so it is cleared here for the next key.
            if (skipping_next_) {
                skipping_next_ = false;
                return true;
            }
            if (!begin_member()) return false;
            // For a list or map member read_member fails on any plain value, so a number given for
            // vocabulary is reported as expecting a sequence.
            if (auto r = read_member(config, config_fields()[field_].member, v); !r) return fail(r.error());
            return true;
        }
        // Inside a list or map value of a known key: only strings, and a styleNotes entry is a list.
        const Kind kind = field_kind();
        // In {"styleNotes":{"a":"x"}} the "x" arrives at depth 2, where a list is due. In
        // {"a":["x"]} it arrives at depth 3 and is added to the list of "a".
        if (kind == Kind::ListMap && depth_ == 2)
            return fail(core::json_type_error(core::json_describe(v), kExpectList));
        if (!v.is_string()) return fail(core::json_type_error(core::json_describe(v), kExpectText));
        auto& s = v.get_ref<std::string&>();
        const auto& member = config_fields()[field_].member;
        if (kind == Kind::List) {
            (config.*std::get<TextList Config::*>(member)).push_back(std::move(s));
        } else if (kind == Kind::Map) {
            (config.*std::get<TextMap Config::*>(member))[map_key_] = std::move(s);
        } else if (kind == Kind::SharedMap) {
            (config.*std::get<SharedTextMap Config::*>(member))[map_key_] = std::move(s);
        } else {
            (config.*std::get<TextListMap Config::*>(member))[map_key_].push_back(std::move(s));
        }
        return true;
    }

    // Enters an object or array, raising depth_ by one on success; close lowers it again. The
    // containers accepted are the record itself, a list or map member of the matching kind, a list
    // inside a styleNotes entry, and anything under an unknown key.
    bool open(bool object) {
        const std::string_view found = object ? "map" : "sequence";
        // Checked before the skipping branch, so an unknown key's value is held to the same limit.
        if (depth_ >= core::kJsonMaxDepth) return fail("recursion limit exceeded");
        if (skip_depth_) {
            ++depth_;
            return true;
        }
        if (depth_ == 0) {
            // The outermost container decides the form for the whole record: an array means that
            // values are matched by position.
            array_form_ = !object;
            depth_ = 1;
            return true;
        }
        if (depth_ == 1) {
            if (skipping_next_) {
                skipping_next_ = false;
                // Remembers the record's own depth, 1, which also serves as the "skipping" flag
                // because it is not zero. For {"x":{"y":[1]}} with x unknown, depth_ goes to 2 and
                // 3, and close ends the skipping when it is back at 1.
                skip_depth_ = depth_;
                ++depth_;
                return true;
            }
            if (!begin_member()) return false;
            const Kind kind = field_kind();
            const auto& member = config_fields()[field_].member;
            // The member still holds its default, so it is emptied before entries arrive.
            // Otherwise a file with vocabulary ["a"] would give Tovik, Velmo, Quarnel and a.
            // Clearing here also lets an empty list or map in the file replace the default.
            if (object && kind == Kind::Map) {
                (config.*std::get<TextMap Config::*>(member)).clear();
            } else if (object && kind == Kind::SharedMap) {
                (config.*std::get<SharedTextMap Config::*>(member)).clear();
            } else if (object && kind == Kind::ListMap) {
                (config.*std::get<TextListMap Config::*>(member)).clear();
            } else if (!object && kind == Kind::List) {
                (config.*std::get<TextList Config::*>(member)).clear();
            } else {
                return fail(core::json_type_error(found, expected_for(kind)));
            }
            ++depth_;
            return true;
        }
        // Nested containers are allowed only as the lists inside a styleNotes entry.
        if (depth_ == 2 && !object && field_kind() == Kind::ListMap) {
            (config.*std::get<TextListMap Config::*>(config_fields()[field_].member))[map_key_].clear();
            // The look-up above has created the entry, so an empty list is kept as a name with no
            // values, and a repeated name starts its list afresh.
            ++depth_;
            return true;
        }
        // An object as a styleNotes entry is told a sequence was expected; a list inside
        // vocabulary is told a string was.
        const bool list_map_top = depth_ == 2 && field_kind() == Kind::ListMap;
        return fail(core::json_type_error(found, list_map_top ? kExpectList : kExpectText));
    }

    bool close() {
        --depth_;
        // Skipping ends when the unknown key's own container closes, not at the inner ones.
        if (skip_depth_ && depth_ == skip_depth_) skip_depth_ = 0;
        return true;
    }

    static std::string_view expected_for(Kind kind) {
        switch (kind) {
            case Kind::Text:
                return kExpectText;
            case Kind::Switch:
                return kExpectSwitch;
            case Kind::Number:
                return kExpectNumber;
            case Kind::List:
                return kExpectList;
            // The three map kinds share one wording.
            default:
                return kExpectMap;
        }
    }

    bool fail(const std::string& message) {
        // The first error wins. The false returned goes back through the event method to the
        // parser and stops it.
        if (error.empty()) error = core::at_position(message, bytes_, consumed_);
        return false;
    }

    std::string_view bytes_;
    const std::size_t& consumed_;
    // One bit per field number, set when the object form names the key; used to refuse repeats and
    // by object_has.
    std::bitset<kConfigFieldCount> present_;
    std::size_t depth_ = 0;
    std::size_t skip_depth_ = 0;  // when skipping an unknown key's container: the depth to return to
    bool skipping_next_ = false;  // the next value belongs to an unknown key
    bool array_form_ = false;
    std::size_t position_ = 0;
    // Stays on the current member while its entries arrive, so nested values know which list or
    // map they belong to.
    std::size_t field_ = 0;
    std::string map_key_;
};

}  // namespace

std::expected<ConfigFile, std::string> read_config_file_json(std::string_view bytes) {
    // A leading UTF-8 byte order mark is refused before the parser sees it.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::unexpected(core::at_position("expected value", bytes, 1));
    std::size_t consumed = 0;
    ConfigSax sax(bytes, consumed);
    if (!core::json_sax_parse(bytes, sax, consumed)) {
        // Makes sure a failed parse comes with a message even when no event method has set one.
        if (sax.error.empty()) sax.error = core::at_position("invalid JSON", bytes, consumed);
        return std::unexpected(sax.error);
    }
    // A missing tourSeen and one stored as false give the same Config, so whether the key was
    // named has to be reported separately.
    const bool names_tour = sax.object_has("tourSeen");
    return ConfigFile{std::move(sax.config), names_tour};
}

std::expected<Config, std::string> read_config_json(std::string_view bytes) {
    auto read = read_config_file_json(bytes);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::move(read->config);
}

}  // namespace tovik::settings
