#include "account/sync_pass.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "account/session.h"
#include "account/sign_in.h"
#include "account/status.h"
#include "account/sync_exchange.h"
#include "account/sync_state.h"
#include "core/log.h"
#include "settings/config.h"
#include "settings/store.h"

namespace tovik::account {

namespace {

using core::Json;

thread_local bool t_stamps_muted = false;

const Json* find_value(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool same_value(const Json* a, const Json* b) {
    if (!a || !b) return a == b;
    return json_values_equal(*a, *b);
}

// Locked steps of one pass: each does nothing, and answers false, once the sync state was emptied
// after the pass began.
class PassSteps {
public:
    // The first step: remembers how many resets there were so far.
    template <typename Work>
    void begin(Work&& work) {
        with_sync_state([&](State& state) {
            resets_ = sync_state_resets();
            work(state);
        });
    }
    template <typename Work>
    bool step(Work&& work) {
        bool ran = false;
        with_sync_state([&](State& state) {
            if (sync_state_resets() != resets_) return;
            ran = true;
            work(state);
        });
        return ran;
    }
    std::uint64_t resets() const { return resets_; }

private:
    std::uint64_t resets_ = 0;
};

std::unexpected<std::string> stopped() { return std::unexpected(std::string(kSyncStoppedText)); }

// Settings that changed here while the pass ran keep their local value (apply_synced_settings), but the
// pass had already given them the account's stamp: sent with it, the server would keep its own value
// and the two computers would differ for good. Each such key whose stamp is still the one the pass
// gave gets a fresh stamp, later than the account's, so the local value goes out and wins.
void restamp_kept(PassSteps& steps, const std::vector<std::string>& kept,
                  const std::map<std::string, core::SystemTime>& stamped) {
    if (kept.empty()) return;
    const core::SystemTime now = core::now();
    steps.step([&](State& state) {
        for (const auto& key : kept) {
            auto given = stamped.find(key);
            auto stamp = state.stamps.find(key);
            if (given == stamped.end() || stamp == state.stamps.end() || stamp->second != given->second) continue;
            stamp->second = std::max(now, given->second + std::chrono::milliseconds(1));
        }
    });
}

// The first-sync join: pulls the account's whole set and joins it with the settings here.
std::expected<void, std::string> join_account(SyncNeeds& needs, PassSteps& steps, const std::string& user_id) {
    if (!steps.step([&](State& state) {
            state = State{};
            state.userId = user_id;
        }))
        return stopped();
    auto pull = call_sync_settings(Json::object(), std::nullopt);
    if (!pull) return std::unexpected(pull.error());
    const Json local = local_values(settings::current_config());
    const core::SystemTime joined_at = core::now();
    Json changes = Json::object();
    std::map<std::string, core::SystemTime> stamped;  // the stamp this step gives each key of the change set
    if (!steps.step([&](State& state) {
            state.cursor = pull->now;
            for (std::string_view name : kSyncedKeys) {
                const std::string key(name);
                const Json* mine = find_value(local, key);
                auto entry = pull->entries.find(key);
                if (entry == pull->entries.end() || !entry->second.value) {
                    state.stamps[key] = joined_at;
                    continue;
                }
                const Json& theirs = *entry->second.value;
                Json joined = is_list_valued_key(key) ? merge_synced_values(theirs, mine) : theirs;
                state.stamps[key] =
                    entry->second.at && json_values_equal(joined, theirs) ? *entry->second.at : joined_at;
                if (!(mine && json_values_equal(*mine, joined))) {
                    changes[key] = std::move(joined);
                    stamped[key] = state.stamps[key];
                }
            }
        }))
        return stopped();
    const AppliedSettings applied = apply_synced_settings(needs, changes, local, steps.resets());
    core::log_line("sync: joined your account (" + std::to_string(pull->entries.size()) + " settings there, " +
                   std::to_string(applied.taken.size()) + " changed here)");
    restamp_kept(steps, applied.kept, stamped);
    return {};
}

}  // namespace

bool stamps_muted() { return t_stamps_muted; }

Json local_values(const settings::Config& config) {
    Json value = settings::config_to_json_value(config);
    return value.is_object() ? value : Json::object();
}

std::expected<void, std::string> run_sync(SyncNeeds& needs, const std::string& user_id) {
    PassSteps steps;
    bool first = false;
    steps.begin([&](State& state) { first = !state.userId || *state.userId != user_id; });
    // A sign-out drops the session before it empties the sync state: a user still signed in now means
    // any later sign-out shows as a reset to the steps below.
    if (auto still = current_user(); !still || still->id != user_id) return stopped();
    if (first) {
        if (auto joined = join_account(needs, steps, user_id); !joined) return joined;
    }

    // The stamps as they are before the settings are read: a key stamped anew after this changed after
    // the read, and what was read for it may be older than its stamp says.
    std::map<std::string, core::SystemTime> read_stamps;
    if (!steps.step([&](State& state) { read_stamps = state.stamps; })) return stopped();
    const core::SystemTime started = core::now();
    const Json local = local_values(settings::current_config());
    Json outgoing = Json::object();
    std::optional<std::string> since;
    if (!steps.step([&](State& state) {
            for (std::string_view name : kSyncedKeys) {
                const std::string key(name);
                auto stamp = state.stamps.find(key);
                const bool send = stamp == state.stamps.end() || !state.lastSync || stamp->second > *state.lastSync;
                if (!send) continue;
                // Changed after the values were read: it goes out on the next pass (its stamp is later
                // than this pass's start), with the value it has then.
                if (stamp != state.stamps.end()) {
                    auto before = read_stamps.find(key);
                    if (before == read_stamps.end() || before->second != stamp->second) continue;
                }
                const Json* mine = find_value(local, key);
                outgoing[key] =
                    sync_entry(mine ? *mine : Json(), stamp == state.stamps.end() ? kSyncEpoch : stamp->second);
                if (stamp == state.stamps.end()) state.stamps[key] = kSyncEpoch;
            }
            since = state.cursor;
        }))
        return stopped();

    auto answer = call_sync_settings(std::move(outgoing), since);
    if (!answer) return std::unexpected(answer.error());

    Json changes = Json::object();
    std::map<std::string, core::SystemTime> stamped;
    if (!steps.step([&](State& state) {
            for (const auto& [key, entry] : answer->entries) {
                if (!is_synced_key(key) || !entry.at) continue;
                auto stamp = state.stamps.find(key);
                if (stamp != state.stamps.end() && stamp->second >= *entry.at) continue;  // a tie keeps ours
                state.stamps[key] = *entry.at;
                const Json* mine = find_value(local, key);
                if (entry.value) {
                    if (!(mine && json_values_equal(*mine, *entry.value))) changes[key] = *entry.value;
                } else if (mine) {
                    changes[key] = Json();
                }
                if (changes.contains(key)) stamped[key] = *entry.at;
            }
        }))
        return stopped();

    const AppliedSettings applied = apply_synced_settings(needs, changes, local, steps.resets());
    if (!applied.taken.empty()) {
        std::string keys;
        for (const auto& key : applied.taken) keys += (keys.empty() ? "" : ", ") + key;
        core::log_line("sync: took " + core::log_safe(keys) + " from your account");
    }
    restamp_kept(steps, applied.kept, stamped);

    if (!steps.step([&](State& state) {
            state.lastSync = started;
            state.cursor = answer->now;
        }))
        return stopped();
    set_last_sync(started);
    needs.main_window().emit_to_main(kAccountChangedEvent, account_status_payload());
    return {};
}

AppliedSettings apply_synced_settings(SyncNeeds& needs, const Json& changes, const Json& base, std::uint64_t resets) {
    AppliedSettings applied;
    if (!changes.is_object() || changes.empty()) return applied;
    std::vector<std::string> skipped;
    auto change = settings::modify_config([&](settings::Config& config) {
        skipped.clear();
        applied = {};
        if (sync_state_resets() != resets) return false;  // the account was left or everything reset meanwhile
        Json working = local_values(config);
        for (const auto& [key, value] : changes.items()) {
            // Changed here since the pass read the settings: that newer change stays and goes out by its stamp.
            if (!same_value(find_value(working, key), find_value(base, key))) {
                applied.kept.push_back(key);
                continue;
            }
            Json trial = working;
            trial[key] = value;
            if (settings::read_config_value(trial)) {
                working = std::move(trial);
                applied.taken.push_back(key);
            } else {
                skipped.push_back(key);
            }
        }
        if (applied.taken.empty()) return false;
        auto read = settings::read_config_value(working);
        if (!read) {
            applied.taken.clear();
            return false;
        }
        config = std::move(*read);
        return true;
    });
    for (const auto& key : skipped)
        core::log_line("sync: skipped " + core::log_safe(key) + " (not readable by this version)");
    if (!change.saved) {
        applied.taken.clear();
        return applied;
    }
    t_stamps_muted = true;
    settings::apply_config_change(needs.settings_needs(), change.old_config, change.new_config);
    t_stamps_muted = false;
    needs.main_window().emit_to_main(kConfigSyncedEvent, Json());
    return applied;
}

}  // namespace tovik::account
