/*
 * Checks how the settings record is loaded from config.json, held in memory, changed and saved,
 * including across threads, processes and restarts. current_config loads the record on first use;
 * store_config replaces it and modify_config edits it, and both write the file before the change
 * counts. A file that doesn't read gives the first-run record and is kept under another name when
 * a save replaces it, while something that can't be read at all is left in place and the save
 * fails. The last group covers the service key, which goes to the credential store and reaches
 * config.json only when that store doesn't work. test::restart_program stands for a new process,
 * so what comes back after it was really saved.
 */
#include "settings/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "settings/data_folder.h"
#include "settings/service_key.h"
#include "support/store_file_cases.h"
#include "support/test_support.h"

namespace tovik::settings {
namespace {

class StoreTest : public test::DataDirTest {
protected:
    std::filesystem::path config_file() const { return data() / "config.json"; }
};

// The first-run record is the default one with seenFeatures filled in, so that is the one field
// copied into the expected record. Loading must not create the file: it appears with the first
// save.
TEST_F(StoreTest, FirstRunRecordWithoutFile) {
    const Config c = current_config();
    EXPECT_EQ(c.seenFeatures, (TextList{"insights", "dictionary", "profile", "getting-started"}));
    EXPECT_FALSE(c.tourSeen);
    EXPECT_FALSE(c.checklistHidden);
    Config expected = default_config();
    expected.seenFeatures = c.seenFeatures;
    EXPECT_EQ(c, expected);
    EXPECT_FALSE(std::filesystem::exists(config_file()));
}

// A readable file that doesn't name tourSeen is taken as an earlier user's, so both the tour and
// the checklist count as done. Once tourSeen is named, the file's values and the defaults stand:
// {"tourSeen":true} alone leaves checklistHidden false. seenFeatures stays empty for a readable
// file; one that doesn't read gives the first-run record.
TEST_F(StoreTest, ExistingFileTable) {
    struct Case {
        const char* name;
        std::string file;
        bool tour_seen;
        bool checklist_hidden;
        bool seen_features_empty;
        bool first_run;
    } cases[] = {
        {"empty object", "{}", true, true, true, false},
        {"only useLLM", R"({"useLLM":false})", true, true, true, false},
        {"tourSeen false and checklistHidden false", R"({"tourSeen":false,"checklistHidden":false})", false, false,
         true, false},
        {"tourSeen true alone", R"({"tourSeen":true})", true, false, true, false},
        {"empty array", "[]", true, true, true, false},
        {"wrong kind", R"({"hotkey":5,"tourSeen":false})", false, false, false, true},
        {"bom", "\xEF\xBB\xBF{}", false, false, false, true},
        {"empty file", "", false, false, false, true},
        {"truncated", R"({"useLLM":fal)", false, false, false, true},
    };
    for (const auto& c : cases) {
        write(config_file(), c.file);
        // Drops the held record, so the next current_config() loads the file just written and not
        // the previous row's record.
        test::restart_program();
        const Config got = current_config();
        EXPECT_EQ(got.tourSeen, c.tour_seen) << c.name;
        EXPECT_EQ(got.checklistHidden, c.checklist_hidden) << c.name;
        EXPECT_EQ(got.seenFeatures.empty(), c.seen_features_empty) << c.name;
        if (c.first_run) {
            EXPECT_EQ(got, first_run_config()) << c.name;
            EXPECT_EQ(read(config_file()), c.file) << c.name << ": the load must leave the file as it was";
        }
    }
}

TEST_F(StoreTest, OnlyUseLLMKeepsDefaultsElsewhere) {
    write(config_file(), R"({"useLLM":false})");
    Config expected = default_config();
    expected.useLLM = false;
    // These two are not in the file. The load sets them because the file leaves tourSeen out;
    // every other field must still equal its default.
    expected.tourSeen = true;
    expected.checklistHidden = true;
    EXPECT_EQ(current_config(), expected);
}

TEST_F(StoreTest, StoreWritesPrettyFileAndReplacesRecord) {
    Config c = current_config();
    c.mic = "USB Mic";
    store_config(c);
    EXPECT_EQ(current_config().mic, "USB Mic");
    // The file is exactly the pretty text here because the record has no service key to take out.
    EXPECT_EQ(read(config_file()), write_config_pretty(c));
    struct stat st {};
    ASSERT_EQ(::stat(config_file().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the file is for its owner
    // alone, and so is the folder checked below.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    test::restart_program();
    EXPECT_EQ(current_config().mic, "USB Mic");
}

TEST_F(StoreTest, UnreadableFileIsKeptAsideBeforeFirstSave) {
    const std::string broken = R"({"hotkey":5,"vocabulary":["precious"]})";
    write(config_file(), broken);
    Config c = current_config();
    // Loading alone leaves the file that doesn't read in place. The copy is made by the first
    // save, just before the good file takes its place, so a user who only looks at the settings
    // finds nothing moved.
    EXPECT_EQ(read(config_file()), broken);
    c.mic = "new";
    store_config(c);
    EXPECT_EQ(read(data() / "config.json.bad"), broken);
    EXPECT_EQ(read(config_file()), write_config_pretty(c));
    // A later save does not overwrite the copy with the good file.
    c.mic = "newer";
    store_config(c);
    EXPECT_EQ(read(data() / "config.json.bad"), broken);
}

TEST_F(StoreTest, FailedSaveIsAnErrorAndKeepsTheRecord) {
    Config c = current_config();
    c.mic = "old";
    // A first save that works gives the store a record with mic "old", which is what the failures
    // below must leave standing.
    ASSERT_TRUE(store_config(c));
    // A folder in place of config.json: it exists but can't be read, so nothing may replace it.
    std::filesystem::remove(config_file());
    std::filesystem::create_directory(config_file());
    c.mic = "new";
    auto saved = store_config(c);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Couldn't save the settings (it exists but can't be read: "))
        << saved.error();
    // The callback accepts its change, but the save fails. So saved is false, error is set, and
    // new_config is the record still held, with mic "old", and not the edited one.
    auto change = modify_config([](Config& c) {
        c.mic = "newer";
        return true;
    });
    EXPECT_FALSE(change.saved);
    ASSERT_TRUE(change.error);
    EXPECT_EQ(change.new_config.mic, "old");
    EXPECT_EQ(current_config().mic, "old");
    EXPECT_TRUE(std::filesystem::is_directory(config_file()));
    EXPECT_NE(read(data() / "tovik.log").find("settings: couldn't save config.json ("), std::string::npos);
}

TEST_F(StoreTest, AFileThatCannotBeReadAtStartIsNeverReplacedByDefaults) {
    // The inner folder gives the directory some content, so the check below shows that nothing was
    // removed or swapped. No .bad copy is made either, because nothing could be read to put in it.
    std::filesystem::create_directories(config_file() / "inside");
    EXPECT_EQ(current_config(), first_run_config());
    EXPECT_FALSE(store_config(default_config()));
    EXPECT_TRUE(std::filesystem::is_directory(config_file() / "inside"));
    EXPECT_FALSE(std::filesystem::exists(data() / "config.json.bad"));
}

// A FIFO or a link to /dev/zero in config.json's place: the settings read as the first run's without
// waiting; saves fail clearly and leave it as it is, copied nowhere.
TEST_F(StoreTest, ASpecialFileInPlaceOfConfigJsonIsNeitherWaitedOnNorReplaced) {
    test::with_special_files(config_file(), [&](const char* kind) {
        // Without a restart the record loaded for the previous kind would still be held, and this
        // kind would never be opened for the load.
        test::restart_program();
        EXPECT_EQ(current_config(), first_run_config()) << kind;
        const auto saved = store_config(default_config());
        ASSERT_FALSE(saved) << kind;
        EXPECT_NE(saved.error().find(test::kNotRegularFileText), std::string::npos) << kind << ": " << saved.error();
        // symlink_status looks at the link itself. Following it would report on the target and
        // miss a link that had been replaced by a regular file.
        EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(config_file()))) << kind;
        EXPECT_FALSE(std::filesystem::exists(data() / "config.json.bad")) << kind;
    });
}

// The first text is cut off and the second is valid JSON with the wrong kind for mic; both count
// as not reading. The second copy is named .bad.1, so the first one is not overwritten.
TEST_F(StoreTest, EachUnreadableFileGetsItsOwnCopy) {
    const std::string first = R"({"mic":)", second = R"({"mic":5})";
    write(config_file(), first);
    ASSERT_TRUE(store_config(current_config()));
    write(config_file(), second);  // another process (or the user) broke it again
    // The comma expression assigns and then returns true, which accepts the change. The file was
    // broken after the record had been loaded, so modify_config must look at the file again to
    // notice it and set it aside.
    ASSERT_TRUE(modify_config([](Config& c) { return c.mic = "x", true; }).saved);
    EXPECT_EQ(read(data() / "config.json.bad"), first);
    EXPECT_EQ(read(data() / "config.json.bad.1"), second);
    EXPECT_EQ(current_config().mic, "x");
}

TEST_F(StoreTest, AnOversizedFileIsKeptAsideLikeOneThatDoesNotRead) {
    // The text is valid JSON and 10 bytes over the limit: the wrapping adds 8 bytes before the
    // filler and 2 after it. Its size is therefore the only reason not to read it.
    const std::string big = R"({"mic":")" + std::string(kMaxConfigBytes, 'm') + R"("})";
    write(config_file(), big);
    EXPECT_EQ(current_config(), first_run_config());
    ASSERT_TRUE(store_config(current_config()));
    EXPECT_EQ(std::filesystem::file_size(data() / "config.json.bad"), big.size());
    EXPECT_EQ(read(config_file()), write_config_pretty(first_run_config()));
}

// Changes made by several processes at once (as several command-line calls would) are all kept.
TEST_F(StoreTest, ModificationsFromSeveralProcessesAreNeverLost) {
    // Loads the record and writes the file before the fork, so each worker starts with the same
    // held record. That copy grows stale as the others save; a worker that edited it without
    // reading the file again would drop their links.
    ASSERT_TRUE(store_config(current_config()));
    constexpr int kProcesses = 6, kEach = 5;
    test::expect_workers_succeed(test::fork_workers(kProcesses, [](int p) {
        for (int i = 0; i < kEach; ++i) {
            const bool saved = modify_config([&](Config& c) {
                                   // The key joins process and round, as in "p2-3", so no two
                                   // changes overwrite each other and a lost one shows in the
                                   // count.
                                   c.links["p" + std::to_string(p) + "-" + std::to_string(i)] = "x";
                                   return true;
                               }).saved;
            if (!saved) return false;
        }
        return true;
    }));
    // This process sees them on its next change, and so does a fresh load.
    ASSERT_TRUE(modify_config([](Config& c) { return c.links["parent"] = "x", true; }).saved);
    // 6 processes times 5 links, plus the parent's own, make 31.
    EXPECT_EQ(current_config().links.size(), static_cast<std::size_t>(kProcesses * kEach + 1));
    test::restart_program();
    EXPECT_EQ(current_config().links.size(), static_cast<std::size_t>(kProcesses * kEach + 1));
}

// The caller's copy is its own: edits to it reach the store only through a save. This has to hold
// for the corrections' sharing too, where a change splits the map first.
TEST_F(StoreTest, CopiesAreIndependent) {
    Config c = current_config();
    c.vocabulary.push_back("changed");
    c.links["x"] = "y";
    EXPECT_EQ(current_config().vocabulary, default_config().vocabulary);
    EXPECT_TRUE(current_config().links.empty());
}

// A change that leaves the corrections alone keeps the very map the store held: nothing copies it.
TEST_F(StoreTest, AChangeOfAnotherKeyKeepsTheCorrectionsMap) {
    Config c = default_config();
    for (int i = 0; i < 100; ++i) c.corrections["mistake " + std::to_string(i)] = "fix " + std::to_string(i);
    ASSERT_TRUE(store_config(c));
    // Kept only to compare addresses. The store's record goes on holding this map, so the address
    // can't be freed and given to another one in the meantime.
    const TextMap* held = &current_config().corrections.map();
    auto change = modify_config([](Config& config) {
        config.tone = "formal";
        return true;
    });
    ASSERT_TRUE(change.saved);
    EXPECT_EQ(&change.new_config.corrections.map(), held);
    EXPECT_EQ(&current_config().corrections.map(), held);
    // Reusing the map must not keep it out of the file: all 100 corrections are written again with
    // the changed tone.
    EXPECT_EQ(read_config_json(read(config_file()))->corrections, c.corrections);
}

// Saving before anything has been loaded must not let a later first load bring back "from file".
// The record comes back exactly as given, without the changes a load makes for a file that lacks
// tourSeen.
TEST_F(StoreTest, StoreAsFirstUseHoldsGivenRecord) {
    write(config_file(), R"({"mic":"from file"})");
    Config c = default_config();
    c.mic = "given";
    store_config(c);
    EXPECT_EQ(current_config(), c);
}

TEST_F(StoreTest, ConcurrentModificationsAreNeverLost) {
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; i can be taken
        // by reference inside, since modify_config runs its callback before it returns.
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                modify_config([&](Config& c) {
                    c.vocabulary.push_back(std::to_string(t) + "-" + std::to_string(i));
                    return true;
                });
                (void)current_config();
            }
        });
    }
    for (auto& th : threads) th.join();
    // 8 threads times 25 words make 200 on top of the default ones. Two threads editing the same
    // old record would lose a word and leave the count short.
    EXPECT_EQ(current_config().vocabulary.size(), default_config().vocabulary.size() + kThreads * kEach);
    test::restart_program();
    EXPECT_EQ(current_config().vocabulary.size(), default_config().vocabulary.size() + kThreads * kEach);
}

// Returning false throws the edit away, although the callback has already changed its record: the
// old and new records are equal, mic is still empty and no file is created.
TEST_F(StoreTest, ModifyThatDeclinesSavesNothing) {
    auto change = modify_config([](Config& c) {
        c.mic = "ignored";
        return false;
    });
    EXPECT_FALSE(change.saved);
    EXPECT_EQ(change.new_config, change.old_config);
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    EXPECT_EQ(current_config().mic, "");
}

// Asks whether a regular file is there, not whether it can be used: an empty file counts although
// it doesn't read as settings, and a folder of that name does not.
TEST_F(StoreTest, SettingsFileExists) {
    EXPECT_FALSE(settings_file_exists());
    write(config_file(), "");
    EXPECT_TRUE(settings_file_exists());
    std::filesystem::remove(config_file());
    std::filesystem::create_directory(config_file());
    EXPECT_FALSE(settings_file_exists());
}

}  // namespace
}  // namespace tovik::settings

namespace tovik::settings {
namespace {

using ServiceKeyTest = StoreTest;

TEST_F(ServiceKeyTest, KeyLivesInTheCredentialStoreNotInConfigJson) {
    // The state is unknown until the first load asks the credential store for the key, so the
    // order of these three lines matters.
    EXPECT_EQ(credential_store_state(), CredentialStore::Unknown);
    Config c = current_config();
    EXPECT_EQ(credential_store_state(), CredentialStore::Answers);
    c.velmoAPIKey = "sk-live";
    store_config(c);
    // The credential store files the key under this pair of names; the tests below use the same
    // pair.
    const auto key = std::make_pair(std::string("Tovik"), std::string("velmo"));
    EXPECT_EQ(fakes_.credentials->secrets.at(key), "sk-live");
    EXPECT_EQ(read(config_file()).find("sk-live"), std::string::npos);
    // The member stays in the file as an empty text, so the written record keeps all its fields.
    EXPECT_NE(read(config_file()).find("\"velmoAPIKey\": \"\""), std::string::npos);
    EXPECT_EQ(current_config().velmoAPIKey, "sk-live");  // what the pages see is unchanged

    // A new process finds it again; saving the same key again does not write the store again.
    test::restart_program();
    EXPECT_EQ(current_config().velmoAPIKey, "sk-live");
    // Counted after the load, so a higher number could only come from the save below.
    const auto writes_before = fakes_.credentials->calls().size();
    store_config(current_config());
    EXPECT_EQ(fakes_.credentials->calls().size(), writes_before);

    // Clearing the key removes it from the store.
    c = current_config();
    // The key was known before, so an empty one now means that the user removed it.
    // AKeyringThatFailsAtLoadLosesNoKey covers an empty key that means "unknown".
    c.velmoAPIKey.clear();
    store_config(c);
    EXPECT_EQ(fakes_.credentials->secrets.count(key), 0u);
}

TEST_F(ServiceKeyTest, OlderFileWithKeyMovesItOnNextSave) {
    write(config_file(), R"({"velmoAPIKey":"sk-old","tourSeen":true})");
    // The key is taken from the file because the credential store has none. Loading does not move
    // it; the save below does, and then blanks it in the file.
    EXPECT_EQ(current_config().velmoAPIKey, "sk-old");
    store_config(current_config());
    EXPECT_EQ(fakes_.credentials->secrets.at({"Tovik", "velmo"}), "sk-old");
    EXPECT_EQ(read(config_file()).find("sk-old"), std::string::npos);
}

TEST_F(ServiceKeyTest, WithoutAWorkingStoreTheKeyIsNotLost) {
    fakes_.credentials->fail_with = "no keyring";
    Config c = current_config();
    c.velmoAPIKey = "sk-kept";
    store_config(c);
    EXPECT_EQ(credential_store_state(), CredentialStore::Missing);  // the pages say so
    EXPECT_EQ(credential_store_name(credential_store_state()), "missing");
    EXPECT_NE(read(config_file()).find("sk-kept"), std::string::npos);  // 0600 file rather than losing it
    EXPECT_NE(read(data() / "tovik.log").find("couldn't keep the service key in the credential store (no keyring)"),
              std::string::npos);
    // The log tells why the store failed but must not hold the key itself.
    EXPECT_EQ(read(data() / "tovik.log").find("sk-kept"), std::string::npos);
    test::restart_program();
    EXPECT_EQ(current_config().velmoAPIKey, "sk-kept");
}

TEST_F(ServiceKeyTest, AKeyringThatFailsAtLoadLosesNoKey) {
    const auto key = std::make_pair(std::string("Tovik"), std::string("velmo"));
    // Puts a key in the store and then makes the store fail, so the load can't learn that there is
    // one.
    fakes_.credentials->secrets[key] = "sk-stored";
    fakes_.credentials->fail_with = "the keyring is locked";
    EXPECT_EQ(current_config().velmoAPIKey, "");  // unknown, shown as none
    EXPECT_EQ(credential_store_state(), CredentialStore::Missing);
    fakes_.credentials->fail_with.reset();

    // Saves of other settings leave the stored key alone and put no key in config.json.
    for (int i = 0; i < 2; ++i) {
        Config c = current_config();
        c.useLLM = !c.useLLM;
        store_config(c);
        EXPECT_EQ(fakes_.credentials->secrets.at(key), "sk-stored");
        EXPECT_NE(read(config_file()).find("\"velmoAPIKey\": \"\""), std::string::npos);
    }
    test::restart_program();
    EXPECT_EQ(current_config().velmoAPIKey, "sk-stored");

    // Once the user gives a key it is stored; blanking a known key deletes it.
    test::restart_program();
    // The restart and the failing load bring back the unknown state, since the load just above had
    // found the key.
    fakes_.credentials->fail_with = "the keyring is locked";
    (void)current_config();
    fakes_.credentials->fail_with.reset();
    Config c = current_config();
    c.velmoAPIKey = "sk-new";
    store_config(c);
    EXPECT_EQ(fakes_.credentials->secrets.at(key), "sk-new");
    // The key is known now that "sk-new" has been stored, so blanking it deletes the entry, where
    // the same empty text left it alone earlier in this test.
    c.velmoAPIKey.clear();
    store_config(c);
    EXPECT_EQ(fakes_.credentials->secrets.count(key), 0u);
}

}  // namespace
}  // namespace tovik::settings
