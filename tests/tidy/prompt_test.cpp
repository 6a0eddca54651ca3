/*
 * Checks the block of style rules that build_style_rules assembles from a settings::Config, an app
 * name and a Style. Whole outputs are compared with golden files, while the table tests search the
 * text for single lines that must or must not appear. Cases start from settings::default_config()
 * and change just the fields under test, so a change to the defaults can shift many expectations
 * at once. The filtering and order of saved links are also checked directly through usable_links.
 */
#include "tidy/prompt.h"

#include <gtest/gtest.h>

#include <string>

#include "tidy/golden.h"

namespace tovik::tidy {
namespace {

// An empty part is found in every text, because find("") returns 0. Callers that use an empty
// string for "nothing to check" must therefore skip the call.
bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The text is looked up by base name while the full name is kept, so "Email + custom" carries the
// plain Email text. A custom rule's own words have to be added by hand, as the last golden case
// does.
Style style_named(std::string name) { return Style{name, std::string(style_text(style_base_name(name)))}; }

TEST(TidyPrompt, GoldenTexts) {
    const settings::Config defaults = settings::default_config();
    EXPECT_EQ(build_style_rules(defaults, "Notepad", style_named("General")),
              test::read_golden("prompt_default_general.txt"));

    // With the list cleared, the golden file also fixes how the prompt reads when there are no
    // vocabulary words to mention.
    settings::Config empty_vocabulary = defaults;
    empty_vocabulary.vocabulary.clear();
    EXPECT_EQ(build_style_rules(empty_vocabulary, "Claude", style_named("AI prompt")),
              test::read_golden("prompt_ai_prompt.txt"));

    // The values carry padding, doubled separators, a line break and a blank link, so the golden
    // file fixes how they are tidied as well as how the lines are ordered. The Chat note sits
    // beside the Email ones to show how notes of a style that isn't in use are handled.
    settings::Config full = defaults;
    full.vocabulary = {"SQL", "Figma"};
    full.signOff = "Cheers";
    full.userName = " Ana ";
    full.role = " nurse ";
    full.industry = "health care";
    full.workNames = "Epic; MyChart,,\n ";
    full.tone = "formal";
    full.languages = {"German", "Polish"};
    full.links = {{"X", "x-address"}, {"GitHub", " gh-address "}, {"Empty", "  "}};
    full.styleNotes = {{"Email", {"Hey team,", "Cheers, A"}}, {"Chat", {"yo"}}};
    full.emoji = {{"Email", "lots"}};
    // Built by hand rather than with style_named, since the text needs the extra rule after the
    // Email text.
    const Style custom{"Email + custom", std::string(style_text("Email")) + "\nKeep it short."};
    EXPECT_EQ(build_style_rules(full, "Outlook", custom), test::read_golden("prompt_full_email.txt"));
}

TEST(TidyPrompt, EmailLines) {
    // A fragment from the middle of a line, so it has no leading line break. The other three begin
    // with "\n- " and so also prove that they start a bullet of their own.
    const std::string sign_off = "use \"Cheers,\".";
    const std::string name = "\n- The user's name is Ana; put it on its own line after a sign-off.";
    const std::string no_sign_off = "\n- Don't add a sign-off the user didn't say.";
    const std::string no_name = "\n- Never invent or placeholder a name (no \"[Your name]\").";
    struct Case {
        std::string style, sign_off, user;
        std::vector<std::string> present, absent;
    };
    // Only the exact lower-case "none" means no sign-off: "None" is taken as the words to use and
    // gives use "None,". A name made of spaces counts as no name. Chat and General get none of
    // these lines, whatever the settings say.
    const Case cases[] = {
        {"Email", "Cheers", " Ana ", {sign_off, name}, {no_sign_off, no_name}},
        {"Email", "none", "", {no_sign_off, no_name}, {sign_off, name}},
        {"Email", "None", "  ", {"use \"None,\".", no_name}, {no_sign_off}},
        {"Chat", "Cheers", "Ana", {}, {sign_off, name, no_sign_off, no_name}},
        {"General", "none", "", {}, {no_sign_off, no_name}},
    };
    for (const auto& c : cases) {
        settings::Config config = settings::default_config();
        config.signOff = c.sign_off;
        config.userName = c.user;
        const std::string prompt = build_style_rules(config, "App", style_named(c.style));
        for (const auto& part : c.present) EXPECT_TRUE(contains(prompt, part)) << c.style << ": " << part;
        for (const auto& part : c.absent) EXPECT_FALSE(contains(prompt, part)) << c.style << ": " << part;
    }
}

TEST(TidyPrompt, EmojiLines) {
    const std::string none = "\n- Don't add emoji";
    const std::string few = "\n- Emoji: add one, at most two";
    // The three lines share no prefix that would let one be found inside another, so a match
    // identifies the line.
    const std::string lots = "\n- Emoji: make it lively.";
    struct Case {
        std::string style;
        settings::TextMap emoji;
        std::string expected;  // empty: no emoji line at all
    };
    const settings::TextMap defaults = settings::default_config().emoji;
    // Values are matched exactly, so "Lots" and "off" both end in the "Don't add emoji" line, as
    // does a missing entry for Chat. Code has no emoji line even when its value is "lots". "Email
    // + custom" finds its value under "Email".
    const Case cases[] = {
        {"Chat", defaults, few},
        {"Social post", defaults, few},
        {"Email", defaults, none},
        {"Document", defaults, none},
        {"Code", defaults, ""},
        {"AI prompt", defaults, ""},
        {"General", defaults, ""},
        {"Email + custom", {{"Email", "lots"}}, lots},
        {"Chat", {{"Chat", "Lots"}}, none},
        {"Chat", {{"Chat", "off"}}, none},
        {"Chat", {}, none},
        {"Code", {{"Code", "lots"}}, ""},
    };
    for (const auto& c : cases) {
        settings::Config config = settings::default_config();
        config.emoji = c.emoji;
        const std::string prompt = build_style_rules(config, "App", style_named(c.style));
        // Checking the three lines against one expected value proves that exactly one is there. An
        // empty expected value equals none of them, so all three must be missing.
        for (const auto& line : {none, few, lots}) {
            EXPECT_EQ(contains(prompt, line), line == c.expected) << c.style << ": " << line;
        }
    }
}

TEST(TidyPrompt, ProfileToneLanguagesLinksAndNotes) {
    struct Case {
        std::string name;
        settings::Config config;
        std::string style;
        std::string present;  // empty: nothing
        std::string absent;
    };
    // Takes a fresh copy of the defaults for each case, so changes don't carry over from one case
    // to the next.
    auto with = [](auto change) {
        settings::Config config = settings::default_config();
        change(config);
        return config;
    };
    const Case cases[] = {
        {"profile", with([](auto& c) {
             c.role = "nurse";
             // Both ";" and "," separate names and blank pieces are dropped, so this becomes
             // "Epic, MyChart".
             c.workNames = "Epic; MyChart,, ";
         }),
         "General",
         "\n- About the user (role: nurse; works with: Epic, MyChart). Expect the jargon, tools and names of that "
         "work, and spell them the way people in it do.",
         ""},
        {"industry only", with([](auto& c) {
             c.industry = " law ";
             // Nothing is left once the separators and spaces are gone, so the "works with" part
             // must disappear and the brackets hold the industry alone.
             c.workNames = " ;, ";
         }),
         "General", "(industry: law)", "works with"},
        {"no profile", with([](auto& c) { c.role = "  "; }), "General", "", "About the user"},
        {"casual", with([](auto& c) { c.tone = "casual"; }), "Chat", "\n- Lean a little more casual", "formal than"},
        {"Casual", with([](auto& c) { c.tone = "Casual"; }), "Chat", "", "Lean a little"},
        {"balanced", settings::default_config(), "Chat", "", "Lean a little"},
        {"languages", with([](auto& c) {
             c.languages = {"de", "pl"};
         }),
         "Chat", "\n- The user also speaks de, pl. Keep words", ""},
        {"links", with([](auto& c) {
             // Given as X then GitHub, but expected as GitHub then X with the padding trimmed. The
             // blank link must not even leave its name in the prompt.
             c.links = {{"X", "x-address"}, {"GitHub", " gh-address "}, {"Blank", ""}};
         }),
         "General", "write the URL exactly: GitHub = gh-address; X = x-address.", "Blank"},
        {"only blank links", with([](auto& c) {
             // With no usable link left, the whole sentence goes, not just its list.
             c.links = {{"Blank", " "}};
         }),
         "General", "", "write the URL"},
        {"notes", with([](auto& c) {
             c.styleNotes = {{"Email", {"Hey team,", "Cheers, A"}}};
         }),
         "Email", "How they write:\n  \u2022 Hey team,\n  \u2022 Cheers, A", ""},
        {"notes of another style", with([](auto& c) {
             // Notes are picked by the style in use, so Email notes must not reach a Chat prompt.
             c.styleNotes = {{"Email", {"x"}}};
         }),
         "Chat", "", "How they write:"},
        {"notes of AI prompt", with([](auto& c) {
             // The AI prompt style leaves notes out even when some are stored under its own name.
             c.styleNotes = {{"AI prompt", {"x"}}};
         }),
         "AI prompt", "", "How they write:"},
        {"empty notes", with([](auto& c) {
             // An entry with an empty list must not leave a heading with nothing below it.
             c.styleNotes = {{"Email", {}}};
         }),
         "Email", "", "How they write:"},
        {"AI prompt + custom meaning", settings::default_config(), "AI prompt + custom",
         "- Preserve the user's meaning and every detail they gave;", "wording and voice"},
        {"no vocabulary", with([](auto& c) { c.vocabulary.clear(); }), "General", "", "Words the user says often"},
    };
    for (const auto& c : cases) {
        const std::string prompt = build_style_rules(c.config, "App", style_named(c.style));
        // An empty string means "no check" here. Without the two guards, an empty absent value
        // would fail its case, since an empty part is found in any prompt.
        if (!c.present.empty()) {
            EXPECT_TRUE(contains(prompt, c.present)) << c.name;
        }
        if (!c.absent.empty()) {
            EXPECT_FALSE(contains(prompt, c.absent)) << c.name;
        }
    }
}

// Upper-case letters sort before lower-case ones by byte: "L" is 0x4C, "Z" 0x5A and "l" 0x6C. So
// "LinkedIn" comes first and "linkedin" last, where an order that ignores case would put "Z" last.
// The tab-only address counts as blank and is dropped.
TEST(TidyPrompt, LinkOrderIsByteOrder) {
    const auto links = usable_links({{"linkedin", "b"}, {"LinkedIn", " a "}, {"Z", "z"}, {"blank", "\t"}});
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0], (std::pair<std::string, std::string>{"LinkedIn", "a"}));
    EXPECT_EQ(links[1].first, "Z");
    EXPECT_EQ(links[2].first, "linkedin");
}

}  // namespace
}  // namespace tovik::tidy
