/*
 * Builds the body of a settings exchange, sends it through account_rpc and reads the answer into
 * typed entries, and also holds the joining and comparing of values that the sync pass relies on.
 * The functions keep no state between calls: stamps and cursor come from the caller and go back to
 * it.
 */
#include "account/sync_exchange.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "account/client.h"
#include "core/text.h"

namespace tovik::account {

using core::Json;

bool is_synced_key(std::string_view key) { return std::ranges::find(kSyncedKeys, key) != kSyncedKeys.end(); }

bool is_list_valued_key(std::string_view key) {
    return std::ranges::find(kListValuedKeys, key) != kListValuedKeys.end();
}

std::string sync_at_text(core::SystemTime at) {
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(at);
    // Both roundings go down, so the difference stays within 0 to 999 even for times before 1970:
    // 0.5 ms before the epoch becomes -1 ms, then second -1 with fraction .999.
    const auto secs = std::chrono::floor<std::chrono::seconds>(millis);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>((millis - secs).count()));
    std::string text = core::format_utc_rfc3339(secs);
    text.insert(text.size() - 1, fraction);  // before the "Z"
    return text;
}

Json sync_entry(const Json& value, core::SystemTime at) { return Json{{"at", sync_at_text(at)}, {"value", value}}; }

Json sync_request_body(Json outgoing, const std::optional<std::string>& since) {
    Json body = Json::object();
    // Anything but an object is replaced by an empty one, so "incoming" is present in every
    // request.
    body["incoming"] = outgoing.is_object() ? std::move(outgoing) : Json::object();
    if (since) body["since"] = *since;
    return body;
}

SyncAnswer read_sync_answer(const Json& answer) {
    SyncAnswer out;
    if (!answer.is_object()) return out;
    if (auto entries = answer.find("entries"); entries != answer.end() && entries->is_object()) {
        for (const auto& [key, entry] : entries->items()) {
            SyncAnswerEntry read;
            if (entry.is_object()) {
                if (auto value = entry.find("value"); value != entry.end() && !value->is_null()) read.value = *value;
                if (auto at = entry.find("at"); at != entry.end() && at->is_string()) {
                    if (auto t = core::parse_rfc3339(at->get_ref<const std::string&>())) read.at = *t;
                }
            }
            // An entry with unreadable parts is kept with those parts empty. The pass tells the
            // cases apart: without a time it skips the entry, while a time without a value clears
            // the local setting.
            out.entries[key] = std::move(read);
        }
    }
    if (auto now = answer.find("now"); now != answer.end() && now->is_string()) out.now = now->get<std::string>();
    return out;
}

std::expected<SyncAnswer, std::string> call_sync_settings(Json outgoing, const std::optional<std::string>& since) {
    auto answer = account_rpc("sync_settings", sync_request_body(std::move(outgoing), since));
    if (!answer) return std::unexpected(answer.error());
    // Only a failed call is an error; an answer of the wrong shape counts as success with no
    // entries and no cursor.
    return read_sync_answer(*answer);
}

Json merge_synced_values(const Json& account, const Json* local) {
    if (local && account.is_array() && local->is_array()) {
        Json merged = account;
        std::unordered_set<std::string> seen;
        for (const auto& item : account) {
            if (item.is_string()) seen.insert(core::to_lower(item.get_ref<const std::string&>()));
        }
        for (const auto& item : *local) {
            if (!item.is_string()) continue;
            // The insert succeeds only for a text not seen before, so repeats within the local
            // list go too: account ["Foo"] with local ["FOO", "Bar", "bar"] gives ["Foo", "Bar"].
            if (seen.insert(core::to_lower(item.get_ref<const std::string&>())).second) merged.push_back(item);
        }
        return merged;
    }
    if (local && account.is_object() && local->is_object()) {
        Json merged = *local;
        for (const auto& [key, value] : account.items()) merged[key] = value;
        return merged;
    }
    return account;
}

bool json_values_equal(const Json& a, const Json& b) {
    // The stored kind counts, so a signed 5 and an unsigned 5 differ as well.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::null:
            return true;
        case Json::value_t::boolean:
            return a.get<bool>() == b.get<bool>();
        case Json::value_t::number_unsigned:
            return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        case Json::value_t::number_integer:
            return a.get<std::int64_t>() == b.get<std::int64_t>();
        case Json::value_t::number_float:
            return a.get<double>() == b.get<double>();
        case Json::value_t::string:
            return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        case Json::value_t::array:
            // The size test must come first, because std::equal reads as many items from b as a
            // holds.
            return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), json_values_equal);
        case Json::value_t::object: {
            if (a.size() != b.size()) return false;
            // Both keep their members sorted by name.
            for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
                // Equal sizes, checked above, keep y from running past its end while x leads the
                // loop.
                if (x.key() != y.key() || !json_values_equal(x.value(), y.value())) return false;
            }
            return true;
        }
        default:
            return a == b;
    }
}

}  // namespace tovik::account
