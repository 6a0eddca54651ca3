/*
 * Checks both halves of the exchange with KWin: reading the JSON report about the active window,
 * and building the script text that sends it. The reader tells three results apart: a refused
 * text, a valid report without a window, and a window.
 */
#include "platform/kwin_report.h"

#include <gtest/gtest.h>

namespace tovik::platform {
namespace {

TEST(KwinReport, ReadsTheActiveWindow) {
    // A fraction and a negative position must pass, as must a caption with letters beyond ASCII.
    auto r = parse_kwin_report(
        R"({"class":"org.kde.kate","caption":"notes.txt — Kate","pid":4242,"x":10.5,"y":-20,"width":800,"height":600})");
    ASSERT_TRUE(r && r->active);
    EXPECT_EQ(r->active->window_class, "org.kde.kate");
    EXPECT_EQ(r->active->title, "notes.txt — Kate");
    EXPECT_EQ(r->active->pid, 4242);
    EXPECT_EQ(r->active->x, 10.5);
    EXPECT_EQ(r->active->y, -20);
    EXPECT_EQ(r->active->width, 800);
    EXPECT_EQ(r->active->height, 600);
}

TEST(KwinReport, NoWindowMissingPartsAndRefusals) {
    struct Case {
        const char* json;
        bool read;
        bool window;
    };
    // The first flag says whether the text is accepted, the second whether it holds a window. A
    // missing member is fine, but one of the wrong type refuses the whole report. The pid must be
    // a whole number from 0 to 2147483647, so 2147483648 is one too many, and 1e999 is too large
    // for a double. Text after the first object is refused as well.
    const Case cases[] = {
        {"{}", true, false},                                // no window is active
        {R"({"class":"foot"})", true, true},                // what KWin doesn't know stays empty
        {R"({"class":"foot","pid":0})", true, true},        // the process unknown
        {R"({"class":"foot","extra":[1,2]})", true, true},  // members of later scripts are ignored
        {R"({"class":7})", false, false},                   // a class that isn't a text
        {R"({"caption":null})", false, false},
        {R"({"pid":"12"})", false, false},
        {R"({"pid":-1})", false, false},
        {R"({"pid":2147483648})", false, false},
        {R"({"pid":1.5})", false, false},
        {R"({"x":1e999})", false, false},
        {R"({"width":true})", false, false},
        {"[]", false, false},
        {"null", false, false},
        {"", false, false},
        {R"({"class":"a"} {})", false, false},
    };
    for (const auto& c : cases) {
        auto r = parse_kwin_report(c.json);
        EXPECT_EQ(r.has_value(), c.read) << c.json;
        // The window is looked at only after a successful read, since a refused report has no
        // value to look into.
        if (r) EXPECT_EQ(r->active.has_value(), c.window) << c.json;
    }
    auto pid_zero = parse_kwin_report(R"({"class":"foot","pid":0})");
    EXPECT_EQ(pid_zero->active->pid, 0);
}

TEST(KwinReport, ScriptNamesWhereToReport) {
    // The names are written into the script as quoted strings, so a quote, backslash, space or
    // line break in the service name must refuse the whole script instead of being escaped.
    auto text = kwin_script_text(":1.42", "/app/tovik/ActiveWindow", "app.tovik.ActiveWindow", "Report");
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("var service = \":1.42\";"), std::string::npos);
    EXPECT_NE(text->find("var path = \"/app/tovik/ActiveWindow\";"), std::string::npos);
    EXPECT_NE(text->find("callDBus(service, path, iface, method, JSON.stringify(out));"), std::string::npos);
    // Plasma 5's and 6's names of the active window and its signal.
    for (const char* name : {"activeClient", "activeWindow", "clientActivated", "windowActivated"})
        EXPECT_NE(text->find(name), std::string::npos) << name;
    // Only D-Bus names go into the script's text: nothing that could end its string.
    for (const char* bad : {"", ":1.42\"; evil(); \"", "a\\b", "a b", "a\nb"})
        EXPECT_FALSE(kwin_script_text(bad, "/p", "a.b", "M").has_value()) << bad;
    // The method name is held to the same rule: a single quote is refused, though the strings seen
    // above use double ones.
    EXPECT_FALSE(kwin_script_text(":1.4", "/p", "a.b", "M'").has_value());
}

}  // namespace
}  // namespace tovik::platform
