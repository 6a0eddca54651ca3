// The settings record: its keys, defaults, key lookup and its three JSON forms.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/json.h"
#include "settings/shared_text_map.h"

namespace tovik::settings {

using TextList = std::vector<std::string>;
// Hash maps: their entries carry no order and nothing may depend on the order they come out in.
using TextListMap = std::unordered_map<std::string, TextList>;

// Member names are the stored keys.
struct Config {
    std::string velmoURL;
    std::string velmoModel;
    std::string velmoAPIKey;
    bool useLLM = true;
    double llmTimeout = 20.0;
    std::string hotkey;
    std::string lockKey;
    TextList vocabulary;
    bool restoreClipboard = true;
    std::string mic;
    bool openAtLogin = true;
    bool onboarded = false;
    std::string userName;
    std::string signOff;
    std::string tone;
    TextMap links;
    TextListMap styleNotes;
    TextMap emoji;
    TextMap appOverrides;
    bool betaFeatures = false;
    TextList betaOff;
    std::string startupNote;
    bool autoInstallUpdates = true;
    bool findTodos = true;
    bool todoReminders = true;
    bool todosToGoogleTasks = false;
    bool findMoments = true;
    bool chillMotion = true;
    std::string role;
    std::string industry;
    std::string workNames;
    TextList languages;
    SharedTextMap corrections;  // may hold 100,000 entries: shared between copies of the record
    bool tourSeen = false;
    bool checklistHidden = false;
    bool checklistFinished = false;
    bool usedHandsFree = false;
    TextList seenFeatures;
    bool accountPromptSeen = false;

    bool operator==(const Config&) const = default;
};

inline constexpr std::size_t kConfigFieldCount = 39;

// One key of the record: its name and where its value lives.
using ConfigMember = std::variant<std::string Config::*, bool Config::*, double Config::*, TextList Config::*,
                                  TextMap Config::*, TextListMap Config::*, SharedTextMap Config::*>;
struct ConfigField {
    std::string_view name;
    ConfigMember member;
};
// The keys in their fixed order (the field number is the index).
const std::array<ConfigField, kConfigFieldCount>& config_fields();

// The default address of the cloud chat-completions service.
inline constexpr std::string_view kDefaultVelmoURL = "https://api.velmo.ai/v1/chat/completions";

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
