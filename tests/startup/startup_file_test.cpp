/*
 * Pins the text form of the startup notes and the rules for the file that holds them. The first
 * two tests work on strings alone, through write_startup_notes and parse_startup_notes; the
 * StartupNotesStore tests go through the file functions and then look at what is left on disk.
 * Together they draw one line: text that is refused reads as empty notes and is moved aside by the
 * next change, while a path that can't be read at all is left as it is.
 */
#include "startup/startup_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "support/test_support.h"

namespace tovik::startup {
namespace {

// The text is compared byte for byte, so key order, the two-space indent and the lack of a final
// newline all count. An unset text is written as null, not left out.
TEST(StartupNotesFile, WritesTheExactLayout) {
    EXPECT_EQ(write_startup_notes({}),
              "{\n  \"attempts\": 0,\n  \"logins\": 0,\n  \"lastMic\": null,\n  \"lastHotkey\": null\n}");
    EXPECT_EQ(
        write_startup_notes({3, 9, "USB mic", "rightCtrl"}),
        "{\n  \"attempts\": 3,\n  \"logins\": 9,\n  \"lastMic\": \"USB mic\",\n  \"lastHotkey\": \"rightCtrl\"\n}");
}

TEST(StartupNotesFile, ReadsStrictly) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<StartupNotes> want;
    };
    // A want of nullopt means the whole text is refused, not just the bad field. The two large
    // counts sit on either side of the 32-bit limit: 4294967295 is the last that fits, and
    // 4294967296 must be refused rather than wrap to 0.
    const Case cases[] = {
        {"full", R"({"attempts":2,"logins":5,"lastMic":"","lastHotkey":"rightAlt"})",
         StartupNotes{2, 5, "", "rightAlt"}},
        {"missing keys", R"({"logins":1})", StartupNotes{0, 1, std::nullopt, std::nullopt}},
        {"unknown key", R"({"attempts":1,"extra":[1,2]})", StartupNotes{1, 0, std::nullopt, std::nullopt}},
        {"nulls", R"({"lastMic":null,"lastHotkey":null})", StartupNotes{}},
        {"trailing white space", "{\"attempts\":1}\n \t", StartupNotes{1, 0, std::nullopt, std::nullopt}},
        {"largest count", R"({"attempts":4294967295})", StartupNotes{4294967295u, 0, std::nullopt, std::nullopt}},
        {"negative", R"({"attempts":-1})", std::nullopt},
        {"fraction", R"({"attempts":1.5})", std::nullopt},
        {"string count", R"({"attempts":"2"})", std::nullopt},
        {"too large", R"({"attempts":4294967296})", std::nullopt},
        {"repeated key", R"({"attempts":1,"attempts":2})", std::nullopt},
        {"text as number", R"({"lastMic":3})", std::nullopt},
        {"trailing data", R"({"attempts":1} x)", std::nullopt},
        {"not an object", R"([1])", std::nullopt},
        {"broken", R"({"attempts":)", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_startup_notes(c.text), c.want) << c.name;
}

class StartupNotesStore : public test::DataDirTest {
protected:
    std::filesystem::path file() const { return core::data_dir() / "startup.json"; }
};

TEST_F(StartupNotesStore, MissingFileIsEmptyAndAChangeCreatesIt) {
    EXPECT_EQ(read_startup_file(), StartupNotes{});
    change_startup_file([](StartupNotes& n) { n.attempts += 1; });
    EXPECT_EQ(read(file()), "{\n  \"attempts\": 1,\n  \"logins\": 0,\n  \"lastMic\": null,\n  \"lastHotkey\": null\n}");
}

TEST_F(StartupNotesStore, InvalidFileCountsAsEmptyAndIsKeptAside) {
    // This is valid JSON with a count that the parser refuses, so the case tests the strict
    // reading and not just broken syntax.
    write(file(), R"({"attempts":-3})");
    EXPECT_EQ(read_startup_file(), StartupNotes{});
    change_startup_file([](StartupNotes& n) { n.attempts += 1; });
    // The count is 1 and not -2, because the change starts from empty notes.
    EXPECT_EQ(read_startup_file().attempts, 1u);
    EXPECT_EQ(read(core::data_dir() / "startup.json.bad"), R"({"attempts":-3})");
}

TEST_F(StartupNotesStore, AnOversizedFileIsKeptAsideAndAnUnreadableOneNeverReplaced) {
    // The JSON is well formed and its count is valid, so only its length can make the store turn
    // it down.
    const std::string big = R"({"attempts":1,"lastMic":")" + std::string(2 * 1024 * 1024, 'm') + R"("})";
    write(file(), big);
    EXPECT_EQ(read_startup_file(), StartupNotes{});
    change_startup_file([](StartupNotes& n) { n.attempts += 1; });
    EXPECT_EQ(read_startup_file().attempts, 1u);
    EXPECT_EQ(std::filesystem::file_size(core::data_dir() / "startup.json.bad"), big.size());

    std::filesystem::remove(file());
    // A directory in the file's place exists but can't be read as a file. The inner folder shows
    // afterwards that nothing was removed or replaced.
    std::filesystem::create_directories(file() / "inside");
    change_startup_file([](StartupNotes& n) { n.attempts += 1; });
    EXPECT_TRUE(std::filesystem::is_directory(file() / "inside"));
    EXPECT_NE(
        read(core::data_dir() / "tovik.log").find("startup: couldn't save startup.json (it exists but can't be read: "),
        std::string::npos);
}

TEST_F(StartupNotesStore, ResetKeepsTheRest) {
    write(file(), R"({"attempts":4,"logins":2,"lastMic":"A","lastHotkey":"rightAlt","extra":1})");
    reset_start_attempts();
    EXPECT_EQ(read_startup_file(), (StartupNotes{0, 2, "A", "rightAlt"}));
    // The unknown key is accepted on reading but has no place in StartupNotes, so rewriting the
    // file drops it.
    EXPECT_EQ(read(file()).find("extra"), std::string::npos);
}

}  // namespace
}  // namespace tovik::startup
