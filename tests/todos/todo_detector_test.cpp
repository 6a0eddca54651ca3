/*
 * Checks how dictated text turns into to-dos: promises the speaker made, and replies to wait for
 * after an email that asks something. Entries are built in memory and given straight to
 * detect_todos, so neither a store nor Google is involved. The fixed zone and clock matter because
 * words such as "tomorrow" and "Friday" become dates, and because old emails are treated
 * differently. The last tests call the sentence splitter and the reply title on their own.
 */
#include "todos/todo_detector.h"

#include <gtest/gtest.h>

#include "core/time.h"

namespace tovik::todos {
namespace {

constexpr const char* kNow = "2026-06-10T13:00:00Z";  // Wednesday 09:00 in New York

class TodoDetector : public ::testing::Test {
protected:
    void SetUp() override {
        core::set_time_zone_for_tests("America/New_York");
        core::set_clock_for_tests([] { return *core::parse_rfc3339(kNow); });
    }

    // The defaults describe a chat message dictated right now in Slack, so a test names just the
    // parts it is about.
    static history::Zib zib(std::string text, std::string style = "Chat", std::string date = kNow,
                            std::string bundle = "slack.exe") {
        history::Zib z;
        z.id = "zib-1";
        z.date = std::move(date);
        z.app = "Slack";
        z.bundleID = std::move(bundle);
        z.style = std::move(style);
        z.text = std::move(text);
        return z;
    }

    // "promise: Title [person] @due" lines for compact comparisons.
    static std::vector<std::string> shown(const std::vector<Todo>& todos) {
        std::vector<std::string> out;
        for (const auto& t : todos) {
            std::string line = std::string(todo_kind_name(t.kind)) + ": " + t.title;
            if (t.person) line += " [" + *t.person + "]";
            // "day" at the end marks a due date without a spoken hour. The hour still prints, so
            // both the stored time and the timed flag are compared.
            if (t.due) line += " @" + core::format_local(*t.due, "%m-%d %H:%M") + (t.timed ? "" : " day");
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(TodoDetector, Cases) {
    struct Case {
        std::string text;
        // Code and AI prompt entries give nothing, even with a clear promise in them. A "+ custom"
        // ending doesn't change how the style counts. Questions lead to a reply to-do in emails,
        // not in chat.
        std::string style;
        bool strict;
        // A text can give both kinds, and the promise is then listed before the reply.
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"I'll send the deck tomorrow.", "Code", false, {}},
        {"I'll send the deck tomorrow.", "AI prompt", false, {}},
        {"I'll send the deck tomorrow.", "Email + custom", true, {"promise: Send the deck tomorrow @06-11 10:00 day"}},
        {"Draft a reply to Ines saying I'll call her tomorrow.", "Chat", false, {}},
        {"I'll send it over tomorrow?", "Chat", false, {}},
        {"Let me know if that works.", "Chat", false, {}},
        {"I\u2019ll send it tomorrow.", "Chat", false, {}},
        {"I will send it tomorrow.", "Chat", false, {"promise: Send it tomorrow @06-11 10:00 day"}},
        {"I'll look into it.", "Chat", false, {"promise: Look into it"}},
        {"I'll look into it.", "Chat", true, {}},
        {"I'll look into it by Friday.", "Chat", true, {"promise: Look into it by Friday @06-12 10:00 day"}},
        {"Remind me to look into it.", "Chat", true, {"promise: Look into it"}},
        {"We need to fix the login page and I'll write the tests.", "Document", true, {"promise: Write the tests"}},
        {"We need to fix the login page and I'll write the tests.", "Chat", true, {}},
        {"Okay so I'll send the deck tomorrow.", "Chat", false, {"promise: Send the deck tomorrow @06-11 10:00 day"}},
        {"I'll just quickly check the numbers!", "Chat", false, {"promise: Quickly check the numbers"}},
        {"I'll be honest, this is late.", "Chat", false, {}},
        {"Hi Ines,\nI'll call you at 3.", "Chat", false, {"promise: Call you at 3 [Ines] @06-10 15:00"}},
        {"Thanks José, I'll ping you later today.",
         "Chat",
         false,
         {"promise: Ping you later today [José] @06-10 10:00 day"}},
        {"Thanks Team, I'll ping you.", "Chat", false, {"promise: Ping you"}},
        {"Hello there, I'll ping you.", "Chat", false, {"promise: Ping you"}},
        {"Hello, I'll ping you.", "Chat", false, {"promise: Ping you"}},
        {"i'll éclairer the matter.", "Chat", false, {"promise: Éclairer the matter"}},
        {"I'll.", "Chat", false, {"promise: I'll"}},
        {"Subject: Re: Re: Budget\nHi Veska,\nCould you send the figures? I'll check them by Friday.",
         "Email",
         false,
         {"promise: Check them by Friday [Veska] @06-12 10:00 day",
          "reply: See if Veska replied to \u201CBudget\u201D [Veska] @06-12 10:00 day"}},
        {"Subject: Re:\nCould you send the figures?",
         "Email",
         false,
         {"reply: See if they replied to your email @06-12 10:00 day"}},
        {"Let me know if you have any questions.", "Email", false, {}},
        {"Subject: Quarterly planning for the platform migration and the hiring\nCan you confirm?",
         "Email",
         false,
         {"reply: See if they replied to \u201CQuarterly planning for the platform migration\u2026\u201D @06-12 10:00 "
          "day"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(detect_todos(zib(c.text, c.style), c.strict)), c.expected) << c.text << " / " << c.style;
    }
}

TEST_F(TodoDetector, OwnWindowAndOldEmails) {
    EXPECT_TRUE(detect_todos(zib("I'll call you.", "Chat", kNow, "tovik.exe"), false).empty());
    // The program's own id is matched letter for letter, so a capital T makes it another window.
    EXPECT_EQ(detect_todos(zib("I'll call you.", "Chat", kNow, "Tovik.exe"), false).size(), 1u);
    // Older than five days: promises only.
    auto old = detect_todos(zib("Can you confirm? I'll call you.", "Email", "2026-06-05T12:59:59Z"), false);
    // The entry is five days and one second old. The question in it no longer gives a reply to-do,
    // but the promise still counts.
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].kind, TodoKind::Promise);
    // The created time is the entry's own date, not the time of detection.
    EXPECT_EQ(core::format_utc_rfc3339(old[0].created), "2026-06-05T12:59:59Z");
    // An unreadable date reads as now.
    auto undated = detect_todos(zib("I'll call you.", "Chat", "yesterday"), false);
    ASSERT_EQ(undated.size(), 1u);
    EXPECT_EQ(core::format_utc_rfc3339(undated[0].created), kNow);
}

TEST_F(TodoDetector, RecordFields) {
    auto found = detect_todos(zib("I'll call you at 3."), false);
    ASSERT_EQ(found.size(), 1u);
    const Todo& t = found[0];
    EXPECT_EQ(t.id.size(), 36u);
    EXPECT_EQ(t.zibId, "zib-1");
    EXPECT_EQ(t.said, "I'll call you at 3.");
    EXPECT_EQ(t.app, "Slack");
    EXPECT_EQ(t.bundleID, "slack.exe");
    EXPECT_TRUE(t.timed);
    // A new to-do starts with none of its later states set.
    EXPECT_FALSE(t.done || t.dismissed || t.googleTask || t.calendarLink || t.reminded);
    // The same text gets a new id on each run, so ids can't be used to spot a to-do that was found
    // before.
    EXPECT_NE(detect_todos(zib("I'll call you at 3."), false)[0].id, t.id);
}

TEST_F(TodoDetector, LongTitles) {
    // Makes the first sentence too long for a title, yet the comma cut leaves it short and without
    // an ellipsis.
    const std::string long_part(60, 'x');
    struct Case {
        std::string sentence;
        std::string title;
    };
    // The limit of 70 leaves out the ellipsis. In the second case it lands inside "agreed", so the
    // title goes back to the blank after "have", at 68 characters. In the third there is no blank
    // to go back to, so 70 letters stay, the first one made a capital.
    const std::vector<Case> cases = {
        // First comma after 13+ characters cuts the title there.
        {"I'll send the quarterly numbers, and then " + long_part + ".", "Send the quarterly numbers"},
        // An earlier comma cuts nothing; the 70-character cut ends at a blank.
        {"I'll send it, and the other quarterly numbers with all the detail we have agreed on today.",
         "Send it, and the other quarterly numbers with all the detail we have\u2026"},
        // No blank in the first 70 characters.
        {"I'll " + std::string(80, 'y') + ".", "Y" + std::string(69, 'y') + "\u2026"},
    };
    for (const auto& c : cases) {
        auto found = detect_todos(zib(c.sentence), false);
        ASSERT_EQ(found.size(), 1u) << c.sentence;
        EXPECT_EQ(found[0].title, c.title);
    }
}

TEST_F(TodoDetector, SentenceSplitter) {
    // A mark ends a sentence only when a blank or line end follows, so "four!Five" and "v1.2" stay
    // whole. A newline splits even without a mark, and the empty line adds no empty sentence.
    EXPECT_EQ(split_sentences("One two. Three four!Five six? seven\neight nine\n\nv1.2 is out"),
              (std::vector<std::string>{"One two.", "Three four!Five six?", "seven", "eight nine", "v1.2 is out"}));
    // "Ok." is too short to be kept, while "Yes!" with its four characters stays. The no-break
    // space separates sentences just as a plain blank does.
    EXPECT_EQ(split_sentences("Ok. Yes!  \u00e9t\u00e9.\u00a0Done"),
              (std::vector<std::string>{"Yes!", "\u00e9t\u00e9.", "Done"}));
}

TEST_F(TodoDetector, ReplyTitles) {
    EXPECT_EQ(reply_todo_title("Ines", std::nullopt), "See if Ines replied");
    EXPECT_EQ(reply_todo_title(std::nullopt, std::nullopt), "See if they replied to your email");
    // A subject of 50 letters is cut to 48, and the ellipsis comes on top. With blanks in it the
    // cut goes back to a whole word, as the "Quarterly planning" case above shows.
    EXPECT_EQ(reply_todo_title(std::nullopt, std::string(50, 'z')),
              "See if they replied to \u201C" + std::string(48, 'z') + "\u2026\u201D");
}

}  // namespace
}  // namespace tovik::todos
