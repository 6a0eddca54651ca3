/*
 * Pins how version texts are parsed, ordered and written back. SemVer::parse gives the parts or an
 * error, and the comparison tests build their operands through it, so a parsing fault shows up
 * there too. The ordering follows semantic versioning precedence and then uses the build metadata
 * to break ties.
 */
#include "core/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovik::core {
namespace {

TEST(SemVerParse, ValidTexts) {
    struct Case {
        std::string_view text;
        std::uint64_t major, minor, patch;
        std::vector<std::string> pre;
        std::string build;
    };
    // The pre-release is split at its dots, while the build stays one string. "0A" may start with
    // a zero because it is not a number, and "--" is a valid identifier. The last case holds the
    // largest 64-bit value.
    const Case cases[] = {
        {"0.2.1", 0, 2, 1, {}, ""},
        {"1.0.0-alpha", 1, 0, 0, {"alpha"}, ""},
        {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, ""},
        {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, ""},
        {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, ""},
        {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, ""},
        {"1.0.0-alpha+001", 1, 0, 0, {"alpha"}, "001"},
        {"1.0.0+20130313144700", 1, 0, 0, {}, "20130313144700"},
        {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, "exp.sha.5114f85"},
        {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, "21AF26D3----117B344092BD"},
        {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, ""},
        {"18446744073709551615.10.200", 18446744073709551615ull, 10, 200, {}, ""},
    };
    for (const auto& c : cases) {
        auto v = SemVer::parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
        EXPECT_EQ(v->patch, c.patch) << c.text;
        EXPECT_EQ(v->pre, c.pre) << c.text;
        EXPECT_EQ(v->build, c.build) << c.text;
    }
}

TEST(SemVerParse, InvalidTexts) {
    // 18446744073709551616 is one more than 64 bits can hold and must be refused, not wrapped. A
    // numeric pre-release part may not have a leading zero, although a build such as "+001" may.
    // Surrounding white space is not trimmed.
    const std::string_view cases[] = {
        "",          "1",           "1.2",       "1.2.3.4",    "01.2.3",
        "1.02.3",    "1.2.03",      "v1.2.3",    " 1.2.3",     "1.2.3 ",
        "1.2.3-",    "1.2.3+",      "1.2.3-01",  "1.2.3-a..b", "1.2.3-a.",
        "1.2.3-a_b", "1.2.3+a..b",  "1.2.3+a+b", "1.2.-3",     "a.b.c",
        "1..3",      "-1.2.3",      "1.2.3-ä",   "+1.2.3",     "18446744073709551616.0.0",
        "1.2.3\n",   "1.2.3-beta!",
    };
    for (auto text : cases) {
        auto v = SemVer::parse(text);
        EXPECT_FALSE(v) << text;
        if (!v) {
            EXPECT_TRUE(v.error().starts_with("invalid version")) << v.error();
        }
    }
}

TEST(SemVerCompare, PrecedenceChain) {
    // Each version ranks strictly above every one before it.
    const std::string_view chain[] = {
        "0.2.1-beta", "0.2.1",        "0.2.2",         "0.10.0",     "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",       "2.0.0",         "2.1.0",
        "2.1.1",      "10.0.0",
    };
    std::vector<SemVer> versions;
    // value() throws on a text that does not parse, so a typo in the chain fails the test and
    // cannot shorten the list.
    for (auto text : chain) versions.push_back(SemVer::parse(text).value());
    for (std::size_t i = 0; i < versions.size(); ++i) {
        for (std::size_t j = 0; j < versions.size(); ++j) {
            // The position in the chain is the expected order. Comparing all pairs checks both
            // directions, transitivity, and that each version equals itself.
            const auto expected = i <=> j;
            EXPECT_EQ(versions[i] <=> versions[j], expected) << chain[i] << " vs " << chain[j];
        }
    }
}

TEST(SemVerCompare, BuildMetadataBreaksTiesAndLongNumbersCompareByValue) {
    // Builds are compared only between versions that are otherwise equal. Having none ranks below
    // having one, and numeric parts compare by value, so 9 comes before 010.
    EXPECT_LT(SemVer::parse("1.0.0+a").value(), SemVer::parse("1.0.0+b").value());
    EXPECT_LT(SemVer::parse("1.0.0-rc.1").value(), SemVer::parse("1.0.0-rc.1+a").value());
    EXPECT_LT(SemVer::parse("1.0.0+9").value(), SemVer::parse("1.0.0+010").value());
    EXPECT_LT(SemVer::parse("1.0.0-rc.1+zzz").value(), SemVer::parse("1.0.0").value());  // precedence first
    EXPECT_EQ(SemVer::parse("1.0.0+exp.1").value(), SemVer::parse("1.0.0+exp.1").value());
    // These have 20 and 21 digits, too many for 64 bits, yet must still be ordered by value. Plain
    // text order would put the one starting with 1 first.
    EXPECT_LT(SemVer::parse("1.0.0-99999999999999999999").value(),
              SemVer::parse("1.0.0-100000000000000000000").value());
    EXPECT_LT(SemVer::parse("1.0.0-9").value(), SemVer::parse("1.0.0-10").value());
    EXPECT_LT(SemVer::parse("1.0.0-10").value(), SemVer::parse("1.0.0-9a").value());  // numeric below text
    EXPECT_LT(SemVer::parse("1.0.0-B").value(), SemVer::parse("1.0.0-a").value());    // ASCII order
}

TEST(SemVerText, CanonicalFormRoundTrips) {
    // The build "+001" must keep its zeros, so it has to be stored as text.
    for (std::string_view text : {"0.2.1", "1.0.0-alpha.1", "1.0.0-beta+exp.sha.5114f85", "10.20.30+001"}) {
        EXPECT_EQ(SemVer::parse(text).value().to_string(), text);
    }
}

}  // namespace
}  // namespace tovik::core
