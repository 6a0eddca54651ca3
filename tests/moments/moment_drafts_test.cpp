/*
 * Checks how a stored moment becomes a social post: the exact prompt text, the chat request, the
 * cleaning of the reply and the draft saved afterwards. Four of the tests put a moment in
 * moments.json, run the drafting task against a stub chat server, then look at the returned text,
 * the requests, the stored drafts or the log. The remaining one calls the prompt builder directly,
 * with no server. Settings and store have to be in place before the task runs, and the last two
 * tests make saving fail to show that the post still comes back.
 */
#include "moments/moment_drafts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "moments/moments_fixture.h"
#include "support/chat_stub.h"
#include "tidy/chat_client.h"

namespace tovik::moments {
namespace {

using test::ChatStub;

class MomentDrafts : public test::MomentsTest {
protected:
    // The sources are out of history order and name one id, "gone", that history() lacks. The
    // expected prompt therefore shows that quotes follow history order (z1, then z2) and that a
    // missing source is skipped. The angle is left at its default, which gives the story wording.
    static Moment beta() {
        Moment m;
        m.id = "m1";
        m.title = "Shipped the Tovik beta";
        m.facts = "I shipped the beta.";
        m.why = "People can try it.";
        m.kind = "shipped";
        m.sources = {"z2", "gone", "z1"};
        m.found = at(kNow);
        return m;
    }
    // Each entry covers one rule for quotes: z1 has a line break that must become a space, z2 has
    // 800 characters of which 700 are kept, and z3 is no source of beta() and must stay out of its
    // prompt.
    static std::vector<history::Zib> history() {
        return {zib("z1", kNow, "raw", "We shipped it.\nYay"), zib("z2", kNow, "raw", std::string(800, 'a')),
                zib("z3", kNow, "raw", "Not a source")};
    }
    // Notes for the "Social post" style, the vocabulary and a correction.
    static void with_notes(const std::string& url) {
        use_chat(url, {"Tovik"});
        settings::modify_config([](settings::Config& c) {
            // The "Email" notes are there to be left out: only the "Social post" lines may reach
            // the prompt.
            c.styleNotes = {{"Social post", {"Short.", "No emoji."}}, {"Email", {"Formal."}}};
            c.corrections = {{"tovik beta", "Tovik beta"}};
            return true;
        });
    }
};

// Follows directly after the platform name, so it starts with a space. The title of beta() is
// written into it, so a test that changes the title can't use this constant.
const std::string kGhostWrite =
    " post for the user, in first person, about this moment: Shipped the Tovik beta. Make it ";
// Starts with the full stop that ends the "Make it ..." sentence, because the angle text before it
// has none.
const std::string kRules =
    ". Build it on WHAT HAPPENED below; their own words are there for detail and voice (they may be written to "
    "someone else; turn them into what the user did). Never invent numbers, names, results, dates or backstory "
    "(\"years ago\", \"after months of\"). Leave out anything private: money, contracts, customers, colleagues' "
    "names (unless thanking them), and anything that sounds internal. Open with a hook line that makes people stop "
    "scrolling, plain and specific, not clickbait. Sound like a person, not a press release: no buzzwords (\"excited "
    "to announce\", \"game-changer\", \"delve\"), no em dashes. At most 2 hashtags, at the end, only if they fit.";
const std::string kLinkedInRule =
    " Short paragraphs of one or two sentences with a blank line between them, 60 to 160 words. End with a light "
    "question or invitation.";
const std::string kXRule = " It must fit in one post: under 270 characters, no thread.";
const std::string kStory = "a short story: the problem, what you did, how it turned out";
const std::string kNotes = "\nHow they write their posts:\n\u2022 Short.\n\u2022 No emoji.";
const std::string kNames =
    "\nNames they use, spelled right: Tovik. Speech recognition sometimes mangles them (\"Velmow\", \"Bell mo\" for "
    "\"Velmo\"); write them as listed.";
const std::string kOnlyPost = "\nReply with only the post.";

TEST_F(MomentDrafts, TheRequestIsExactAndTheReplyCleaned) {
    // The reply has one dash with spaces and one without; both must come out as a comma and a
    // space. The lower-case "tovik beta" must be changed by the correction set in with_notes().
    ChatStub stub("Big news \u2014 we shipped the tovik beta\u2014finally.");
    with_notes(stub.url());
    write(data() / "moments.json", write_stored(Stored{{beta()}, std::nullopt}));
    ASSERT_TRUE(history::save_history(history()));

    auto post = draft_moment_task("m1", "linkedin");
    ASSERT_TRUE(post) << post.error();
    EXPECT_EQ(*post, "Big news, we shipped the Tovik beta, finally.");
    const std::string system =
        "You ghost-write a LinkedIn" + kGhostWrite + kStory + kRules + kLinkedInRule + kNotes + kNames + kOnlyPost;
    const std::string user =
        "WHAT HAPPENED: I shipped the beta.\nWHY IT MATTERS: People can try it.\n\nTheir own words:\n"
        "- We shipped it. Yay\n- " +
        std::string(700, 'a');
    const auto bodies = stub.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    // Comparing the whole body means that any change to the wording, model, limits or order of the
    // prompt parts fails here and has to be made in the constants above too.
    EXPECT_EQ(bodies[0], tidy::chat_request_body("velmo_9b", system, user, 450, 0.5));
    // The stored draft is the cleaned text that the caller got, not the raw reply.
    EXPECT_EQ(find_moment("m1")->drafts, (std::map<std::string, std::string>{{"linkedin", *post}}));
}

// Calls draft_prompt() directly, so fallbacks can be checked without a reply: a platform other
// than the exact "x" is written for LinkedIn, an unrecognised angle becomes a story, and empty
// facts are replaced by the title.
TEST_F(MomentDrafts, PromptsByPlatformAngleAndMoment) {
    struct Case {
        const char* what;
        std::string platform, angle, facts;
        std::vector<std::string> sources;
        bool notes;
        std::string system, user;
    };
    const std::string what_happened = "WHAT HAPPENED: I shipped the beta.\nWHY IT MATTERS: People can try it.";
    // The first case has only the unknown source "gone" and the second has none; both expect the
    // user text to end after WHY IT MATTERS, with no empty "Their own words" heading.
    const Case cases[] = {
        {"X, a win",
         "x",
         "win",
         "I shipped the beta.",
         {"gone"},
         false,
         "You ghost-write a X" + kGhostWrite + "a punchy celebration of the result, a few lines" + kRules + kXRule +
             kOnlyPost,
         what_happened},
        {"upper-case X is LinkedIn; a lesson",
         "X",
         "lesson",
         "I shipped the beta.",
         {},
         false,
         "You ghost-write a LinkedIn" + kGhostWrite + "the lesson learned, what others can take from it" + kRules +
             kLinkedInRule + kOnlyPost,
         what_happened},
        {"\"Story\" is a story; no facts gives the title",
         "linkedin",
         "Story",
         "",
         {"z3"},
         false,
         "You ghost-write a LinkedIn" + kGhostWrite + kStory + kRules + kLinkedInRule + kOnlyPost,
         "WHAT HAPPENED: Shipped the Tovik beta\nWHY IT MATTERS: People can try it.\n\nTheir own words:\n- Not a "
         "source"},
        {"an unknown angle is a story; notes and names",
         "x",
         "rant",
         "I shipped the beta.",
         {},
         true,
         "You ghost-write a X" + kGhostWrite + kStory + kRules + kXRule + kNotes + kNames + kOnlyPost,
         what_happened},
    };
    for (const auto& c : cases) {
        // A local copy, so the edits below don't reach the settings other code reads.
        settings::Config config = settings::current_config();
        config.vocabulary.clear();
        // The style exists but has no lines, which must give no notes heading at all; likewise an
        // empty vocabulary gives no names paragraph.
        config.styleNotes = {{"Social post", {}}};
        if (c.notes) {
            config.vocabulary = {"Tovik"};
            config.styleNotes = {{"Social post", {"Short.", "No emoji."}}};
        }
        Moment m = beta();
        m.angle = c.angle;
        m.facts = c.facts;
        m.sources = c.sources;
        const DraftPrompt prompt = draft_prompt(m, c.platform, history(), config);
        EXPECT_EQ(prompt.system, c.system) << c.what;
        EXPECT_EQ(prompt.user, c.user) << c.what;
    }
}

// Runs the whole task once per row. The unknown id must fail before any request is sent, while an
// HTTP error and an empty reply share one message and store nothing. A draft is saved under the
// key as given, so "X" stays "X" although its prompt is the LinkedIn one.
TEST_F(MomentDrafts, TaskOutcomes) {
    // Longer than the 270 characters the prompt asks for, to show that the limit is only a request
    // to the model and the reply is kept whole.
    const std::string long_x(300, 'x');
    struct Case {
        const char* what;
        const char* id;
        std::string platform;
        ChatStub::Answer answer;
        std::size_t requests;
        std::expected<std::string, std::string> result;
        std::map<std::string, std::string> drafts;
    };
    const Case cases[] = {
        {"unknown id", "nope", "x", {200, "Post"}, 0, std::unexpected(std::string("That moment is gone.")), {}},
        {"an HTTP error", "m1", "x", {500, "Post"}, 1, std::unexpected(std::string("Velmo Seed didn't answer.")), {}},
        {"an empty reply", "m1", "x", {200, ""}, 1, std::unexpected(std::string("Velmo Seed didn't answer.")), {}},
        {"stored under the key given", "m1", "X", {200, "Post"}, 1, std::string("Post"), {{"X", "Post"}}},
        {"never cut", "m1", "x", {200, long_x}, 1, long_x, {{"x", long_x}}},
    };
    for (const auto& c : cases) {
        ChatStub stub([&](const core::Json&) { return c.answer; });
        use_chat(stub.url());
        // The rows share the id m1, and one of them saves a draft under "X". Restarting and
        // rewriting the file gives the next row a moment without drafts.
        test::restart_program();
        write(data() / "moments.json", write_stored(Stored{{beta()}, std::nullopt}));
        EXPECT_EQ(draft_moment_task(c.id, c.platform), c.result) << c.what;
        EXPECT_EQ(stub.bodies().size(), c.requests) << c.what;
        // Looks up m1 even in the unknown id row, which proves that the failed call left the
        // stored moment alone.
        EXPECT_EQ(find_moment("m1")->drafts, c.drafts) << c.what;
    }
}

TEST_F(MomentDrafts, AStoreThatCantBeWrittenStillGivesThePost) {
    // While the model writes, moments.json turns into a folder: the save fails, the post is answered anyway.
    ChatStub stub([&](const core::Json&) {
        // The handler runs after the task has found the moment and before it saves the draft, so
        // only the save meets the folder. The file has to go first, as a directory can't be
        // created where a regular file stands.
        std::filesystem::remove(data() / "moments.json");
        std::filesystem::create_directories(data() / "moments.json" / "in-the-way");
        return ChatStub::Answer{200, "Post"};
    });
    use_chat(stub.url());
    test::restart_program();
    write(data() / "moments.json", write_stored(Stored{{beta()}, std::nullopt}));
    EXPECT_EQ(draft_moment_task("m1", "x"), std::string("Post"));
    EXPECT_NE(log().find("moments: couldn't save moments.json ("), std::string::npos) << log();
}

// A store that can't be saved at all (its lock file can't be made): the draft still comes back, and the
// failure is logged once, not once for the lookup and again for the draft.
TEST_F(MomentDrafts, AFailedSaveIsLoggedOnce) {
    ChatStub stub("Post");
    use_chat(stub.url());
    test::restart_program();
    write(data() / "moments.json", write_stored(Stored{{beta()}, std::nullopt}));
    // A non-empty folder at the lock file's path keeps the lock from being made, while
    // moments.json itself stays readable and the moment can still be found.
    std::filesystem::create_directories(data() / "moments.json.lock" / "in-the-way");
    // Starts the log afresh, so the count below covers just this one task.
    std::filesystem::remove(data() / "tovik.log");
    EXPECT_EQ(draft_moment_task("m1", "x"), std::string("Post"));
    const std::string logged = log();
    const std::string line = "moments: couldn't save moments.json (";
    const auto first = logged.find(line);
    ASSERT_NE(first, std::string::npos) << logged;
    // Searching from one past the first match finds a second copy of the line, if there is one.
    EXPECT_EQ(logged.find(line, first + 1), std::string::npos) << logged;
}

}  // namespace
}  // namespace tovik::moments
