#include "settings/apply.h"

#include <gtest/gtest.h>

#include "settings/commands.h"
#include "settings/store.h"
#include "support/test_support.h"
#include "history/history.h"

namespace tovik::settings {
namespace {

// Records what the settings commands hand on.
struct RecordingSettings final : SettingsNeeds {
    // Kept in call order; the tests compare the whole list, so an extra or misplaced call fails
    // them too.
    std::vector<std::string> calls;
    void apply_key_settings(const Config& config) override {
        calls.push_back("keys " + config.hotkey + " " + config.lockKey);
    }
    // Besides recording the call it really saves an empty history, so that the reset test can look
    // at the file.
    std::expected<void, std::string> clear_history() override {
        calls.push_back("clear_history");
        return history::save_history({});
    }
    void start_local_model() override { calls.push_back("start_local_model"); }
    void stop_local_model() override { calls.push_back("stop_local_model"); }
    void backfill_todos() override { calls.push_back("backfill_todos"); }
    void stamp_changed_settings(const Config&, const Config&) override { calls.push_back("stamps"); }
    void reset_sync_state() override { calls.push_back("reset_sync_state"); }
};

using ApplyTest = test::DataDirTest;

// Only the hotkey differs between the two records, so the list must hold no call for the local
// model or the to-dos.
TEST_F(ApplyTest, ChangeHandsOnTheKeys) {
    RecordingSettings rec;
    Config now = default_config();
    now.hotkey = "rightCtrl";
    apply_config_change(rec, default_config(), now);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"keys rightCtrl " + now.lockKey, "stamps"}));
}

// The model counts as on when useLLM and betaFeatures are both set and betaOff doesn't name
// "localModel". A call is expected only when that answer flips: "useLLM off" goes from on to off
// and expects a stop, while "stays off" is off in both records and expects nothing.
TEST_F(ApplyTest, LocalModelFollowsItsSwitches) {
    struct Case {
        const char* name;
        bool old_llm, old_beta, new_llm, new_beta;
        std::vector<std::string> old_off, new_off;
        const char* call;  // besides the keys; none when empty
    } cases[] = {
        {"beta features on", true, false, true, true, {}, {}, "start_local_model"},
        {"localModel taken out of betaOff", true, true, true, true, {"localModel"}, {}, "start_local_model"},
        {"localModel put in betaOff", true, true, true, true, {}, {"localModel"}, "stop_local_model"},
        {"useLLM off", true, true, false, true, {}, {}, "stop_local_model"},
        {"beta features off", true, true, true, false, {}, {}, "stop_local_model"},
        {"stays on", true, true, true, true, {"todos"}, {}, ""},
        {"stays off", false, true, false, false, {}, {}, ""},
    };
    for (const auto& c : cases) {
        Config old = default_config();
        // With findTodos on, "beta features on" and "stays on" would also switch the to-dos on and
        // add backfill_todos to the list.
        old.findTodos = false;  // the to-dos stay off
        old.useLLM = c.old_llm;
        old.betaFeatures = c.old_beta;
        old.betaOff = c.old_off;
        Config now = default_config();
        now.findTodos = false;
        now.useLLM = c.new_llm;
        now.betaFeatures = c.new_beta;
        now.betaOff = c.new_off;
        RecordingSettings rec;
        apply_config_change(rec, old, now);
        std::vector<std::string> expected = {"keys " + now.hotkey + " " + now.lockKey};
        if (*c.call) expected.push_back(c.call);
        expected.push_back("stamps");  // always the last step
        EXPECT_EQ(rec.calls, expected) << c.name;
    }
}

TEST_F(ApplyTest, TurningTheToDosOnLooksBackForThem) {
    struct Case {
        const char* name;
        bool old_find, old_beta, new_find, new_beta;
        std::vector<std::string> old_off, new_off;
        bool backfill;
    } cases[] = {
        {"findTodos switched on", false, true, true, true, {}, {}, true},
        {"beta features switched on", true, false, true, true, {}, {}, true},
        {"todos taken out of betaOff", true, true, true, true, {"todos"}, {}, true},
        {"stays on", true, true, true, true, {}, {}, false},
        {"switched off", true, true, false, true, {}, {}, false},
        {"todos put in betaOff", true, true, true, true, {}, {"todos"}, false},
        {"findTodos on without the beta", false, false, true, false, {}, {}, false},
    };
    for (const auto& c : cases) {
        Config old = default_config();
        old.findTodos = c.old_find;
        old.betaFeatures = c.old_beta;
        old.betaOff = c.old_off;
        Config now = default_config();
        now.findTodos = c.new_find;
        now.betaFeatures = c.new_beta;
        now.betaOff = c.new_off;
        RecordingSettings rec;
        apply_config_change(rec, old, now);
        // Looks for this one call instead of comparing the list, because switching the betas can
        // move the local model as well.
        const bool backfilled = std::find(rec.calls.begin(), rec.calls.end(), "backfill_todos") != rec.calls.end();
        EXPECT_EQ(backfilled, c.backfill) << c.name;
    }
}

// ---- the settings commands' work -------------------------------------------------------------

TEST_F(ApplyTest, UpdateConfigMergeTable) {
    // The cases have three outcomes: a real change, a patch that is accepted but changes nothing,
    // and a refused one. The last two both have changes set to false and differ in whether the
    // record is saved.
    struct Case {
        const char* name;
        const char* patch;
        bool changes;  // whether the settings change
        std::function<void(const Config&)> check;
    } cases[] = {
        {"hotkey", R"({"hotkey":"rightCtrl"})", true, [](const Config& c) { EXPECT_EQ(c.hotkey, "rightCtrl"); }},
        {"links replaced whole", R"({"links":{"a":"b"}})", true,
         [](const Config& c) {
             // The starting links "old" and "other" must both be gone: a patch replaces the map
             // and doesn't merge into it.
             EXPECT_EQ(c.links, (TextMap{{"a", "b"}}));
         }},
        {"wrong kind refused", R"({"useLLM":"yes"})", false, {}},
        {"null refused", R"({"mic":null})", false, {}},
        {"unknown key only", R"({"nope":1})", false, {}},
        {"array patch", "[]", false, {}},
        {"null patch", "null", false, {}},
    };
    for (const auto& c : cases) {
        Config before = default_config();
        before.links = {{"old", "x"}, {"other", "y"}};
        store_config(before);
        // Removed so that a config.json found after the merge can only have been written by the
        // merge.
        std::filesystem::remove(data() / "config.json");
        RecordingSettings rec;

        auto patch = core::json_from_slice(c.patch);
        ASSERT_TRUE(patch);
        // A refusal isn't an error here: value() would throw on one, and the refused cases expect
        // the unchanged record back.
        const Config got = merge_config_patch(rec, *patch).value();
        EXPECT_EQ(got, current_config()) << c.name;
        if (c.check) c.check(got);
        if (!c.changes) {
            EXPECT_EQ(got, before) << c.name;
        }
        // The case's name decides this, so a new case that expects a refusal must have "refused"
        // in its name. The unknown key, the array and the null patch don't, and are expected to be
        // saved without a change.
        const bool refused = std::string(c.name).find("refused") != std::string::npos;
        // A refused patch saves and hands on nothing; any other patch saves the record again.
        EXPECT_EQ(std::filesystem::exists(data() / "config.json"), !refused) << c.name;
        EXPECT_EQ(rec.calls.empty(), refused) << c.name;
        if (!refused) {
            EXPECT_EQ(read(data() / "config.json"), write_config_pretty(got)) << c.name;
        }
    }
}

// Two fields are moved away from what is saved next, so a save that merged would leave one of them
// behind in memory or in the file.
TEST_F(ApplyTest, SaveConfigReplacesWhole) {
    Config c = current_config();
    c.openAtLogin = false;
    c.mic = "USB";
    store_config(c);
    RecordingSettings rec;
    apply_saved_config(rec, default_config());
    EXPECT_EQ(current_config(), default_config());
    EXPECT_EQ(read(data() / "config.json"), write_config_pretty(default_config()));
}

// A reset returns the record to its defaults except for openAtLogin, which keeps the user's
// choice. It is set to false here, as are other fields to values the reset has to undo.
TEST_F(ApplyTest, ResetEverything) {
    Config c = current_config();
    c.openAtLogin = false;
    c.onboarded = true;
    c.betaFeatures = true;
    c.vocabulary = {"mine"};
    store_config(c);
    // Gives the history something to lose, so that the size of 0 below shows a clearing. The file
    // itself must remain.
    history::append_history(history::new_zib("Notepad", "notepad.exe", "hi", "Hi.", "Mic", std::nullopt, 1.0));
    RecordingSettings rec;
    reset_all_data(rec);

    Config expected = default_config();
    expected.openAtLogin = false;
    EXPECT_EQ(current_config(), expected);
    EXPECT_TRUE(std::filesystem::exists(data() / "history.jsonl"));
    EXPECT_EQ(std::filesystem::file_size(data() / "history.jsonl"), 0u);
    // The betas went off with the reset, and the local model with them; a reset stamps nothing.
    EXPECT_EQ(rec.calls,
              (std::vector<std::string>{"clear_history", "reset_sync_state",
                                        "keys " + expected.hotkey + " " + expected.lockKey, "stop_local_model"}));
    EXPECT_NE(read(data() / "tovik.log").find(" reset everything\n"), std::string::npos);
}

TEST_F(ApplyTest, ExportBlanksKeyAndFallsBackToDataFolder) {
    Config c = current_config();
    c.velmoAPIKey = "sk-secret";
    store_config(c);

    fakes_.folders->downloads_path = dir_.path();
    auto path = write_settings_export();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (dir_.path() / "Tovik settings.json").string());
    Config exported = c;
    exported.velmoAPIKey = "";
    EXPECT_EQ(read(*path), write_config_pretty(exported));
    EXPECT_EQ(current_config().velmoAPIKey, "sk-secret");
    EXPECT_EQ(read(data() / "config.json").find("sk-secret"), std::string::npos);
    EXPECT_EQ(fakes_.launcher->calls().back(), "show_file " + *path);

    // A second export goes to the same path again and doesn't pick a new name.
    auto again = write_settings_export();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *path);

    // With no downloads folder known, the export goes to the data folder.
    fakes_.folders->downloads_path.reset();
    auto fallback = write_settings_export();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(*fallback, (data() / "Tovik settings.json").string());

    // A downloads folder that is known but doesn't exist is a failure and doesn't fall back. The
    // error carries the system's code 2, file not found.
    fakes_.folders->downloads_path = dir_.path() / "gone";
    auto failed = write_settings_export();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("(os error 2)"), std::string::npos) << failed.error();
}

// The launcher fails, yet the call must return normally, having tried to open the folder exactly
// once.
TEST_F(ApplyTest, ShowDataFolderIgnoresLaunchFailure) {
    fakes_.launcher->fail_with = "no file manager";
    show_data_folder_in_explorer();
    EXPECT_EQ(fakes_.launcher->calls(), (std::vector<std::string>{"open_folder " + data().string()}));
}

// The limit counts characters, not bytes: 250 two-byte characters are 500 bytes, and the 200 that
// are kept take 400. A cut by bytes would keep only 100 of them.
TEST_F(ApplyTest, SetupLineIsCutAt200CharactersAndKeptOnOneLine) {
    std::string line;
    for (int i = 0; i < 250; ++i) line += "\xC3\xA9";  // é: two bytes, one character
    log_setup_line(line + "\nforged");
    // In the first line the newline lies past the cut, so this short one tests the escaping. The
    // newline must come out as the four characters \x0a, so that text after it can't pass for a
    // log entry of its own.
    log_setup_line("key test\n2026-01-01 00:00:00 forged");
    const std::string log = read(data() / "tovik.log");
    std::string cut;
    for (int i = 0; i < 200; ++i) cut += "\xC3\xA9";
    EXPECT_NE(log.find(" setup: " + cut + "\n"), std::string::npos);
    EXPECT_NE(log.find(" setup: key test\\x0a2026-01-01 00:00:00 forged\n"), std::string::npos);
}

}  // namespace
}  // namespace tovik::settings
