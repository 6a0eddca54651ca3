/*
 * Checks which texts pass as web links, and that opening one goes through that check before the
 * launcher is called. The first test runs is_web_link over a table; the second compares the errors
 * of open_link_in_browser with the calls the fake launcher recorded.
 */
#include "app/open_link.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tovik::app {
namespace {

using OpenLinkTest = test::DataDirTest;

TEST_F(OpenLinkTest, AcceptsOnlyPlainHttpsLinks) {
    struct Case {
        const char* url;
        bool ok;
    };
    const Case cases[] = {
        {"https://x", true},
        {"https://example.com/\x01", false},
        {"https://example.com/\x1b[2J", false},
        {"https://example.com/\x7f", false},
        {"https://example.com/\xc2\x85", false},  // C1 next line
        {"https://example.com/\xc2\x9b", false},  // C1 control sequence introducer
        {"https://feedback.tovik.app/", true},
        {"https://example.com/a?b=c&d=%20e", true},
        {"https://example.com/caf\xc3\xa9", true},
        {"https://", true},  // 8 bytes: long enough
        {"https:/", false},
        {"http://example.com", false},
        {"HTTPS://example.com", false},
        {" https://example.com", false},
        {"https://example.com/a b", false},
        {"https://example.com/\t", false},
        {"https://example.com/\n", false},
        {"https://example.com/\xc2\xa0", false},      // no-break space
        {"https://example.com/\xe2\x80\xa8", false},  // line separator
        {"https://example.com/\xe3\x80\x80", false},  // ideographic space
        {"https://example.com/\"", false},
        {"https://example.com/\xe2\x80", true},  // a cut-short sequence is no white space
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_web_link(c.url), c.ok) << c.url;
    }
}

TEST_F(OpenLinkTest, OpensThroughTheLauncherOrSaysWhy) {
    ASSERT_TRUE(open_link_in_browser("https://feedback.tovik.app/").has_value());
    auto refused = open_link_in_browser("https://a b");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Not a web link");
    EXPECT_EQ(fakes_.launcher->calls(), (std::vector<std::string>{"open_url https://feedback.tovik.app/"}));

    // A NUL would cut the checked text short for the launcher: the whole text is refused.
    const std::string with_nul("https://feedback.tovik.app/\0 --evil", 35);
    // The length 35 is the 27-byte link, the NUL and 7 more bytes; without it the string would end
    // at the NUL and pass.
    auto cut = open_link_in_browser(with_nul);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), "Not a web link");
    // Still the one call from the first link: neither refused text reached the launcher.
    EXPECT_EQ(fakes_.launcher->calls().size(), 1u);

    fakes_.launcher->fail_with = "no browser";
    auto failed = open_link_in_browser("https://feedback.tovik.app/");
    ASSERT_FALSE(failed.has_value());
    // The launcher's own error comes back unchanged.
    EXPECT_EQ(failed.error(), "no browser");
}

}  // namespace
}  // namespace tovik::app
