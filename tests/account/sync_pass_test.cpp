// The settings sync pass against the loopback account server: first-sync join, send and take rules,
// change stamps, applying taken values, the debounce, resets during a pass, and two data folders that
// converge through one server.
#include "account/sync_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "account/account_test_support.h"
#include "account/client.h"
#include "account/sync_exchange.h"
#include "account/sync_schedule.h"
#include "account/sync_state.h"
#include "core/tasks.h"
#include "settings/apply.h"
#include "settings/commands.h"
#include "settings/store.h"

namespace tovik::account {
namespace {

using core::Json;
using namespace std::chrono_literals;

core::SystemTime at(std::string_view text) { return core::parse_rfc3339(text).value(); }

// The running program as the sync sees it: records events and hand-overs; change stamps go to the
// real stamp_changed_settings. Thread-safe.
class RecordingSyncNeeds final : public SyncNeeds,
                                 public settings::SettingsNeeds,
                                 public core::MainWindow,
                                 public std::enable_shared_from_this<RecordingSyncNeeds> {
public:
    core::MainWindow& main_window() override { return *this; }
    void show_main_window() override {}
    std::optional<bool> main_window_visible() override { return std::nullopt; }
    void exit_program(int) override {}
    void emit_to_main(std::string_view event, const core::OrderedJson& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::string(event) + " " + core::json_compact(payload));
    }
    settings::SettingsNeeds& settings_needs() override { return *this; }
    void apply_key_settings(const settings::Config&) override {}
    std::expected<void, std::string> clear_history() override { return {}; }
    void start_local_model() override {}
    void stop_local_model() override {}
    void backfill_todos() override {}
    void stamp_changed_settings(const settings::Config& old, const settings::Config& now) override {
        account::stamp_changed_settings(shared_from_this(), old, now);
    }
    void reset_sync_state() override { account::reset_sync_state(); }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class SyncPassTest : public test::AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        // Every reading of the clock is one second after the previous one.
        core::set_clock_for_tests([this] { return at("2026-05-01T10:00:00Z") + std::chrono::seconds(ticks_++); });
    }

    // A user change through the hand-over (stamps included); the one-shot sync it asks for is cancelled as
    // the program starts again.
    void change(const std::function<void(settings::Config&)>& edit) {
        auto made = settings::modify_config([&](settings::Config& c) {
            edit(c);
            return true;
        });
        settings::apply_config_change(*needs_, made.old_config, made.new_config);
        test::restart_program();
    }
    State state() {
        State copy;
        with_sync_state([&](State& s) { copy = s; });
        return copy;
    }
    std::string user() { return current_user().value().id; }
    std::vector<Json> sync_bodies() {
        std::vector<Json> out;
        for (const auto& r : server_.requests())
            if (r.target == "/rest/v1/rpc/sync_settings") out.push_back(Json::parse(r.body));
        return out;
    }
    int count_in_log(std::string_view text) {
        const std::string log = log_text();
        int n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    std::atomic<int> ticks_{0};
    std::shared_ptr<RecordingSyncNeeds> needs_ = std::make_shared<RecordingSyncNeeds>();
};

TEST_F(SyncPassTest, FirstSyncJoinsAndSendsAllTwenty) {
    change([](settings::Config& c) { c.vocabulary = {"kubectl"}; });
    sign_in_directly();
    server_.put_synced(user(), "vocabulary", Json::array({"Kubectl", "Tovik"}), "2026-04-01T00:00:00.000Z");
    server_.put_synced(user(), "tone", "warm", "2026-04-01T00:00:00.000Z");
    server_.put_synced(user(), "notASetting", 1, "2026-04-01T00:00:00.000Z");
    ASSERT_TRUE(run_sync(*needs_, user()));

    const auto c = settings::current_config();
    EXPECT_EQ(c.vocabulary, (settings::TextList{"Kubectl", "Tovik"}));  // nothing local was new
    EXPECT_EQ(c.tone, "warm");
    EXPECT_EQ(count_in_log("sync: joined your account (3 settings there, 2 changed here)"), 1);
    const auto bodies = sync_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], Json::parse(R"({"incoming":{}})"));
    EXPECT_EQ(bodies[1]["incoming"].size(), 20u);  // lastSync is none: all twenty go back
    EXPECT_EQ(bodies[1]["since"], "3");
    // The account's value kept its time; keys it lacked were stamped with the join time.
    EXPECT_EQ(bodies[1]["incoming"]["tone"]["at"], "2026-04-01T00:00:00.000Z");
    const State s = state();
    EXPECT_EQ(s.userId, user());
    EXPECT_EQ(s.stamps.size(), 20u);
    EXPECT_TRUE(s.lastSync.has_value());
    EXPECT_EQ(last_sync(), s.lastSync);
    const auto events = needs_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "config-synced null");
    EXPECT_TRUE(events[1].starts_with(R"(account-changed {"configured":true,"user":{)")) << events[1];
    EXPECT_NE(events[1].find(R"(},"lastSync":")"), std::string::npos) << events[1];
    EXPECT_TRUE(events[1].ends_with(R"(","waiting":false})")) << events[1];
}

TEST_F(SyncPassTest, TakeRulesTieEchoAndOneMillisecond) {
    sign_in_directly();
    ASSERT_TRUE(run_sync(*needs_, user()));  // the first-sync join against an empty account
    change([](settings::Config& c) { c.tone = "local"; });
    const core::SystemTime stamp = state().stamps.at("tone");

    const struct {
        const char* name;
        core::SystemTime remote_at;
        bool taken;
    } cases[] = {
        {"a tie keeps this computer's value", stamp, false},
        {"an echo (the stamp cut to ms) is not taken", std::chrono::floor<std::chrono::milliseconds>(stamp), false},
        {"one millisecond later is taken", stamp + 1ms, true},
    };
    for (const auto& c : cases) {
        needs_->clear();
        server_.set_rpc("sync_settings", [&](const std::string&, const Json&) {
            return Json{{"entries", {{"tone", {{"value", "remote"}, {"at", sync_at_text(c.remote_at)}}}}},
                        {"now", "n"}};
        });
        ASSERT_TRUE(run_sync(*needs_, user())) << c.name;
        EXPECT_EQ(settings::current_config().tone, c.taken ? "remote" : "local") << c.name;
        EXPECT_EQ(state().stamps.at("tone"), c.taken ? c.remote_at : stamp) << c.name;
        EXPECT_EQ(needs_->events().size(), c.taken ? 2u : 1u) << c.name;
    }
    EXPECT_EQ(count_in_log("sync: took tone from your account"), 1);
    // Taken values are not stamped as changes made here.
    EXPECT_EQ(state().stamps.at("tone"), stamp + 1ms);
}

TEST_F(SyncPassTest, SendsOnlyWhatChangedAndResendsAfterAFailure) {
    sign_in_directly();
    ASSERT_TRUE(run_sync(*needs_, user()));
    server_.clear_requests();

    ASSERT_TRUE(run_sync(*needs_, user()));  // nothing changed: an empty send, still with the cursor
    ASSERT_EQ(sync_bodies().size(), 1u);
    EXPECT_EQ(sync_bodies()[0], Json::parse(R"({"incoming":{},"since":"20"})"));

    change([](settings::Config& c) {
        c.signOff = "Cheers";
        c.hotkey = "rightCtrl";
    });
    server_.refuse_next("/rest/v1/rpc/sync_settings", 503, "{}");
    const auto last = state().lastSync;
    auto failed = run_sync(*needs_, user());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), said_no_text(503));
    EXPECT_EQ(state().lastSync, last);

    server_.clear_requests();
    ASSERT_TRUE(run_sync(*needs_, user()));
    ASSERT_EQ(sync_bodies().size(), 1u);
    const Json incoming = sync_bodies()[0]["incoming"];
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(incoming["signOff"]["value"], "Cheers");
    EXPECT_EQ(server_.synced(user())["signOff"]["value"], "Cheers");
}

TEST_F(SyncPassTest, StampsOnlyChangedSyncedKeys) {
    const auto generation = sync_generation();
    auto made = settings::modify_config([](settings::Config& c) {
        c.hotkey = "rightCtrl";
        c.mic = "USB";
        return true;
    });
    settings::apply_config_change(*needs_, made.old_config, made.new_config);
    EXPECT_TRUE(state().stamps.empty());
    EXPECT_EQ(sync_generation(), generation);  // no sync asked for

    change([](settings::Config& c) { c.links = {{"a", "1"}, {"b", "2"}}; });
    const auto first = state().stamps.at("links");
    change([](settings::Config& c) { c.links = {{"b", "2"}, {"a", "1"}}; });  // the same members
    EXPECT_EQ(state().stamps.at("links"), first);
    change([](settings::Config& c) {
        c.tone = "tone of a test";
        c.signOff = "Best of tests";
    });
    EXPECT_EQ(state().stamps.size(), 3u);
    EXPECT_EQ(state().stamps.at("tone"), state().stamps.at("signOff"));
}

TEST_F(SyncPassTest, ApplyingSkipsUnreadableValuesAndKeepsConcurrentChanges) {
    const Json base = settings::config_to_json_value(settings::current_config());
    apply_synced_settings(*needs_, Json::object(), base, sync_state_resets());
    EXPECT_TRUE(needs_->events().empty());

    // The user changed userName after the pass read the settings: that change stays.
    change([](settings::Config& c) { c.userName = "Ada"; });
    const auto user_stamp = state().stamps.at("userName");
    apply_synced_settings(
        *needs_, Json{{"tone", "warm"}, {"vocabulary", "not a list"}, {"userName", "Bob"}, {"signOff", nullptr}}, base,
        sync_state_resets());
    const auto c = settings::current_config();
    EXPECT_EQ(c.tone, "warm");
    EXPECT_EQ(c.userName, "Ada");
    EXPECT_EQ(count_in_log("sync: skipped vocabulary (not readable by this version)"), 1);
    EXPECT_EQ(count_in_log("sync: skipped signOff (not readable by this version)"), 1);
    EXPECT_EQ(needs_->events(), (std::vector<std::string>{"config-synced null"}));
    EXPECT_EQ(state().stamps.at("userName"), user_stamp);
    EXPECT_FALSE(state().stamps.contains("tone"));  // taken values are not stamped
}

TEST_F(SyncPassTest, ASignOutOrResetDuringThePassIsRespected) {
    sign_in_directly();
    ASSERT_TRUE(run_sync(*needs_, user()));
    // Signed out (or another user in) between the pass being asked for and its start.
    const State before = state();
    EXPECT_EQ(run_sync(*needs_, "user-who-left").error(), kSyncStoppedText);
    EXPECT_EQ(state(), before);
    const struct {
        const char* name;
        std::function<void()> during;
    } cases[] = {
        {"reset everything", [this] { (void)settings::reset_all_data(*needs_); }},
        {"sign-out", [] { account::reset_sync_state(); }},
    };
    for (const auto& c : cases) {
        if (!current_user()) sign_in_directly();
        with_sync_state([&](State& s) { s.userId = user(); });
        needs_->clear();
        server_.set_rpc("sync_settings", [&](const std::string&, const Json&) {
            c.during();
            return Json{{"entries", {{"tone", {{"value", "remote"}, {"at", "2030-01-01T00:00:00.000Z"}}}}},
                        {"now", "9"}};
        });
        auto ran = run_sync(*needs_, user());
        ASSERT_FALSE(ran) << c.name;
        EXPECT_EQ(ran.error(), kSyncStoppedText) << c.name;
        EXPECT_EQ(state(), State{}) << c.name;  // nothing written into the emptied record
        EXPECT_EQ(last_sync(), std::nullopt) << c.name;
        EXPECT_NE(settings::current_config().tone, "remote") << c.name;
        EXPECT_TRUE(needs_->events().empty()) << c.name;
    }
}

TEST_F(SyncPassTest, OnlySignedInAndOnePassAtATime) {
    EXPECT_FALSE(sync_if_signed_in(*needs_));
    EXPECT_TRUE(sync_bodies().empty());
    sign_in_directly();
    std::atomic<int> nested{-1};
    server_.set_rpc("sync_settings", [&](const std::string&, const Json&) {
        nested = sync_if_signed_in(*needs_) ? 1 : 0;  // a request while a pass runs is dropped
        return Json{{"now", "1"}};
    });
    EXPECT_TRUE(sync_if_signed_in(*needs_));
    EXPECT_EQ(nested, 0);
    server_.refuse_next("/rest/v1/rpc/sync_settings", 500, "{}");
    EXPECT_TRUE(sync_if_signed_in(*needs_));
    EXPECT_EQ(count_in_log("sync: " + said_no_text(500)), 1);
}

TEST_F(SyncPassTest, AccountsSwitchedOffWithAStoredSessionFailEveryPass) {
    sign_in_directly();
    env_.set("TOVIK_SUPABASE_URL", std::string());  // a build without an account server
    EXPECT_TRUE(sync_if_signed_in(*needs_));
    EXPECT_TRUE(sync_if_signed_in(*needs_));
    EXPECT_EQ(count_in_log("sync: " + std::string(kAccountsOffText) + "\n"), 2);
    EXPECT_TRUE(sync_bodies().empty());
}

TEST_F(SyncPassTest, TheSyncThreadStartsFromTheStoredStateAndPassesAtOnceThenEachPeriod) {
    static_assert(kSyncPeriod == std::chrono::seconds(600));
    std::atomic<int> passes{0};
    server_.set_rpc("sync_settings", [&](const std::string&, const Json&) {
        ++passes;
        return Json{{"now", "1"}};
    });
    const auto wait_passes = [&](int n) {
        for (int i = 0; i < 1000 && passes < n; ++i) std::this_thread::sleep_for(10ms);
        return passes.load();
    };
    // A stored state in the array form: the start writes it back at once in the file form and shows its
    // last sync; signed out, the thread passes without asking anybody.
    write(data() / "sync.json", R"([null, {"tone": "2026-04-01T09:00:00+01:00"}, "2026-04-01T08:00:00Z", "c7"])");
    test::restart_program();
    start_sync_thread(needs_, 1h);
    const State stored{std::nullopt, {{"tone", at("2026-04-01T08:00:00Z")}}, at("2026-04-01T08:00:00Z"), "c7"};
    EXPECT_EQ(read(data() / "sync.json"), write_sync_state(stored));
    EXPECT_EQ(last_sync(), at("2026-04-01T08:00:00Z"));
    EXPECT_EQ(test::threads_named("sync", 1), 1);
    start_sync_thread(needs_, 1h);  // a second start does nothing
    EXPECT_EQ(test::threads_named("sync", 1), 1);
    test::restart_program();
    EXPECT_EQ(passes, 0);

    // Signed in: the first pass (a first sync: two requests) comes at once, not after the period.
    sign_in_directly();
    start_sync_thread(needs_, 1h);
    EXPECT_GE(wait_passes(2), 2);
    test::restart_program();
    const int first = passes;
    EXPECT_EQ(count_in_log("sync: joined your account"), 1);

    // And then one each period.
    start_sync_thread(needs_, 20ms);
    EXPECT_GE(wait_passes(first + 5), first + 5);
    test::restart_program();
    EXPECT_EQ(test::threads_named("sync", 0), 0);
}

TEST(SyncThreadDeathTest, AThreadThatCantStartEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    ::setenv("TOVIK_DATA_DIR", dir.path().c_str(), 1);
    EXPECT_DEATH(
        {
            core::fail_thread_starts_for_tests(true);
            start_sync_thread(std::make_shared<RecordingSyncNeeds>());
        },
        "sync thread");
    ::unsetenv("TOVIK_DATA_DIR");
}

TEST_F(SyncPassTest, ALaterRequestCancelsAWaitingOne) {
    sign_in_directly();
    std::atomic<int> passes{0};
    server_.set_rpc("sync_settings", [&](const std::string&, const Json&) {
        ++passes;
        return Json{{"now", "1"}};
    });
    with_sync_state([&](State& s) { s.userId = user(); });
    schedule_sync(needs_, 60s);
    schedule_sync(needs_, 0ms);
    for (int i = 0; i < 500 && passes == 0; ++i) std::this_thread::sleep_for(10ms);
    test::restart_program();  // returns once the 60 s request has ended, cancelled
    EXPECT_EQ(passes, 1);
}

// One of the user's computers: its data folder and its signed-in session.
struct Computer {
    std::filesystem::path dir;
    Session session;
};

// Makes `pc` the computer this process is: its data folder, fresh stores, its session.
void use(const Computer& pc) {
    ::setenv("TOVIK_DATA_DIR", pc.dir.c_str(), 1);
    test::restart_program();
    store_session(pc.session);
}

TEST_F(SyncPassTest, TwoDataFoldersConvergeThroughOneServer) {
    const auto pass = [&] {
        auto ran = run_sync(*needs_, current_user().value().id);
        ASSERT_TRUE(ran) << ran.error();
    };
    Computer a{dir_.path() / "a", sign_in_directly()};
    Computer b{dir_.path() / "b", sign_in_directly()};

    use(a);
    change([](settings::Config& c) {
        c.vocabulary = {"Alpha"};
        c.tone = "warm";
        c.links = {{"X", "x.com/a"}};
    });
    pass();
    use(b);
    change([](settings::Config& c) {
        c.vocabulary = {"alpha", "Beta"};
        c.mic = "B's own mic";
    });
    pass();  // joins: the lists are merged, the rest taken from the account
    change([](settings::Config& c) { c.signOff = "From B"; });
    pass();
    use(a);
    pass();
    change([](settings::Config& c) { c.role = "Founder"; });
    pass();
    use(b);
    pass();

    const auto synced_of = [](const settings::Config& config) {
        const Json all = settings::config_to_json_value(config);
        Json out = Json::object();
        for (auto key : kSyncedKeys) out[std::string(key)] = all[std::string(key)];
        return out;
    };
    const Json on_b = synced_of(settings::current_config());
    use(a);
    const Json on_a = synced_of(settings::current_config());
    EXPECT_EQ(on_a, on_b);
    EXPECT_EQ(on_a["vocabulary"], Json::parse(R"(["Alpha","Beta"])"));
    EXPECT_EQ(on_a["tone"], "warm");
    EXPECT_EQ(on_a["signOff"], "From B");
    EXPECT_EQ(on_a["role"], "Founder");
    EXPECT_EQ(settings::current_config().mic, "");  // settings outside the twenty stay on their computer
}

TEST_F(SyncPassTest, AnEditDuringTheExchangeStillConverges) {
    const auto sent = [&](std::size_t from) {
        std::size_t keys = 0;
        const auto bodies = sync_bodies();
        for (std::size_t i = from; i < bodies.size(); ++i) keys += bodies[i]["incoming"].size();
        return keys;
    };
    Computer a{dir_.path() / "a", sign_in_directly()};
    Computer b{dir_.path() / "b", sign_in_directly()};
    const std::string id = current_user().value().id;
    use(a);
    ASSERT_TRUE(run_sync(*needs_, id));
    use(b);
    ASSERT_TRUE(run_sync(*needs_, id));

    // During a's exchange the other computer's later edit of tone reaches the server first, and the user
    // edits tone here: the account's value is newer, but a's settings keep the user's edit.
    use(a);
    const auto answer = server_.current_rpc("sync_settings");
    bool edited = false;
    core::SystemTime b_edit{};
    server_.set_rpc("sync_settings", [&](const std::string& user, const Json& body) {
        if (!edited) {
            edited = true;
            // Stamped a little after the edit here (every clock reading is a second later than the last).
            const auto later = at("2026-05-01T10:00:00Z") + std::chrono::seconds(ticks_.load() + 20);
            server_.put_synced(user, "tone", "tone from b", core::format_utc_rfc3339_exact(later));
            b_edit = later;
            change([](settings::Config& c) { c.tone = "tone from a"; });
        }
        return answer(user, body);
    });
    needs_->clear();
    ASSERT_TRUE(run_sync(*needs_, id));
    server_.set_rpc("sync_settings", answer);
    EXPECT_EQ(settings::current_config().tone, "tone from a");
    // Nothing was taken: no taken-keys line and no "config-synced".
    EXPECT_EQ(count_in_log("sync: took"), 0);
    for (const auto& event : needs_->events()) EXPECT_NE(event, "config-synced null");
    EXPECT_GT(state().stamps.at("tone"), b_edit);

    // Passes on both computers until a whole round sends nothing.
    bool quiet = false;
    for (int round = 0; round < 10 && !quiet; ++round) {
        const std::size_t before = sync_bodies().size();
        for (const Computer* pc : {&a, &b}) {
            use(*pc);
            ASSERT_TRUE(run_sync(*needs_, id));
        }
        quiet = sent(before) == 0;
    }
    EXPECT_TRUE(quiet);
    use(a);
    const std::string on_a = settings::current_config().tone;
    use(b);
    const std::string on_b = settings::current_config().tone;
    EXPECT_EQ(on_a, on_b);
    EXPECT_EQ(on_a, "tone from a");
}

}  // namespace
}  // namespace tovik::account
