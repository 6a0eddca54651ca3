/*
 * Checks how a program name and window title are turned into a writing style, and how a user's
 * rule for one app is added to it. choose_style returns a name and a text; an added rule extends
 * the text and puts " + custom" after the name, which style_base_name takes off again. app_key
 * reduces a program path to a short form of its name. The built-in texts are held in place by
 * golden text, line count and length, so editing one means updating its expectation here.
 */
#include "tidy/styles.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "tidy/golden.h"

namespace tovik::tidy {
namespace {

TEST(TidyStyles, ChooseStyle) {
    struct Case {
        std::string exe, title, style;
    };
    // A program with a style of its own, such as slack.exe, ignores the title. Terminals are Code
    // unless the title points to an AI tool, and browsers go by the site in the title, or General
    // if none is known. Where a title names two known sites, the later one decides in these cases:
    // "Gmail - Notion" is Document.
    const Case cases[] = {
        {"slack.exe", "anything at all", "Chat"},
        {"slack.exe", "", "Chat"},
        {"WindowsTerminal.exe", "\u2733 Fix tests", "AI prompt"},
        {"WindowsTerminal.exe", "PowerShell", "Code"},
        {"pwsh.exe", "aider --model x", "AI prompt"},
        {"code.exe", "claude.md - project", "Code"},  // markers only count in terminals
        {"chrome.exe", "Inbox (3) - me - Gmail - Google Chrome", "Email"},
        {"msedge.exe", "Home / X - Microsoft Edge", "Social post"},
        {"chrome.exe", "Claude - Google Chrome", "AI prompt"},
        {"chrome.exe", "New Tab - Google Chrome", "General"},
        {"chrome.exe", "Gmail - Notion", "Document"},
        {"chrome.exe", "Claude mail", "AI prompt"},
        {"chrome.exe", "Post \u2013 LinkedIn \u2014 x | Stack Overflow", "Code"},
        {"chrome.exe", "JIRA \u2014 board", "Document"},
        {"C:\\Apps\\Code - Insiders.EXE", "", "Code"},
        {"", "Slack | general", "Chat"},
        {"", "", "General"},
        {"unknown.exe", "Explore on X", "Social post"},
        // Linux process names: the same styles as their Windows counterparts.
        {"gnome-terminal-server", "~/src", "Code"},
        {"xfce4-terminal", "\u2733 Fix tests", "AI prompt"},
        {"kitty", "claude", "AI prompt"},
        {"konsole", "bash", "Code"},
        {"soffice.bin", "Untitled 1 - LibreOffice Writer", "Document"},
        {"thunderbird-bin", "", "Email"},
        {"evolution", "", "Email"},
        {"telegram-desktop", "", "Chat"},
        {"signal-desktop", "", "Chat"},
        {"slack", "", "Chat"},
        {"Discord", "", "Chat"},
        {"firefox-esr", "Inbox - Gmail - Mozilla Firefox", "Email"},
        {"chromium", "Claude - Chromium", "AI prompt"},
        {"codium", "", "Code"},
        {"gedit", "", "Document"},
    };
    for (const auto& c : cases) {
        // No overrides are passed, so the text must be the built-in one, unchanged.
        const Style style = choose_style(c.exe, c.title, {});
        EXPECT_EQ(style.name, c.style) << c.exe << " / " << c.title;
        EXPECT_EQ(style.text, style_text(c.style)) << c.exe << " / " << c.title;
    }
}

TEST(TidyStyles, HouseRule) {
    struct Case {
        std::string exe;
        settings::TextMap overrides;
        std::string name, text;
    };
    const std::string chat(style_text("Chat"));
    // Outer spaces of a rule are trimmed and its inner line breaks kept. A blank rule adds
    // nothing, yet when stored under the bare name it still hides the one stored with ".exe". An
    // empty program name must not pick up a rule stored under ".exe". A program without a style of
    // its own, such as mspaint.exe, can still have a rule, added to General.
    const Case cases[] = {
        {"Slack.exe", {{"slack.exe", "  Always lowercase.  "}}, "Chat + custom", chat + "\nAlways lowercase."},
        {"C:\\x\\SLACK.EXE", {{"slack.exe", "Short.\nVery short."}}, "Chat + custom", chat + "\nShort.\nVery short."},
        {"slack.exe", {{"slack.exe", "   "}}, "Chat", chat},
        {"slack.exe", {{"Slack.exe", "rule"}}, "Chat", chat},  // keys are stored lower case
        // A rule is found by the bare process name too (the form Linux builds store), and a key stored
        // with ".exe" keeps working for a Linux process; with both, the bare name's rule is used.
        {"slack.exe", {{"slack", "rule"}}, "Chat + custom", chat + "\nrule"},
        {"/usr/lib/slack/slack", {{"slack", "Bare."}}, "Chat + custom", chat + "\nBare."},
        {"/usr/lib/slack/slack", {{"slack.exe", "Stored."}}, "Chat + custom", chat + "\nStored."},
        {"slack", {{"slack", "Bare."}, {"slack.exe", "Stored."}}, "Chat + custom", chat + "\nBare."},
        {"/usr/lib/libreoffice/program/soffice.bin", {{"soffice.bin", "Formal."}}, "Document + custom",
         std::string(style_text("Document")) + "\nFormal."},
        {"slack", {{"slack", "  "}, {"slack.exe", "Stored."}}, "Chat", chat},
        {"", {{".exe", "rule"}}, "General", std::string(style_text("General"))},
        {"mspaint.exe", {{"mspaint.exe", "Rule"}}, "General + custom", std::string(style_text("General")) + "\nRule"},
    };
    for (const auto& c : cases) {
        // The empty title leaves the style to the program name alone.
        const Style style = choose_style(c.exe, "", c.overrides);
        EXPECT_EQ(style.name, c.name) << c.exe;
        EXPECT_EQ(style.text, c.text) << c.exe;
    }
}

TEST(TidyStyles, AppKey) {
    struct KeyCase {
        std::string path, key;
    };
    // Takes what follows the last slash or backslash, in lower case, and removes a single ".exe"
    // whatever its case, so "a.exe.exe" keeps one. Other endings are not covered here; soffice.bin
    // in the table above keeps its own. A path that ends in a separator gives an empty key.
    const KeyCase keys[] = {
        {"C:\\Program Files\\Slack\\slack.exe", "slack"},
        {"C:\\Apps\\Code - Insiders.EXE", "code - insiders"},
        {"/usr/bin/Firefox", "firefox"},
        {"notepad++.exe", "notepad++"},
        {"a.exe.exe", "a.exe"},
        {"dir\\", ""},
        {"", ""},
    };
    for (const auto& c : keys) EXPECT_EQ(app_key(c.path), c.key) << c.path;
}

TEST(TidyStyles, Texts) {
    EXPECT_EQ(style_text("General"), "Produce clean, natural text with correct punctuation and capitalisation.");
    // An unknown name gives empty text rather than falling back to General.
    EXPECT_EQ(style_text("Nope"), "");
    const std::string prompt(style_text("AI prompt"));
    // Starts at one because the last line has no line break after it, so 15 breaks make 16 lines.
    size_t lines = 1;
    for (char c : prompt) lines += c == '\n';
    EXPECT_EQ(lines, 16u);
    EXPECT_TRUE(prompt.ends_with("\n- No hashtags"));
    struct Length {
        std::string style;
        std::size_t chars;
    };
    // Lengths act as a cheap guard against accidental edits of texts that have no golden file.
    const Length lengths[] = {{"Email", 299}, {"Chat", 218},        {"Code", 414},
                              {"Document", 253}, {"Social post", 170}, {"General", 72}};
    for (const auto& c : lengths) EXPECT_EQ(core::char_count(style_text(c.style)), c.chars) << c.style;
    EXPECT_EQ(prompt, test::read_golden("ai_prompt_style.txt"));
    EXPECT_EQ(style_base_name("Chat + custom"), "Chat");
    EXPECT_EQ(style_base_name("AI prompt"), "AI prompt");
}

}  // namespace
}  // namespace tovik::tidy
