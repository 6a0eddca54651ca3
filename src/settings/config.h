// The settings record: its keys, defaults, key lookup and its three JSON forms.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/json.h"
#include "settings/shared_text_map.h"

namespace tovik::settings {

using TextList = std::vector<std::string>;
// Hash maps: their entries carry no order and nothing may depend on the order they come out in.
using TextListMap = std::unordered_map<std::string, TextList>;

// The default address of the cloud chat-completions service.
inline constexpr std::string_view kDefaultVelmoURL = "https://api.velmo.ai/v1/chat/completions";

// Every key of the record, one line each, in the fixed field order (config.json's, the array form's):
// X(name, type, value in default_config(), sync), where sync says what the account does with it:
// Local (this computer's only), Synced (the account's value replaces it) or Joined (list-valued: joined
// with the account's on the first sync). Adding a setting is one line here.
#define TOVIK_CONFIG_KEYS(X)                                                      \
    X(velmoURL, std::string, std::string(kDefaultVelmoURL), Local)                \
    X(velmoModel, std::string, "velmo_9b", Local)                                 \
    X(velmoAPIKey, std::string, {}, Local)                                        \
    X(useLLM, bool, true, Local)                                                  \
    X(llmTimeout, double, 20.0, Local)                                            \
    X(hotkey, std::string, "rightAlt", Local)                                     \
    X(lockKey, std::string, "control", Local)                                     \
    X(vocabulary, TextList, (TextList{"Tovik", "Velmo", "Quarnel"}), Joined)      \
    X(restoreClipboard, bool, true, Synced)                                       \
    X(mic, std::string, {}, Local)                                                \
    X(openAtLogin, bool, true, Local)                                             \
    X(onboarded, bool, false, Local)                                              \
    X(userName, std::string, {}, Synced)                                          \
    X(signOff, std::string, "Best", Synced)                                       \
    X(tone, std::string, "balanced", Synced)                                      \
    X(links, TextMap, {}, Joined)                                                 \
    X(styleNotes, TextListMap, {}, Joined)                                        \
    X(emoji, TextMap, (TextMap{{"Chat", "few"}, {"Social post", "few"}}), Synced) \
    X(appOverrides, TextMap, {}, Joined)                                          \
    X(betaFeatures, bool, false, Synced)                                          \
    X(betaOff, TextList, {}, Synced)                                              \
    X(startupNote, std::string, "useful", Local)                                  \
    X(autoInstallUpdates, bool, true, Local)                                      \
    X(findTodos, bool, true, Synced)                                              \
    X(todoReminders, bool, true, Synced)                                          \
    X(todosToGoogleTasks, bool, false, Local)                                     \
    X(findMoments, bool, true, Synced)                                            \
    X(chillMotion, bool, true, Synced)                                            \
    X(role, std::string, {}, Synced)                                              \
    X(industry, std::string, {}, Synced)                                          \
    X(workNames, std::string, {}, Synced)                                         \
    X(languages, TextList, {}, Joined)                                            \
    X(corrections, SharedTextMap, {}, Joined)                                     \
    X(tourSeen, bool, false, Local)                                               \
    X(checklistHidden, bool, false, Local)                                        \
    X(checklistFinished, bool, false, Local)                                      \
    X(usedHandsFree, bool, false, Local)                                          \
    X(seenFeatures, TextList, {}, Local)                                          \
    X(accountPromptSeen, bool, false, Local)

enum class ConfigSync { Local, Synced, Joined };

// A member's value in a record made without default_config(): the default of a number or a switch,
// empty for a text, list or map.
template <typename T, typename Value>
T config_start(Value value) {
    if constexpr (std::is_arithmetic_v<T>) {
        return value();
    } else {
        return T{};
    }
}

// Member names are the stored keys.
struct Config {
#define TOVIK_CONFIG_MEMBER(name, type, value, sync) type name = config_start<type>([]() -> type { return value; });
    TOVIK_CONFIG_KEYS(TOVIK_CONFIG_MEMBER)
#undef TOVIK_CONFIG_MEMBER

    bool operator==(const Config&) const = default;
};

// A key's name and what the account does with it, in field order.
struct ConfigKey {
    std::string_view name;
    ConfigSync sync;
};
inline constexpr std::array kConfigKeys{
#define TOVIK_CONFIG_KEY(name, type, value, sync) ConfigKey{#name, ConfigSync::sync},
    TOVIK_CONFIG_KEYS(TOVIK_CONFIG_KEY)
#undef TOVIK_CONFIG_KEY
};

inline constexpr std::size_t kConfigFieldCount = kConfigKeys.size();

// The names of the keys whose sync is one of `Kinds`, in field order.
template <ConfigSync... Kinds>
constexpr auto config_key_names() {
    constexpr auto wanted = [](const ConfigKey& key) { return ((key.sync == Kinds) || ...); };
    std::array<std::string_view, std::ranges::count_if(kConfigKeys, wanted)> names{};
    std::size_t at = 0;
    for (const ConfigKey& key : kConfigKeys) {
        if (wanted(key)) names[at++] = key.name;
    }
    return names;
}

// One key of the record: its name and where its value lives.
using ConfigMember = std::variant<std::string Config::*, bool Config::*, double Config::*, TextList Config::*,
                                  TextMap Config::*, TextListMap Config::*, SharedTextMap Config::*>;
struct ConfigField {
    std::string_view name;
    ConfigMember member;
};
// The keys in their fixed order (the field number is the index).
const std::array<ConfigField, kConfigFieldCount>& config_fields();

Config default_config();

// The key's field number, below kConfigFieldCount; exact, case-sensitive comparison, no trimming.
std::optional<std::size_t> config_field_index(std::string_view key);

// config.json and the settings export: two-space pretty JSON, keys in field order, no final line break.
std::string write_config_pretty(const Config& config);
// write_config_pretty with `velmoAPIKey` written as "" (the key is kept elsewhere).
std::string write_config_pretty_without_key(const Config& config);
// The status record's `config` member and the update_config reply.
std::string write_config_compact(const Config& config);
// The record as an ordered value (for embedding in other records' writers).
core::OrderedJson config_to_ordered_json(const Config& config);
// The record as a JSON value whose members are sorted by name (merges and comparisons).
core::Json config_to_json_value(const Config& config);

// Reads config.json: object or array form, all or nothing; a known key twice fails; unknown keys are
// skipped whatever their depth; errors give line and column.
std::expected<Config, std::string> read_config_json(std::string_view bytes);
// Reads a parsed value in object or array form (at most kConfigFieldCount values); errors carry no position.
std::expected<Config, std::string> read_config_value(const core::Json& value);

// read_config_json, and whether the bytes were the object form with a `tourSeen` member.
struct ConfigFile {
    Config config;
    bool names_tour_seen = false;
};
std::expected<ConfigFile, std::string> read_config_file_json(std::string_view bytes);

// The record with each known key of `patch` replaced whole by the patch's value, read as
// read_config_value reads it (unknown keys are skipped; a patch that is not an object changes nothing).
// The same as reading config_to_json_value(config) with the patch's members put over it, without
// turning the unpatched keys into JSON and back. Fails, with read_config_value's error text, when a
// patched value is of the wrong kind.
std::expected<Config, std::string> apply_config_patch(const Config& config, const core::Json& patch);
// The same, in place: on failure `config` may hold some of the patch.
std::expected<void, std::string> patch_config(Config& config, const core::Json& patch);

// Whether field number `index` (0..38) holds the same value in both records.
bool config_field_equal(const Config& a, const Config& b, std::size_t index);

}  // namespace tovik::settings
