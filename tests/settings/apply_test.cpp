#include "settings/apply.h"

#include <gtest/gtest.h>

#include "dictation/key_settings.h"
#include "settings/commands.h"
#include "settings/store.h"
#include "support/test_support.h"
#include "tidy/history.h"

namespace tovik::settings {
namespace {

// An application handle whose hand-over points record what they were asked to do.
struct RecordingApp {
    std::vector<std::string> calls;
    bool channel_exists = false;
    app::AppHandle handle = std::make_shared<app::App>();

    RecordingApp() {
        handle->backfill_todos = [this](const app::AppHandle&) { calls.push_back("backfill_todos"); };
        handle->start_local_model = [this](const app::AppHandle&) { calls.push_back("start_local_model"); };
        handle->local_model_channel_exists = [this] { return channel_exists; };
        handle->unload_local_model = [this] { calls.push_back("unload_local_model"); };
        handle->stamp_changed_settings = [this](const app::AppHandle&, const Config&, const Config&) {
            calls.push_back("stamp_changed_settings");
        };
        handle->reset_sync_state = [this] { calls.push_back("reset_sync_state"); };
    }
};

class ApplyTest : public test::DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        dictation::hotkey_vk = 0;
        dictation::lock_key_mode = 9;
    }
    RecordingApp rec;
};

TEST_F(ApplyTest, KeyMappings) {
    struct Case {
        const char* hotkey;
        const char* lock_key;
        std::uint32_t vk;
        std::uint8_t mode;
    } cases[] = {
        {"rightCtrl", "shift", 0xA3, 2}, {"rightAlt", "none", 0xA5, 0}, {"RightCtrl", "Shift", 0xA5, 1},
        {"", "SHIFT", 0xA5, 1},          {"rightAlt", "control", 0xA5, 1}, {"rightCtrl", "", 0xA3, 1},
    };
    for (const auto& c : cases) {
        Config now = default_config();
        now.hotkey = c.hotkey;
        now.lockKey = c.lock_key;
        apply_config_change(rec.handle, default_config(), now);
        EXPECT_EQ(dictation::hotkey_vk.load(), c.vk) << c.hotkey;
        EXPECT_EQ(dictation::lock_key_mode.load(), c.mode) << c.lock_key;
    }
}

TEST_F(ApplyTest, FeatureSwitchTable) {
    auto with = [](bool beta, bool todos, bool llm, std::vector<std::string> off) {
        Config c = default_config();
        c.betaFeatures = beta;
        c.findTodos = todos;
        c.useLLM = llm;
        c.betaOff = std::move(off);
        return c;
    };
    struct Case {
        const char* name;
        Config old_config;
        Config now;
        bool channel;
        std::vector<std::string> calls;
    } cases[] = {
        {"beta on starts both, to-dos first", with(false, true, true, {}), with(true, true, true, {}), false,
         {"backfill_todos", "start_local_model", "stamp_changed_settings"}},
        {"todos switched on", with(true, false, false, {}), with(true, true, false, {}), false,
         {"backfill_todos", "stamp_changed_settings"}},
        {"todos switched off hands nothing", with(true, true, false, {}), with(true, false, false, {}), false,
         {"stamp_changed_settings"}},
        {"localModel beta off unloads", with(true, false, true, {}), with(true, false, true, {"localModel"}), true,
         {"unload_local_model", "stamp_changed_settings"}},
        {"localModel beta back on starts", with(true, false, true, {"localModel"}), with(true, false, true, {}), true,
         {"start_local_model", "stamp_changed_settings"}},
        {"useLLM off unloads", with(true, false, true, {}), with(true, false, false, {}), true,
         {"unload_local_model", "stamp_changed_settings"}},
        {"beta off unloads", with(true, false, true, {}), with(false, false, true, {}), true,
         {"unload_local_model", "stamp_changed_settings"}},
        {"never started: nothing sent", with(true, false, true, {}), with(true, false, false, {}), false,
         {"stamp_changed_settings"}},
        {"case variant does not switch off", with(true, false, true, {}), with(true, false, true, {"LocalModel"}),
         true, {"stamp_changed_settings"}},
        {"equal records", with(true, true, true, {}), with(true, true, true, {}), true, {"stamp_changed_settings"}},
    };
    for (auto& c : cases) {
        rec.calls.clear();
        rec.channel_exists = c.channel;
        apply_config_change(rec.handle, c.old_config, c.now);
        EXPECT_EQ(rec.calls, c.calls) << c.name;
    }
}

TEST_F(ApplyTest, MicChangeOnlySetsKeys) {
    Config now = default_config();
    now.mic = "USB";
    apply_config_change(rec.handle, default_config(), now);
    EXPECT_EQ(dictation::hotkey_vk.load(), 0xA5u);
    EXPECT_EQ(dictation::lock_key_mode.load(), 1);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"stamp_changed_settings"}));
}

// ---- the settings commands' work -------------------------------------------------------------

TEST_F(ApplyTest, UpdateConfigMergeTable) {
    struct Case {
        const char* name;
        const char* patch;
        bool changes;  // whether the settings change
        std::function<void(const Config&)> check;
    } cases[] = {
        {"hotkey", R"({"hotkey":"rightCtrl"})", true, [](const Config& c) { EXPECT_EQ(c.hotkey, "rightCtrl"); }},
        {"links replaced whole", R"({"links":{"a":"b"}})", true,
         [](const Config& c) { EXPECT_EQ(c.links, (TextMap{{"a", "b"}})); }},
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
        std::filesystem::remove(data() / "config.json");
        rec.calls.clear();

        auto patch = core::json_from_slice(c.patch);
        ASSERT_TRUE(patch);
        const Config got = merge_config_patch(rec.handle, *patch).value();
        EXPECT_EQ(got, current_config()) << c.name;
        if (c.check) c.check(got);
        if (!c.changes) {
            EXPECT_EQ(got, before) << c.name;
        }
        const bool refused = std::string(c.name).find("refused") != std::string::npos;
        // A refused patch saves and hands on nothing; any other patch saves the record again.
        EXPECT_EQ(std::filesystem::exists(data() / "config.json"), !refused) << c.name;
        EXPECT_EQ(rec.calls.empty(), refused) << c.name;
        if (!refused) {
            EXPECT_EQ(read(data() / "config.json"), write_config_pretty(got)) << c.name;
        }
    }
    EXPECT_EQ(dictation::hotkey_vk.load(), 0xA5u);  // the last saved record has Right Alt
}

TEST_F(ApplyTest, SaveConfigReplacesWhole) {
    Config c = current_config();
    c.openAtLogin = false;
    c.mic = "USB";
    store_config(c);
    apply_saved_config(rec.handle, default_config());
    EXPECT_EQ(current_config(), default_config());
    EXPECT_EQ(read(data() / "config.json"), write_config_pretty(default_config()));
}

TEST_F(ApplyTest, ResetEverything) {
    Config c = current_config();
    c.openAtLogin = false;
    c.onboarded = true;
    c.betaFeatures = true;
    c.vocabulary = {"mine"};
    store_config(c);
    tidy::append_history(tidy::new_zib("Notepad", "notepad.exe", "hi", "Hi.", "Mic", std::nullopt, 1.0));
    rec.channel_exists = true;

    reset_all_data(rec.handle);

    Config expected = default_config();
    expected.openAtLogin = false;
    EXPECT_EQ(current_config(), expected);
    EXPECT_TRUE(std::filesystem::exists(data() / "history.jsonl"));
    EXPECT_EQ(std::filesystem::file_size(data() / "history.jsonl"), 0u);
    // Sync state first, then the local model (beta switched off); no change stamps.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"reset_sync_state", "unload_local_model"}));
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

    auto again = write_settings_export();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *path);

    fakes_.folders->downloads_path.reset();
    auto fallback = write_settings_export();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(*fallback, (data() / "Tovik settings.json").string());

    fakes_.folders->downloads_path = dir_.path() / "gone";
    auto failed = write_settings_export();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("(os error 2)"), std::string::npos) << failed.error();
}

TEST_F(ApplyTest, ShowDataFolderIgnoresLaunchFailure) {
    fakes_.launcher->fail_with = "no file manager";
    show_data_folder_in_explorer();
    EXPECT_EQ(fakes_.launcher->calls(), (std::vector<std::string>{"open_folder " + data().string()}));
}

TEST_F(ApplyTest, SetupLineIsCutAt200CharactersAndKeptOnOneLine) {
    std::string line;
    for (int i = 0; i < 250; ++i) line += "\xC3\xA9";  // é: two bytes, one character
    log_setup_line(line + "\nforged");
    log_setup_line("key test\n2026-01-01 00:00:00 forged");
    const std::string log = read(data() / "tovik.log");
    std::string cut;
    for (int i = 0; i < 200; ++i) cut += "\xC3\xA9";
    EXPECT_NE(log.find(" setup: " + cut + "\n"), std::string::npos);
    EXPECT_NE(log.find(" setup: key test\\x0a2026-01-01 00:00:00 forged\n"), std::string::npos);
}

}  // namespace
}  // namespace tovik::settings
