/*
 * Checks the moments scan step by step: whether one is due, which zibs it takes, how a chat reply
 * turns into blocks and then moments, and which of those are dropped. Later tests run the joined
 * path through find_moments_with_llm, scan_moments and MomentsThread against a ChatStub that
 * answers with the test's own text. The fixture's fixed clock lets ages and weekdays be written
 * out. use_chat has to run before the settings are read, and scan_running is shared state that a
 * scan must hand back as it found it.
 */
#include "moments/moments_scan.h"

#include <gtest/gtest.h>

#include <thread>

#include "moments/moments_fixture.h"
#include "support/chat_stub.h"
#include "tidy/chat_client.h"

namespace tovik::moments {
namespace {

using namespace std::chrono_literals;
using test::ChatStub;

class MomentsScan : public test::MomentsTest {};

const std::string kSixWords = "one two three four five six";

// The scan's system message with the names note for Tovik and Velmo, written out.
const std::string kScanSystem =
    "You help a busy person post more on LinkedIn and X about their own work. Below are things they dictated this "
    "week: messages to people and requests to their AI assistants. Find up to 3 moments worth a post, things the "
    "user themselves did: built or shipped something, hit a milestone, solved a hard problem, learned something "
    "useful, ran or joined an event, or want to thank someone for. A request to an assistant counts when it shows "
    "what they're building (\"add Parakeet as a recogniser\" means they're building that). Skip routine work, "
    "complaints, private or confidential matters (money, contracts, customers, hiring, HR), and anything already in "
    "the known list. Fewer is fine; none is fine.\n"
    "\n"
    "For each moment, reply with exactly these lines, and a blank line between moments, nothing else:\n"
    "MOMENT: <what they did, under 9 words, starting with a verb in the past tense>\n"
    "FACTS: <what happened, one or two sentences in the first person, using only what the lines say; name the "
    "product or project exactly as the lines do, never guess one>\n"
    "WHY: <why people would care, one short sentence>\n"
    "KIND: <built|shipped|milestone|solved|learned|event|thanks>\n"
    "FROM: <the numbers of the lines it comes from, comma-separated>\n"
    "If there are none, reply NONE.\n"
    "Names they use, spelled right: Tovik, Velmo. Speech recognition sometimes mangles them (\"Velmow\", "
    "\"Bell mo\" for \"Velmo\"); write them as listed.";

// An unforced scan needs more than 20 hours since the last one and a zib dated after it. Without a
// last scan the wait falls away, but one zib is still needed.
TEST_F(MomentsScan, WhenAnUnforcedScanIsDue) {
    const auto now = at(kNow);
    const std::string newer = core::format_utc_rfc3339(now - 1h);
    struct Case {
        const char* what;
        std::optional<core::SystemTime> last;
        std::vector<std::string> dates;
        bool due;
    };
    // Both limits are strict: 72,000 seconds is not yet due and 72,001 is, and a zib from the same
    // second as the last scan is not newer. The date "someday" is taken as now, so it is later
    // than a scan 100,000 seconds back. A last scan in the future is ignored, which is why a zib
    // from 2020 is enough there.
    const Case cases[] = {
        {"first scan, no zibs", std::nullopt, {}, false},
        {"first scan, one zib", std::nullopt, {"2020-01-01T00:00:00Z"}, true},
        {"exactly 20 hours", now - 72'000s, {newer}, false},
        {"20 hours and a second", now - 72'001s, {newer}, true},
        {"20 hours and a second, nothing newer", now - 72'001s, {core::format_utc_rfc3339(now - 72'001s)}, false},
        {"an unreadable date counts as now", now - 100'000s, {"someday"}, true},
        // The clock was set back: a stamp in the future counts as no scan yet.
        {"a last scan in the future", now + 3'600s, {core::format_utc_rfc3339(now - 1h)}, true},
        {"a last scan a year ahead", now + 365 * 86'400s, {"2020-01-01T00:00:00Z"}, true},
        {"a last scan in the future, no zibs", now + 3'600s, {}, false},
    };
    for (const auto& c : cases) {
        std::vector<history::Zib> history;
        for (const auto& d : c.dates) history.push_back(zib("z", d, kSixWords));
        EXPECT_EQ(moments_scan_due(c.last, history), c.due) << c.what;
    }
}

TEST_F(MomentsScan, LooksAtTheLastWeeksLongerZibsOnly) {
    const auto now = at(kNow);
    // "old" is exactly seven days back and falls out; "six" is one second younger and stays. The
    // double space in "five" separates words once, so it has five words, one too few. The no-break
    // space in "six" must separate words too, or that zib would also count five.
    std::vector<history::Zib> history = {
        zib("old", core::format_utc_rfc3339(now - 604'800s), kSixWords),
        zib("five", core::format_utc_rfc3339(now - 1h), "one two  three\tfour five"),
        zib("six", core::format_utc_rfc3339(now - 604'799s), " one\u00A0two three four five six "),
        zib("undated", "yesterday-ish", kSixWords),
    };
    auto ids = [](const std::vector<history::Zib>& zibs) {
        std::vector<std::string> out;
        for (const auto& z : zibs) out.push_back(z.id);
        return out;
    };
    EXPECT_EQ(ids(scanned_zibs(history, std::nullopt)), (std::vector<std::string>{"six", "undated"}));
    // "six" is older than this last scan and drops out, while the unreadable date of "undated"
    // counts as now.
    EXPECT_EQ(ids(scanned_zibs(history, now - 2h)), (std::vector<std::string>{"undated"}));
    // 300 that qualify: the newest 220, oldest of them first.
    history.clear();
    // The zibs differ only in id, so their place in the list decides: 300 - 220 = 80 are cut from
    // the front, leaving "80" to "299".
    for (int i = 0; i < 300; ++i)
        history.push_back(zib(std::to_string(i), core::format_utc_rfc3339(now - 1h), kSixWords));
    const auto kept = ids(scanned_zibs(history, std::nullopt));
    ASSERT_EQ(kept.size(), 220u);
    EXPECT_EQ(kept.front(), "80");
    EXPECT_EQ(kept.back(), "299");
}

TEST(MomentsReply, Parsing) {
    using Blocks = std::vector<ReplyBlock>;
    struct Case {
        std::string reply;
        Blocks blocks;
    };
    // Keys match in either case and may carry a list number, a dash or asterisks. Unknown keys and
    // lines without a colon are skipped, and a second WHY replaces the first. MOMENT opens a new
    // block even with no blank line before it, but a block may lack one, as the lone FACTS shows.
    // Trimming also takes carriage returns and Unicode spaces.
    const Case cases[] = {
        {"NONE", {}},
        {"", {}},
        {"MOMENT: A\nFACTS: B\r\nWHY: C\nKIND: built\nFROM: 1\n\nMOMENT: D\n",
         {{{"MOMENT", "A"}, {"FACTS", "B"}, {"WHY", "C"}, {"KIND", "built"}, {"FROM", "1"}}, {{"MOMENT", "D"}}}},
        {"1. **Moment**:  Shipped it  \n - why : it: matters\n*kind*: Solved\nnotes: skipped\nno colon here\nWHY: "
         "again",
         {{{"MOMENT", "Shipped it"}, {"WHY", "again"}, {"KIND", "Solved"}}}},
        {"MOMENT: One\nMOMENT: Two\nFACTS: F", {{{"MOMENT", "One"}}, {{"MOMENT", "Two"}, {"FACTS", "F"}}}},
        {"FACTS: only facts\n\n\n", {{{"FACTS", "only facts"}}}},
        {"\u00A0MOMENT:\u2003Spaced\u2003", {{{"MOMENT", "Spaced"}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_moments_reply(c.reply), c.blocks) << c.reply;
}

TEST_F(MomentsScan, BuildsMomentsFromBlocks) {
    const std::vector<history::Zib> scanned = {zib("a", kNow, kSixWords), zib("b", kNow, kSixWords),
                                               zib("c", kNow, kSixWords), zib("d", kNow, kSixWords)};
    struct Case {
        ReplyBlock block;
        bool built;
        std::string title, kind;
        std::vector<std::string> sources;
    };
    // FROM counts from one into the four scanned zibs, so "2, 5" gives only b. In the next row 0
    // and the overlong number are dropped, 1 counts twice and 4x is read as 4, giving a, a, d. A
    // missing KIND becomes "built"; an unfamiliar one is kept in lower case. Without a title there
    // is no moment, whatever the facts say.
    const Case cases[] = {
        {{{"MOMENT", "\"Shipped the beta.\""}, {"KIND", "Shipped"}, {"FROM", "2, 5"}},
         true,
         "Shipped the beta",
         "shipped",
         {"b"}},
        {{{"MOMENT", "Won"}, {"FROM", "0,1;1 99999999999999999999999 4x"}}, true, "Won", "built", {"a", "a", "d"}},
        {{{"MOMENT", "Ran a meetup"}, {"KIND", "Community"}}, true, "Ran a meetup", "community", {}},
        {{{"MOMENT", ""}, {"FACTS", "F"}}, false, "", "", {}},
        {{{"FACTS", "F"}}, false, "", "", {}},
    };
    for (const auto& c : cases) {
        std::vector<Moment> out;
        build_moment(c.block, scanned, out);
        ASSERT_EQ(out.size(), c.built ? 1u : 0u) << c.title;
        if (!c.built) continue;
        const Moment& m = out[0];
        EXPECT_EQ(m.title, c.title);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.sources, c.sources) << c.title;
        EXPECT_EQ(m.id.size(), 36u);
        EXPECT_EQ(m.angle, "story");
        EXPECT_EQ(m.found, at(kNow));
        EXPECT_TRUE(m.open() && m.drafts.empty());
    }
}

// A vocabulary name used in a moment must also stand in one of the zibs it cites, or the moment
// fails the check. A source id that matches no zib gives no such backing.
TEST_F(MomentsScan, NamesCheck) {
    // For a, "velmo" is only in `raw` and not in `text`, so the VELMO row passes only if raw is
    // searched and letter case is ignored.
    const std::vector<history::Zib> scanned = {zib("a", kNow, "we talked about velmo seed", "We talked."),
                                               zib("b", kNow, "the quarnel launch", "The Quarnel launch.")};
    settings::Config config = settings::current_config();
    config.vocabulary = {"Velmo", "Quarnel", "Tov", "Zeta"};
    struct Case {
        const char* facts;
        std::vector<std::string> sources;
        bool passes;
    };
    const Case cases[] = {
        {"I launched Quarnel.", {"b"}, true},
        {"I launched Velmo.", {"b"}, false},      // the source never says Velmo
        {"I launched VELMO.", {"a", "b"}, true},  // one of the sources does
        {"Tov and tov again.", {"b"}, true},      // three letters never drop a moment
        {"Quarnel", {"nope"}, false},             // no real source
        {"Quarnel", {}, false},
    };
    for (const auto& c : cases) {
        Moment m;
        m.title = "Launched";
        m.facts = c.facts;
        m.sources = c.sources;
        EXPECT_EQ(moment_mentions_words(m, scanned, config), c.passes) << c.facts;
    }
}

TEST_F(MomentsScan, ATitleOfOnlyDotsAndQuotesMakesNoMoment) {
    // The first title is empty once its quotes and dot are stripped. Its facts name Tovik and cite
    // a zib that says so, so the name check has no reason to drop it; the empty title must.
    ChatStub stub("MOMENT: \".\"\nFACTS: I shipped the Tovik beta.\nFROM: 1\n\nMOMENT: Shipped the beta\nFROM: 1\n");
    use_chat(stub.url(), {"Tovik"});
    const std::vector<history::Zib> history = {
        zib("z1", "2026-06-08T22:30:00Z", "we shipped the tovik beta today finally",
            "We shipped the Tovik beta today."),
    };
    const auto found = find_moments_with_llm(history, std::nullopt, {}, settings::current_config());
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].title, "Shipped the beta");
}

TEST_F(MomentsScan, TheRequestIsExactAndTheReplyIsChecked) {
    ChatStub stub(
        "1. **MOMENT**: \"Shipped the Tovik beta.\"\nFACTS: I shipped the Tovik beta.\nWHY: People can try it.\n"
        "KIND: Shipped\nFROM: 1, 1\n\nMOMENT: Added Parakeet\nFROM: 2, 5\nMOMENT: Mentioned Velmo\nFACTS: I used "
        "Velmo.\n"
        "FROM: 1\n\nmoment: Fourth one\nfrom: 2\n");
    use_chat(stub.url(), {"Tovik", "Velmo"});
    std::string umlauts;
    // Each letter takes two bytes in UTF-8, 500 in all. The 400 bytes expected below are 200
    // letters, so the prompt cuts by characters and splits none.
    for (int i = 0; i < 250; ++i) umlauts += "\u00FC";
    const std::vector<history::Zib> history = {
        zib("z-old", "2026-06-02T10:00:00Z", kSixWords),
        zib("z1", "2026-06-08T22:30:00Z", "we shipped the tovik beta today finally",
            "We shipped the Tovik beta today.\nFinally!"),
        zib("z-short", "2026-06-09T09:00:00Z", "only five words in here"),
        zib("z2", "not a date", "add parakeet as a recogniser please", umlauts, "Cursor"),
    };
    Moment known;
    known.title = "Fixed the login bug";

    const auto found = find_moments_with_llm(history, std::nullopt, {known}, settings::current_config());
    ASSERT_TRUE(found);
    // 22:30 UTC on Monday is 00:30 on Tuesday in Berlin, hence "Tue" for z1. The unreadable date
    // of z2 counts as now, a Wednesday. The line break in z1 becomes a space, so each zib keeps to
    // its one numbered line.
    const std::string user =
        "Known moments:\n- Fixed the login bug\n\nWhat they dictated:\n"
        "1. [Tue \u00B7 Slack] We shipped the Tovik beta today. Finally!\n"
        "2. [Wed \u00B7 Cursor] " +
        umlauts.substr(0, 400);
    const auto bodies = stub.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], tidy::chat_request_body("velmo_9b", kScanSystem, user, 500, 0.3));

    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].title, "Shipped the Tovik beta");
    EXPECT_EQ((*found)[0].sources, (std::vector<std::string>{"z1", "z1"}));
    EXPECT_EQ((*found)[0].kind, "shipped");
    EXPECT_EQ((*found)[1].title, "Added Parakeet");
    EXPECT_EQ((*found)[1].sources, (std::vector<std::string>{"z2"}));
}

// With no vocabulary the names note is left out, so the system message ends at the NONE line. A
// NONE reply is a success with an empty list.
TEST_F(MomentsScan, WithoutVocabularyOrKnownMomentsThePromptSaysSo) {
    ChatStub stub("NONE");
    use_chat(stub.url());
    const auto found = find_moments_with_llm({zib("z", kNow, kSixWords)}, std::nullopt, {}, settings::current_config());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    const auto request = stub.requests().at(0);
    EXPECT_TRUE(request["messages"][0]["content"].get<std::string>().ends_with("If there are none, reply NONE."));
    EXPECT_EQ(request["messages"][1]["content"],
              "Known moments:\n(none)\n\nWhat they dictated:\n1. [Wed \u00B7 Slack] " + kSixWords);
}

TEST_F(MomentsScan, Scans) {
    const auto now = at(kNow);
    const std::string recent = core::format_utc_rfc3339(now - 1h);
    const std::string week_old = core::format_utc_rfc3339(now - 8 * 24h);
    struct Case {
        const char* what;
        std::vector<history::Zib> history;
        std::optional<core::SystemTime> last;  // lastScan before the scan
        bool force;
        int status;  // of the chat stub
        bool running_before;
        bool settings_off;
        // False here only when the model fails; a scan that is not due, already running or
        // switched off returns true.
        bool result;
        std::size_t requests;
        // Two for a scan that starts, even if it finds nothing or fails; zero for one that stops
        // before that.
        int events;
        const char* logged;  // "moments: {n} found", or nullptr for no such line
        // Whether lastScan becomes now. A failed scan moves it too, so the next unforced one waits
        // its 20 hours.
        bool last_moves;
        std::size_t added;
    };
    const std::string reply = "MOMENT: Shipped it\nFROM: 1";
    // In the forced case the zib is older than the last scan and is still sent, so force lifts
    // that limit as well as the wait.
    const Case cases[] = {
        {"first start, empty history", {}, std::nullopt, false, 200, false, false, true, 0, 0, nullptr, false, 0},
        {"only old zibs",
         {zib("o", week_old, kSixWords)},
         std::nullopt,
         false,
         200,
         false,
         false,
         true,
         0,
         2,
         "moments: 0 found",
         true,
         0},
        {"due",
         {zib("r", recent, kSixWords)},
         now - 30h,
         false,
         200,
         false,
         false,
         true,
         1,
         2,
         "moments: 1 found",
         true,
         1},
        {"a lastScan left in the future by a clock set back",
         {zib("r", recent, kSixWords)},
         now + 48h,
         false,
         200,
         false,
         false,
         true,
         1,
         2,
         "moments: 1 found",
         true,
         1},
        {"not due yet",
         {zib("r", recent, kSixWords)},
         now - 19h,
         false,
         200,
         false,
         false,
         true,
         0,
         0,
         nullptr,
         false,
         0},
        {"forced, lastScan 5 minutes old",
         {zib("r", core::format_utc_rfc3339(now - 2h), kSixWords)},
         now - 5min,
         true,
         200,
         false,
         false,
         true,
         1,
         2,
         "moments: 1 found",
         true,
         1},
        {"the model fails",
         {zib("r", recent, kSixWords)},
         std::nullopt,
         true,
         500,
         false,
         false,
         false,
         1,
         2,
         nullptr,
         true,
         0},
        {"another scan runs",
         {zib("r", recent, kSixWords)},
         std::nullopt,
         true,
         200,
         true,
         false,
         true,
         0,
         0,
         nullptr,
         false,
         0},
        {"moments off",
         {zib("r", recent, kSixWords)},
         std::nullopt,
         true,
         200,
         false,
         true,
         true,
         0,
         0,
         nullptr,
         false,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChatStub stub([&](const core::Json&) { return ChatStub::Answer{c.status, reply}; });
        use_chat(stub.url());
        // Has to follow use_chat, which switches findMoments on.
        if (c.settings_off)
            settings::modify_config([](settings::Config& config) {
                config.findMoments = false;
                return true;
            });
        ASSERT_TRUE(history::save_history(c.history));
        test::restart_program();
        write(data() / "moments.json", write_stored(Stored{{}, c.last}));
        // Otherwise a "found" line from the case before could match.
        std::filesystem::remove(data() / "tovik.log");
        scan_running = c.running_before;

        auto needs = std::make_shared<test::RecordingMomentNeeds>();
        EXPECT_EQ(scan_moments(needs, c.force), c.result);
        // A scan clears the flag it set, also after a failure, but one that is turned away must
        // leave the running scan's flag alone.
        EXPECT_EQ(scan_running.load(), c.running_before);
        EXPECT_EQ(stub.bodies().size(), c.requests);
        EXPECT_EQ(needs->changed.load(), c.events);
        if (c.logged) {
            EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        } else {
            EXPECT_EQ(log().find(" found"), std::string::npos) << log();
        }
        const Stored after = read_stored(read(data() / "moments.json")).value();
        EXPECT_EQ(after.lastScan, c.last_moves ? std::optional(now) : c.last);
        EXPECT_EQ(after.items.size(), c.added);
        scan_running = false;
    }
}

TEST_F(MomentsScan, TheThreadScansAfterItsFirstWaitAndStopsAtOnce) {
    ChatStub stub("NONE");
    use_chat(stub.url());
    ASSERT_TRUE(history::save_history({zib("r", kNow, kSixWords)}));
    auto needs = std::make_shared<test::RecordingMomentNeeds>();
    const auto started = std::chrono::steady_clock::now();
    {
        MomentsThread thread(needs, 10ms, 1h);
        // Waits for the two events of one scan, 500 times 10 ms at most. Leaving the scope then
        // destroys the thread while its next scan is an hour off.
        for (int i = 0; i < 500 && needs->changed.load() < 2; ++i) std::this_thread::sleep_for(10ms);
    }
    // Fails both when the poll above runs out and when the destructor sits out the hour.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(needs->changed.load(), 2);
    EXPECT_EQ(stub.bodies().size(), 1u);
    EXPECT_EQ(scan_snapshot().lastScan, at(kNow));
}

}  // namespace
}  // namespace tovik::moments
