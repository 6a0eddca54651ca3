/*
 * Checks how history records are written, read, appended, deleted and restored, mostly by putting
 * exact bytes into history.jsonl and comparing bytes or ids afterwards. The file holds one JSON
 * record a line. Loading skips a line that doesn't read, and a rewrite first puts a copy of the
 * whole old file aside if it held such lines. Deleting and restoring both read, change and rewrite
 * the file, and they have to work alongside appends from other processes. Something that exists in
 * the file's place but can't be read must never be replaced.
 */
#include "history/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <regex>

#include "core/time.h"
#include "support/store_file_cases.h"
#include "support/test_support.h"

namespace tovik::history {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using std::optional;
using std::string;
using std::vector;

// Only id, date, seconds and text vary; raw stays hello whatever the text is. The values follow
// the order of the members of Zib, so a new member there has to be fitted in here.
Zib zib_at(string id, string date, optional<double> seconds = 1.5, string text = "hello") {
    return Zib{std::move(id), std::move(date), "Notes", "notes.exe",     "General",
               "hello",       std::move(text), "Mic",   "Basic cleanup", seconds};
}

// The exact line for zib_at with id a1, this date and the defaults, without a line feed. Many
// tests search it for fragments and replace them, some with fixed lengths, so a change here has to
// be carried into those tests.
const string kLine1 =
    R"({"id":"a1","date":"2026-03-05T16:00:07Z","app":"Notes","bundleID":"notes.exe","style":"General",)"
    R"("raw":"hello","text":"hello","mic":"Mic","tidiedBy":"Basic cleanup","seconds":1.5})";

class HistoryTest : public test::DataDirTest {
protected:
    fs::path file() const { return data() / "history.jsonl"; }
    static vector<string> ids(const vector<Zib>& zibs) {
        vector<string> out;
        for (const auto& z : zibs) out.push_back(z.id);
        return out;
    }
    // The file expected for these records: each line ends in a line feed, the last one too.
    static string lines(const vector<Zib>& zibs) {
        string out;
        for (const auto& z : zibs) out += write_zib(z) + "\n";
        return out;
    }
};

TEST_F(HistoryTest, NewZibFields) {
    // The clock stands at 7.9 seconds past the minute and the date below ends in 07Z, so fractions
    // of a second are cut off and not rounded.
    core::set_clock_for_tests([] {
        return core::SystemTime(std::chrono::sys_days(std::chrono::year{2026} / 3 / 5)) + std::chrono::hours(16) +
               std::chrono::seconds(7) + std::chrono::milliseconds(900);
    });
    Zib zib = new_zib("Notes", "notes.exe", "raw words", "Text.", "USB Mic", nullopt, 3.04);
    // The 4 that opens the third group and the 8, 9, a or b that opens the fourth mark a random
    // UUID of version 4.
    EXPECT_TRUE(
        std::regex_match(zib.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << zib.id;
    EXPECT_EQ(zib.date, "2026-03-05T16:00:07Z");
    EXPECT_EQ(zib.app, "Notes");
    EXPECT_EQ(zib.bundleID, "notes.exe");
    EXPECT_EQ(zib.style, "General");
    EXPECT_EQ(zib.raw, "raw words");
    EXPECT_EQ(zib.text, "Text.");
    EXPECT_EQ(zib.mic, "USB Mic");
    EXPECT_EQ(zib.tidiedBy, "Basic cleanup");
    // Without a name for what tidied the text the record says Basic cleanup; a given name is
    // stored as it is.
    EXPECT_EQ(new_zib("", "", "", "", "", "Velmo Seed", 1).tidiedBy, "Velmo Seed");
    // Equal arguments still give different ids, which matters because records are deleted by id.
    EXPECT_NE(new_zib("", "", "", "", "", nullopt, 1).id, new_zib("", "", "", "", "", nullopt, 1).id);
}

// Halves are rounded away from zero. 2.25, 0.75 and -0.25 are exact in binary, so they are real
// ties: 2.25 becomes 22.5 tenths, then 23, then 2.3, and -0.25 becomes -0.3. Rounding ties to even
// would give 2.2 and -0.2 instead.
TEST_F(HistoryTest, NewZibRoundsSecondsToOneDecimal) {
    struct Case {
        double given;
        double stored;
        string written;
    };
    const Case cases[] = {
        {3.04, 3.0, "3.0"}, {2.25, 2.3, "2.3"},   {0.75, 0.8, "0.8"}, {-0.25, -0.3, "-0.3"},
        {3.06, 3.1, "3.1"}, {12.4, 12.4, "12.4"}, {0.0, 0.0, "0.0"},  {59.99, 60.0, "60.0"},
    };
    for (const auto& c : cases) {
        Zib zib = new_zib("", "", "", "", "", nullopt, c.given);
        ASSERT_TRUE(zib.seconds) << c.given;
        EXPECT_DOUBLE_EQ(*zib.seconds, c.stored) << c.given;
        // A whole number keeps its decimal in the file: 59.99 rounds to 60 and is written as 60.0.
        EXPECT_TRUE(write_zib(zib).ends_with("\"seconds\":" + c.written + "}")) << write_zib(zib);
    }
}

TEST_F(HistoryTest, WritesCompactJsonInKeyOrder) {
    EXPECT_EQ(write_zib(zib_at("a1", "2026-03-05T16:00:07Z")), kLine1);

    // The line feed in the text must come out escaped, or the record would spread over two lines
    // and neither would read. Characters beyond ASCII are written as their own UTF-8 bytes.
    Zib odd = zib_at("b2", "2026-03-05T16:00:08Z", nullopt, "say \"hi\"\nnew line \xc3\xbc\xe2\x82\xac");
    EXPECT_EQ(write_zib(odd),
              R"({"id":"b2","date":"2026-03-05T16:00:08Z","app":"Notes","bundleID":"notes.exe","style":"General",)"
              R"("raw":"hello","text":"say \"hi\"\nnew line )"
              "\xc3\xbc\xe2\x82\xac"
              R"(","mic":"Mic","tidiedBy":"Basic cleanup","seconds":null})");
    // JSON has no way to write NaN or infinity, so both become null, which reads back as no
    // seconds.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(write_zib(zib_at("c", "d", bad)).ends_with("\"seconds\":null}"));
    }
    EXPECT_TRUE(write_zib(zib_at("c", "d", 3.0)).ends_with("\"seconds\":3.0}"));
}

// The direct writer gives the JSON writer's own text, for every kind of character and number.
TEST_F(HistoryTest, WriterMatchesTheJsonWriter) {
    // The text with the NUL needs its length of 12 given, since a string made from the bare
    // literal would stop at the NUL. Several others are broken UTF-8, where both writers have to
    // put the same thing in place of the bad bytes.
    const string texts[] = {
        "",
        "plain",
        "quote \" and back\\slash",
        "controls \b\f\n\r\t \x01\x1f \x7f",
        string("nul \0 inside", 12),
        "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80 wide",
        "broken \xc3 utf-8",
        "\xff\xfe",
        "overlong \xc0\xaf",
        "surrogate \xed\xa0\x80",
        "cut \xe2\x82",
        "/slash/ <tag> &amp; \u2028",
    };
    const optional<double> seconds[] = {nullopt,
                                        0.0,
                                        1.5,
                                        3.0,
                                        -2.5,
                                        1e21,
                                        1e-7,
                                        123456.7,
                                        std::numeric_limits<double>::quiet_NaN(),
                                        -std::numeric_limits<double>::infinity()};
    vector<Zib> all;
    core::OrderedJson array = core::OrderedJson::array();
    for (const auto& text : texts) {
        for (const auto& s : seconds) {
            // The text goes into four fields. In raw it is followed by more characters, so a
            // sequence cut short at the end of text is also tried in the middle of a string.
            Zib zib = zib_at(text, "2026-03-05T16:00:07Z", s, text);
            zib.raw = text + "|" + text;
            zib.mic = text;
            EXPECT_EQ(write_zib(zib), core::json_compact(zib_to_json(zib))) << text;
            array.push_back(zib_to_json(zib));
            all.push_back(std::move(zib));
        }
    }
    // All 12 times 10 records go through the array writer as well, which also covers the commas
    // between them.
    EXPECT_EQ(write_zibs(all), core::json_compact(array));
    EXPECT_EQ(write_zibs({}), "[]");
}

// A large file is read in parts side by side: the records and the unreadable lines are those of a
// read line by line, in file order, wherever the parts are cut.
TEST_F(HistoryTest, LargeTextsReadAsLineByLine) {
    string text;
    vector<string> want;
    bool bad = false;
    for (int i = 0; i < 6000; ++i) {
        // Every 997th index gives no record: an odd one adds a line of plain words, an even one an
        // empty line. That is 7 of the 6000 indexes, so 5993 records are expected.
        if (i % 997 == 0) {
            text += i % 2 ? "not a record\r\n" : "\n";
            bad = true;
            continue;
        }
        // Text lengths run from 0 to 49 and start over, so the lines differ in length and a cut
        // can fall anywhere within one.
        Zib zib = zib_at("id-" + std::to_string(i), "2026-03-05T16:00:07Z", i * 0.5, string(i % 50, 'x'));
        // Both line endings are mixed in one file: an index divisible by 3 ends in a carriage
        // return and line feed, the others in a line feed alone.
        text += write_zib(zib) + (i % 3 ? "\n" : "\r\n");
        want.push_back(zib.id);
    }
    // If the records ever became much shorter, this stops the test instead of letting it pass on a
    // small text.
    ASSERT_GT(text.size(), 512u * 1024);
    // The file ends in turn with a whole line, with a line cut short and with an extra empty line.
    // None of the three may add or cost a record.
    for (const string& tail : {string(), string("{\"cut"), string("\n")}) {
        auto read = read_history_text(text + tail);
        EXPECT_EQ(ids(read.zibs), want);
        EXPECT_EQ(read.unreadable_lines, bad || !tail.empty());
    }
    // The same text without bad lines reads without any.
    string clean;
    for (int i = 1; i < 6000; ++i) clean += write_zib(zib_at(std::to_string(i), "d", 1.0, string(60, 'y'))) + "\n";
    auto read = read_history_text(clean);
    EXPECT_EQ(read.zibs.size(), 5999u);
    EXPECT_FALSE(read.unreadable_lines);
}

TEST_F(HistoryTest, ReadsOneLine) {
    auto zib = read_zib_line(kLine1);
    ASSERT_TRUE(zib) << zib.error();
    EXPECT_EQ(*zib, zib_at("a1", "2026-03-05T16:00:07Z"));
    EXPECT_EQ(write_zib(*zib), kLine1);
}

TEST_F(HistoryTest, ReadLineCases) {
    // from has to occur in kLine1: otherwise find gives npos and replace throws std::out_of_range.
    auto with = [](const string& from, const string& to) {
        string line = kLine1;
        line.replace(line.find(from), from.size(), to);
        return line;
    };
    // Blanks around the record and unknown keys are accepted. seconds may be missing, null or a
    // whole number, so 3 reads as 3.0, but text or a boolean fails. A key given twice is an error,
    // and so is anything but blanks behind the record.
    struct Case {
        string line;
        optional<string> error;  // none: reads; else the error's start ("" when only failing matters)
        // The default is the value in kLine1, so only rows that change the seconds have to state
        // it.
        optional<double> seconds = 1.5;
    };
    const Case cases[] = {
        {kLine1 + " \t\r\n", nullopt},
        {"  " + kLine1, nullopt},
        {with(",\"seconds\":1.5", ",\"seconds\":null"), nullopt, nullopt},
        {with(",\"seconds\":1.5", ""), nullopt, nullopt},
        {with(",\"seconds\":1.5", ",\"seconds\":3"), nullopt, 3.0},
        {with(",\"seconds\":1.5", ",\"seconds\":1.5,\"extra\":{\"x\":[1]}"), nullopt},
        {with(",\"seconds\":1.5", ",\"seconds\":\"1.5\""), "invalid type: string \"1.5\", expected f64"},
        {with(",\"seconds\":1.5", ",\"seconds\":true"), "invalid type: boolean `true`, expected f64"},
        {with("\"mic\":\"Mic\",", ""), "missing field `mic`"},
        {with("\"id\":\"a1\",", ""), "missing field `id`"},
        {with("\"mic\":\"Mic\"", "\"mic\":null"), "invalid type: null, expected a string"},
        {with("\"app\":\"Notes\"", "\"app\":5"), "invalid type: integer `5`, expected a string"},
        {with("\"mic\":\"Mic\",", "\"mic\":\"Mic\",\"mic\":\"Other\","), "duplicate field `mic`"},
        {kLine1 + " x", std::string("")},
        {kLine1 + kLine1, std::string("")},
        {"[1,2]", "invalid type: sequence, expected struct Zib"},
        {"", std::string("")},
        {"\"text\"", "invalid type: string \"text\", expected struct Zib"},
    };
    for (const auto& c : cases) {
        auto zib = read_zib_line(c.line);
        if (!c.error) {
            ASSERT_TRUE(zib) << c.line << ": " << zib.error();
            EXPECT_EQ(zib->seconds, c.seconds) << c.line;
            EXPECT_EQ(zib->mic, "Mic");
        } else {
            ASSERT_FALSE(zib) << c.line;
            EXPECT_TRUE(zib.error().starts_with(*c.error)) << c.line << ": " << zib.error();
        }
    }
    // Every one of the nine text keys is required.
    for (string key : {"id", "date", "app", "bundleID", "style", "raw", "text", "mic", "tidiedBy"}) {
        // Takes one key at a time out of an otherwise whole record, so the error has to name
        // exactly that key.
        core::Json value = core::Json::parse(kLine1);
        value.erase(key);
        auto zib = zib_from_json(value);
        ASSERT_FALSE(zib) << key;
        EXPECT_EQ(zib.error(), "missing field `" + key + "`");
    }
}

// A missing file reads as no records. Deleting rewrites the file even when there is nothing to
// remove, and so leaves an empty one behind.
TEST_F(HistoryTest, NoFile) {
    EXPECT_TRUE(load_history().empty());
    EXPECT_TRUE(recent_zibs(50).empty());
    EXPECT_TRUE(delete_history({"a1"})->empty());
    ASSERT_TRUE(fs::is_regular_file(file()));
    EXPECT_EQ(read(file()), "");
}

TEST_F(HistoryTest, AppendCreatesTheFileWithOneLine) {
    append_history(zib_at("a1", "2026-03-05T16:00:07Z"));
    EXPECT_EQ(read(file()), kLine1 + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // Only the owner may read or write the file. The mask drops the file type, which st_mode holds
    // as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    append_history(zib_at("b2", "2026-03-05T16:00:08Z"));
    EXPECT_EQ(ids(load_history()), (vector<string>{"a1", "b2"}));
}

TEST_F(HistoryTest, AppendAfterALineCutShortKeepsTheNewRecord) {
    // The torn line has no line feed. A new record written straight behind it would become part of
    // the same unreadable line and be lost, so the append has to start a new line first.
    write(file(), kLine1 + "\n{\"id\":\"torn");
    append_history(zib_at("b2", "2026-03-05T16:00:08Z"));
    EXPECT_EQ(ids(load_history()), (vector<string>{"a1", "b2"}));
    write(file(), kLine1);  // a whole record without its line feed
    // Here gluing the two together would cost both records, since two records on one line read as
    // none.
    append_history(zib_at("b2", "2026-03-05T16:00:08Z"));
    EXPECT_EQ(ids(load_history()), (vector<string>{"a1", "b2"}));
}

TEST_F(HistoryTest, LoadSkipsWhatDoesNotRead) {
    const string b2 = write_zib(zib_at("b2", "2026-03-05T16:00:08Z"));
    // A line that doesn't read costs itself and nothing else. The byte-order mark belongs to the
    // first line, so a1 is lost and b2 stays; bad bytes inside a record cost that record, while a
    // line of more than 1 MiB leaves its neighbours alone. The 12 in the row with the missing key
    // is the length of the mic pair with its comma.
    struct Case {
        string name;
        string bytes;
        vector<string> ids;
    };
    const Case cases[] = {
        {"plain", kLine1 + "\n" + b2 + "\n", {"a1", "b2"}},
        {"crlf", kLine1 + "\r\n" + b2 + "\r\n", {"a1", "b2"}},
        {"last line without line feed", kLine1 + "\n" + b2, {"a1", "b2"}},
        {"empty lines", "\n" + kLine1 + "\n\n\r\n" + b2 + "\n\n", {"a1", "b2"}},
        {"trailing garbage on a line", kLine1 + " junk\n" + b2 + "\n", {"b2"}},
        {"trailing blanks on a line", kLine1 + " \t \n" + b2 + "\n", {"a1", "b2"}},
        {"garbage line", "not json\n" + kLine1 + "\n{\n", {"a1"}},
        {"missing key", kLine1 + "\n" + string(b2).replace(b2.find("\"mic\":\"Mic\","), 12, "") + "\n", {"a1"}},
        {"key twice", string(kLine1).replace(kLine1.find("\"raw\""), 0, "\"raw\":\"x\",") + "\n" + b2 + "\n", {"b2"}},
        {"two records on one line", kLine1 + b2 + "\n", {}},
        {"array line", "[" + kLine1 + "]\n" + b2, {"b2"}},
        {"invalid UTF-8 costs its line only", kLine1 + "\n\xff\xfe\n" + b2 + "\n", {"a1", "b2"}},
        {"invalid UTF-8 inside a record", string(kLine1).replace(kLine1.find("Mic"), 1, "\xff") + "\n" + b2, {"b2"}},
        {"overlong UTF-8", kLine1 + "\n\xc0\xaf\n", {"a1"}},
        {"surrogate in UTF-8", kLine1 + "\n\xed\xa0\x80\n", {"a1"}},
        {"cut UTF-8", kLine1 + "\n\xe2\x82", {"a1"}},
        {"line over 1 MiB", kLine1 + "\n\"" + string(1024 * 1024, 'x') + "\"\n" + b2, {"a1", "b2"}},
        {"byte-order mark", "\xef\xbb\xbf" + kLine1 + "\n" + b2 + "\n", {"b2"}},
        {"NUL bytes", string("\0\0\n", 3) + kLine1 + "\n", {"a1"}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        write(file(), c.bytes);
        EXPECT_EQ(ids(load_history()), c.ids) << c.name;
    }
}

// A missing key and a null are the same once loaded, so saving gives the first line a seconds key
// with null that it didn't have before.
TEST_F(HistoryTest, SecondsNoneIsWrittenBackAsNull) {
    // 14 is the length of the seconds pair with its leading comma, and the 3 on the next line is
    // that of 1.5.
    string no_seconds = string(kLine1).replace(kLine1.find(",\"seconds\":1.5"), 14, "");
    string null_seconds = string(kLine1).replace(kLine1.find("1.5}"), 3, "null");
    write(file(), no_seconds + "\n" + null_seconds + "\n");
    auto zibs = load_history();
    ASSERT_EQ(zibs.size(), 2u);
    EXPECT_EQ(zibs[0].seconds, nullopt);
    EXPECT_EQ(zibs[1].seconds, nullopt);
    save_history(zibs);
    EXPECT_EQ(read(file()), null_seconds + "\n" + null_seconds + "\n");
}

TEST_F(HistoryTest, RecentIsNewestFirstAndCut) {
    vector<Zib> zibs;
    for (int i = 0; i < 10; ++i)
        zibs.push_back(zib_at("z" + std::to_string(i), "2026-03-05T16:00:0" + std::to_string(i) + "Z"));
    // The records are saved oldest first, so the last line of the file has to come out first.
    // Asking for 50 of 10 gives all 10, asking for 1 gives the last line, and 0 gives none.
    save_history(zibs);
    auto recent = recent_zibs(50);
    EXPECT_EQ(ids(recent), (vector<string>{"z9", "z8", "z7", "z6", "z5", "z4", "z3", "z2", "z1", "z0"}));
    EXPECT_EQ(ids(recent_zibs(1)), vector<string>{"z9"});
    EXPECT_TRUE(recent_zibs(0).empty());
}

TEST_F(HistoryTest, SaveWritesEveryRecordAndEmptyLeavesAnEmptyFile) {
    vector<Zib> zibs = {zib_at("a1", "2026-03-05T16:00:07Z"), zib_at("b2", "2026-03-05T16:00:08Z")};
    save_history(zibs);
    EXPECT_EQ(read(file()), lines(zibs));
    EXPECT_EQ(load_history(), zibs);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Saving no records empties the file and keeps it in place.
    save_history({});
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_EQ(read(file()), "");
}

TEST_F(HistoryTest, DeleteRemovesInFileOrder) {
    vector<Zib> zibs = {zib_at("a", "2026-01-01T00:00:01Z"), zib_at("b", "2026-01-01T00:00:02Z"),
                        zib_at("c", "2026-01-01T00:00:03Z"), zib_at("d", "2026-01-01T00:00:04Z")};
    save_history(zibs);
    // Order, repeats and unknown ids in the request don't matter: d, b, b and nope remove b and d,
    // and these come back in file order.
    auto removed = delete_history({"d", "b", "b", "nope"});
    ASSERT_TRUE(removed);
    EXPECT_EQ(ids(*removed), (vector<string>{"b", "d"}));
    EXPECT_EQ(ids(load_history()), (vector<string>{"a", "c"}));
    // Each line was readable, so the rewrite put no copy aside.
    EXPECT_FALSE(fs::exists(data() / "history.jsonl.bad"));
}

// The carriage return is the trace to look for: it is gone afterwards, so the file was written
// anew although no record was removed.
TEST_F(HistoryTest, DeleteOfAnUnknownIdRewritesWhatWasRead) {
    const string bytes = kLine1 + "\r\n";
    write(file(), bytes);
    EXPECT_TRUE(delete_history({"unknown"})->empty());
    EXPECT_EQ(read(file()), kLine1 + "\n");
    EXPECT_TRUE(delete_history({})->empty());
    EXPECT_EQ(read(file()), kLine1 + "\n");
}

TEST_F(HistoryTest, RewriteKeepsUnreadableBytesAside) {
    struct Case {
        string name;
        string bytes;
        string after;
    };
    const Case cases[] = {
        {"garbage line", "garbage\n" + kLine1 + "\n", kLine1 + "\n"},
        {"not UTF-8", kLine1 + "\n\xff\n", kLine1 + "\n"},
    };
    for (const auto& c : cases) {
        // An earlier copy has to go first. While one exists, the next copy gets another name, and
        // the check below would read the old one.
        fs::remove(data() / "history.jsonl.bad");
        write(file(), c.bytes);
        EXPECT_TRUE(delete_history({"unknown"})->empty()) << c.name;
        EXPECT_EQ(read(file()), c.after) << c.name;
        // The copy is the whole old file, with its readable lines, and not just the lines that
        // were dropped.
        EXPECT_EQ(read(data() / "history.jsonl.bad"), c.bytes) << c.name;

        fs::remove(data() / "history.jsonl.bad");
        write(file(), c.bytes);
        // Restoring nothing still rewrites the file, so it has to put the copy aside just as a
        // delete does.
        ASSERT_TRUE(restore_history({})) << c.name;
        EXPECT_EQ(read(file()), c.after) << c.name;
        EXPECT_EQ(read(data() / "history.jsonl.bad"), c.bytes) << c.name;
    }
}

TEST_F(HistoryTest, AFileThatCannotBeReadIsNotReplaced) {
    fs::create_directories(data());
    fs::create_symlink("history.jsonl", file());  // a link to itself: every open fails
    EXPECT_TRUE(load_history().empty());
    auto deleted = delete_history({"a1"});
    // A file that exists but can't be opened may still hold records, so each kind of rewrite has
    // to fail instead of starting from an empty history. delete_history returns the removed
    // records, so its result is first brought to the type of the other two.
    const std::expected<void, std::string> writes[] = {
        deleted ? std::expected<void, std::string>() : std::unexpected(deleted.error()),
        restore_history({zib_at("a1", "2026-03-05T16:00:07Z")}),
        save_history({}),
    };
    for (const auto& written : writes) {
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().starts_with("Couldn't save the history (it exists but can't be read: "))
            << written.error();
    }
    // is_symlink looks at the link itself and doesn't follow it, so this holds only while the link
    // is still in place.
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_NE(read(data() / "tovik.log").find("history: couldn't save history.jsonl ("), std::string::npos);
}

TEST_F(HistoryTest, AFolderInPlaceOfTheFileIsNeverReplaced) {
    // The folder has something in it, so the last check can show that its contents survived both
    // attempts.
    fs::create_directories(file() / "inside");
    EXPECT_TRUE(load_history().empty());
    EXPECT_FALSE(save_history({zib_at("a1", "2026-03-05T16:00:07Z")}));
    EXPECT_FALSE(append_history(zib_at("a1", "2026-03-05T16:00:07Z")));
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
}

// A FIFO or a link to /dev/zero in the file's place: nothing waits on it or reads it without end; it
// reads as empty and is never written to or replaced.
TEST_F(HistoryTest, ASpecialFileInPlaceOfTheFileIsNeitherReadNorReplaced) {
    fs::create_directories(data());
    test::with_special_files(file(), [&](const char* kind) {
        EXPECT_TRUE(load_history().empty()) << kind;
        const auto appended = append_history(zib_at("a1", "2026-03-05T16:00:07Z"));
        ASSERT_FALSE(appended) << kind;
        EXPECT_EQ(appended.error(), "Couldn't save the history (" + test::kNotRegularFileText + ")") << kind;
        // The same cause is worded differently from the append above: a save says that the file
        // exists but can't be read.
        const auto saved = save_history({zib_at("a1", "2026-03-05T16:00:07Z")});
        ASSERT_FALSE(saved) << kind;
        EXPECT_EQ(saved.error(),
                  "Couldn't save the history (it exists but can't be read: " + test::kNotRegularFileText + ")")
            << kind;
        // symlink_status doesn't follow a link, so both a link and a FIFO count as not regular.
        // Only a real file written in their place would fail this.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file()))) << kind;
    });
}

// The first copy keeps its name and its bytes; the second rewrite goes on to the name ending in
// .1.
TEST_F(HistoryTest, ASecondRewriteKeepsTheFirstBadCopy) {
    write(file(), "first bad\n" + kLine1 + "\n");
    ASSERT_TRUE(delete_history({}));
    write(file(), "second bad\n" + kLine1 + "\n");
    ASSERT_TRUE(delete_history({}));
    EXPECT_EQ(read(data() / "history.jsonl.bad"), "first bad\n" + kLine1 + "\n");
    EXPECT_EQ(read(data() / "history.jsonl.bad.1"), "second bad\n" + kLine1 + "\n");
    EXPECT_EQ(ids(load_history()), vector<string>{"a1"});
}

// Appends and rewrites from several processes at once: no record is lost.
TEST_F(HistoryTest, WritersInSeveralProcessesLoseNothing) {
    constexpr int kProcesses = 4, kRecords = 25;
    test::expect_workers_succeed(test::fork_workers(kProcesses, [](int p) {
        for (int i = 0; i < kRecords; ++i) {
            // The process number makes each id unique. With equal ids and dates, restore would
            // drop neighbouring records as twins and the final count would be too low.
            const string id = "p" + std::to_string(p) + "-" + std::to_string(i);
            // Every other record goes in through a read-change-rewrite.
            const bool ok = i % 2 ? append_history(zib_at(id, "2026-01-01T00:00:00Z")).has_value()
                                  : restore_history({zib_at(id, "2026-01-01T00:00:00Z")}).has_value();
            // The failure goes back as a return value, since a gtest failure noted inside a forked
            // child would not reach the parent's results.
            if (!ok) return false;
        }
        return true;
    }));
    // 4 processes with 25 records each must leave 100. In each process 13 records, those with an
    // even number, go in by restore and 12 by append.
    EXPECT_EQ(load_history().size(), static_cast<std::size_t>(kProcesses * kRecords));
}

TEST_F(HistoryTest, RestorePutsADeletedZibBackAtItsPlace) {
    vector<Zib> zibs = {zib_at("a", "2026-01-01T00:00:01Z"), zib_at("b", "2026-01-01T00:00:02Z"),
                        zib_at("c", "2026-01-01T00:00:03Z")};
    save_history(zibs);
    auto removed = delete_history({"b"});
    ASSERT_TRUE(removed);
    // The record finds its place by its date, which lies between those of a and c, so the file is
    // the same as before the delete.
    ASSERT_TRUE(restore_history(*removed));
    EXPECT_EQ(load_history(), zibs);
}

TEST_F(HistoryTest, RestoreKeepsTheStoredTwin) {
    vector<Zib> stored = {zib_at("a", "2026-01-01T00:00:01Z", 1.5, "stored a"),
                          zib_at("b", "2026-01-01T00:00:02Z", 1.5, "stored b")};
    save_history(stored);
    // A restored record with the id and date of a stored one sorts right behind it and is dropped,
    // so the stored text wins. The order in which the records are handed in makes no difference.
    restore_history({zib_at("b", "2026-01-01T00:00:02Z", 1.5, "restored b"),
                     zib_at("a", "2026-01-01T00:00:01Z", 1.5, "restored a")});
    EXPECT_EQ(load_history(), stored);
}

TEST_F(HistoryTest, RestoreSortsStablyByDateText) {
    save_history({zib_at("s2", "2026-01-01T00:00:05Z"), zib_at("s1", "2026-01-01T00:00:03Z")});
    // Stored records come first among equal dates, and restored ones follow in the order given:
    // s1, r1 and r3 all have second 03 and stay in that order. The stored records are sorted too,
    // so s1 moves ahead of s2. Comparing dates as text works because their parts have fixed widths
    // and run from the year down to the second.
    restore_history({zib_at("r1", "2026-01-01T00:00:03Z"), zib_at("r0", "2025-12-31T23:59:59Z"),
                     zib_at("r2", "2026-01-01T00:00:09Z"), zib_at("r3", "2026-01-01T00:00:03Z")});
    EXPECT_EQ(ids(load_history()), (vector<string>{"r0", "s1", "r1", "r3", "s2", "r2"}));
}

TEST_F(HistoryTest, RestoreDropsOnlyNeighbouringTwins) {
    // Twins that don't sort next to each other both stay.
    save_history({zib_at("x", "2026-01-01T00:00:01Z"), zib_at("y", "2026-01-01T00:00:02Z")});
    // Sorted by date the ids are x, y, x, and y stands between the two, so neither x is dropped.
    restore_history({zib_at("x", "2026-01-01T00:00:03Z")});
    EXPECT_EQ(ids(load_history()), (vector<string>{"x", "y", "x"}));
}

// Restoring into a missing file creates it, with the records sorted by date. Restoring nothing
// afterwards leaves the records as they are.
TEST_F(HistoryTest, RestoreIntoNoFile) {
    restore_history({zib_at("b", "2026-01-01T00:00:02Z"), zib_at("a", "2026-01-01T00:00:01Z")});
    EXPECT_EQ(ids(load_history()), (vector<string>{"a", "b"}));
    restore_history({});
    EXPECT_EQ(ids(load_history()), (vector<string>{"a", "b"}));
}

}  // namespace
}  // namespace tovik::history
