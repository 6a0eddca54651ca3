/*
 * Checks the end-of-day recap at two levels. The first two tests hand a history straight to
 * recap_message and compare the text it builds, or the error it gives. The last two save a
 * history, point the settings at a stubbed chat server and run end_of_day_recap, then look at both
 * the result and the requests the stub received. The fixture holds the zone and clock still,
 * because "today" and the printed times depend on them.
 */
#include "todos/recap.h"

#include <gtest/gtest.h>

#include "core/time.h"
#include "settings/store.h"
#include "support/chat_stub.h"
#include "support/test_support.h"
#include "tidy/chat_client.h"

namespace tovik::todos {
namespace {

using test::ChatStub;

// 12:00 on 6 March in Helsinki (UTC+2).
constexpr const char* kNow = "2026-03-06T10:00:00Z";

// The id is made from the text, so entries in one history need different texts to get different
// ids.
history::Zib recap_zib(std::string date, std::string style, std::string text, std::string app = "Slack") {
    history::Zib z;
    z.id = "z-" + text;
    z.date = std::move(date);
    z.app = std::move(app);
    z.style = std::move(style);
    z.raw = text;
    // Moved last, because the id and raw are both built from text above.
    z.text = std::move(text);
    return z;
}

class Recap : public test::DataDirTest {
protected:
    void SetUp() override {
        DataDirTest::SetUp();
        core::set_time_zone_for_tests("Europe/Helsinki");
        // The constant is parsed again on each call, so time stands still for the whole test.
        core::set_clock_for_tests([] { return *core::parse_rfc3339(kNow); });
    }
    // Sets the switch and the address together. Failures passes a working address with use_llm
    // false, so the switch alone has to stop the request.
    static void use_chat(const std::string& url, bool use_llm = true) {
        settings::modify_config([&](settings::Config& c) {
            c.useLLM = use_llm;
            c.velmoURL = url;
            c.velmoAPIKey = "";
            return true;
        });
    }
};

TEST_F(Recap, TodaysMessagesAndRequests) {
    struct Case {
        const char* what;
        std::vector<history::Zib> history;
        std::expected<std::string, std::string> message;
    };
    // 390 letters, a newline and 20 more letters make 411 characters. The expected line keeps 390,
    // one blank for the newline and 9 of the b's, which is a cut at 400.
    const std::string long_text = std::string(390, 'a') + "\nbbbbbbbbbbbbbbbbbbbb";
    // Local midnight is 22:00Z on 5 March, so the entry at 21:59Z belongs to yesterday and the one
    // at 22:00Z opens today's list. An entry whose date can't be read is dropped. AI prompts go
    // into their own list, newest first, and the "Messages:" label stays even when no message
    // stands under it. Code counts as neither, so a day of code alone gives the same error as an
    // empty history.
    const Case cases[] = {
        {"the local day decides",
         {recap_zib("2026-03-05T21:59:00Z", "Chat", "yesterday 23:59"), recap_zib("2026-03-05T22:00:00Z", "Chat", "midnight"),
          recap_zib("2026-03-05T23:30:00Z", "Email + custom", "late\nnight", "Outlook"), recap_zib("soon", "Chat", "undated"),
          recap_zib("2026-03-06T09:05:00Z", "Chat", long_text)},
         "Messages:\n[12:00 AM \u00B7 Slack] midnight\n[1:30 AM \u00B7 Outlook] late night\n[11:05 AM \u00B7 Slack] " +
             std::string(390, 'a') + " bbbbbbbbb"},
        {"requests only",
         {recap_zib("2026-03-06T08:00:00Z", "AI prompt + custom", "first ask"), recap_zib("2026-03-06T08:30:00Z", "Code", "code"),
          recap_zib("2026-03-06T09:00:00Z", "AI prompt", "second\nask")},
         "Messages:\n\n\nThey also asked their AI assistants about:\n- second ask\n- first ask"},
        {"code only", {recap_zib("2026-03-06T08:30:00Z", "Code", "code")}, std::unexpected(std::string("Say something first."))},
        {"nothing today", {recap_zib("2026-03-05T08:30:00Z", "Chat", "old")}, std::unexpected(std::string("Say something first."))},
        {"no history", {}, std::unexpected(std::string("Say something first."))},
    };
    for (const auto& c : cases) EXPECT_EQ(recap_message(c.history), c.message) << c.what;
}

// The two limits are counted apart: 75 messages shrink to 60 and 20 requests to 15, and neither
// uses up the other's share.
TEST_F(Recap, TheLatestSixtyMessagesAndFifteenRequests) {
    std::vector<history::Zib> history;
    // These entries share one timestamp, so their place in the history decides which count as the
    // latest.
    for (int i = 0; i < 75; ++i) history.push_back(recap_zib("2026-03-06T08:00:00Z", "Chat", "m" + std::to_string(i)));
    for (int i = 0; i < 20; ++i) history.push_back(recap_zib("2026-03-06T09:00:00Z", "AI prompt", "r" + std::to_string(i)));
    std::string expected = "Messages:\n";
    // m0 to m14 fall away and the rest keep their stored order. The last entry gets no newline,
    // since the next heading brings its own.
    for (int i = 15; i < 75; ++i) expected += "[10:00 AM \u00B7 Slack] m" + std::to_string(i) + (i < 74 ? "\n" : "");
    expected += "\n\nThey also asked their AI assistants about:\n";
    // Requests run the other way, from r19 down to r5, so r0 to r4 are the ones dropped.
    for (int i = 19; i >= 5; --i) expected += "- r" + std::to_string(i) + (i > 5 ? "\n" : "");
    EXPECT_EQ(recap_message(history), expected);
}

TEST_F(Recap, TheRequestIsExactAndTheReplyUnchanged) {
    const std::string reply = "What you did\n- Talked to Ines  ";
    ChatStub stub(reply);
    use_chat(stub.url());
    // end_of_day_recap takes no arguments and reads the saved history, so this has to come before
    // the call.
    ASSERT_TRUE(history::save_history({recap_zib("2026-03-06T07:15:00Z", "Email", "Hi Ines")}));
    auto recap = end_of_day_recap();
    ASSERT_TRUE(recap) << recap.error();
    // The expected value goes through the same cleaning function, so this shows that the recap
    // adds nothing of its own to the reply. It does not pin down what the cleaning does.
    EXPECT_EQ(*recap, tidy::clean_llm_reply(reply));
    const auto bodies = stub.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    // The whole body is compared, so a changed word in the prompt or a changed number fails here.
    // 07:15Z prints as 9:15 AM, and the label shows the app, not the style.
    EXPECT_EQ(bodies[0], tidy::chat_request_body("velmo_9b",
                                                 "You write a short end-of-day recap for the user from the messages they "
                                                 "dictated today. Write in second person, plain text, no markdown headings "
                                                 "or bold. Three short sections, each a label on its own line followed by "
                                                 "\"- \" bullets, and leave out a section with nothing in it: \"What you "
                                                 "did\" (topics and who you talked to, grouped, at most 6 bullets), \"You "
                                                 "promised\" (things they said they'd do, with the day), \"Waiting on\" "
                                                 "(questions they asked others). Only use what's in the messages; never "
                                                 "invent.",
                                                 "Messages:\n[9:15 AM \u00B7 Slack] Hi Ines", 500, 0.2));
}

TEST_F(Recap, Failures) {
    ChatStub stub([](const core::Json&) { return ChatStub::Answer{503, "busy"}; });
    ASSERT_TRUE(history::save_history({recap_zib("2026-03-06T07:15:00Z", "Email", "Hi Ines")}));
    // The stub is already running and would answer, so an error here comes from the switch.
    use_chat(stub.url(), false);
    EXPECT_EQ(end_of_day_recap(), std::unexpected(std::string("Velmo is off")));
    use_chat(stub.url());
    EXPECT_EQ(end_of_day_recap(), std::unexpected(std::string("HTTP 503")));
    // One request for two calls: the switched-off call sent nothing, and the 503 was not tried
    // again.
    EXPECT_EQ(stub.bodies().size(), 1u);
}

}  // namespace
}  // namespace tovik::todos
