/*
 * Runs the text helpers against tables of inputs and expected results, from UTF-8 decoding through
 * case mapping, trimming and regular expressions to line splitting and environment values. A
 * typical test loops over its rows and streams the input into the failure message, so a failing
 * row names itself. Multi-byte text is mostly spelled as escaped bytes: regex offsets and decoded
 * lengths count bytes, while char_count and first_chars count characters. Regex tests get their
 * patterns from must(), except where a compile error or a match limit is under test. The tests
 * share no variables, though the environment test changes a process-wide setting and removes it
 * again.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tovik::core {
namespace {

TEST(TextUtf8, Validity) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The NUL row passes its length, 3, because a std::string built from a bare literal would stop
    // at the NUL and test only "a".
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caf\xC3\xA9", true},                  // é
        {"\xE2\x82\xAC", true},                 // €
        {"\xF0\x9F\x98\x80", true},             // 😀
        {"\xF4\x8F\xBF\xBF", true},             // U+10FFFF
        {"\xEF\xBF\xBD", true},                 // U+FFFD itself
        {"\x80", false},                        // lone continuation byte
        {"\xC3", false},                        // cut short
        {"abc\xE2\x82", false},                 // cut short at the end
        {"\xC0\xAF", false},                    // overlong '/'
        {"\xE0\x80\xAF", false},                // overlong
        {"\xED\xA0\x80", false},                // surrogate U+D800
        {"\xF4\x90\x80\x80", false},            // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},        // five-byte form
        {"\xFF", false},
        {std::string("a\0b", 3), true},         // NUL is a character
    };
    for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.bytes;
}

// A malformed sequence decodes to U+FFFD with length 1, however many bytes it seemed to span:
// "\xE2\x82" gives 1, not 2. A caller that advances by the length therefore moves on and retries
// at the very next byte. The "\xC3\xA9x" row has a trailing byte to show that decoding stops after
// one character.
TEST(TextUtf8, DecodeAndAppend) {
    struct Case {
        std::string bytes;
        char32_t cp;
        std::size_t length;
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA9x", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\x80", 0xFFFD, 1},
        {"\xE2\x82", 0xFFFD, 1},
        {"\xED\xA0\x80", 0xFFFD, 1},
    };
    for (const auto& c : cases) {
        auto d = decode_utf8(c.bytes, 0);
        EXPECT_EQ(d.cp, c.cp) << c.bytes;
        EXPECT_EQ(d.length, c.length) << c.bytes;
        // Rows that decode to U+FFFD can't round-trip: appending it writes the three bytes EF BF
        // BD, not the malformed input.
        if (c.cp != 0xFFFD) {
            std::string out;
            append_utf8(out, c.cp);
            // Only the first character was decoded, so the input is cut to its length: "\xC3\xA9x"
            // is compared as its first 2 bytes.
            EXPECT_EQ(out, c.bytes.substr(0, c.length));
        }
    }
    // A surrogate and a value above U+10FFFF have no UTF-8 form. Each is appended as U+FFFD, so
    // the output stays valid and still shows one character per call.
    std::string out;
    append_utf8(out, 0xD800);
    append_utf8(out, 0x110000);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Both functions have to agree on what one character is, so that asking for the first n never cuts
// a sequence in half. For two four-byte emoji the count is 2 and the first 1 is four bytes long.
// Asking for more than there is returns the whole text.
TEST(TextUtf8, CountAndFirstChars) {
    struct Case {
        std::string bytes;
        std::size_t count;
        std::size_t n;
        std::string first;
    };
    // The last row splits its literal because a hex escape takes every hex digit after it: "\x80b"
    // would be read as one escape, swallowing the b.
    const Case cases[] = {
        {"", 0, 3, ""},
        {"hello", 5, 3, "hel"},
        {"hello", 5, 10, "hello"},
        {"hello", 5, 0, ""},
        {"h\xC3\xA9llo", 5, 2, "h\xC3\xA9"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81", 2, 1, "\xF0\x9F\x98\x80"},
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 3, 2, "\xE2\x82\xAC\xE2\x82\xAC"},
        {"a\x80" "b", 3, 2, "a\x80"},  // an invalid byte counts as one character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(char_count(c.bytes), c.count) << c.bytes;
        EXPECT_EQ(first_chars(c.bytes, c.n), c.first) << c.bytes;
    }
}

// The offset is where each character starts in bytes, not its index: "a" takes byte 0, é takes
// bytes 1 and 2, so the euro sign is the third character but sits at 3.
TEST(TextUtf8, ForEachCharGivesOffsets) {
    std::vector<std::pair<char32_t, std::size_t>> seen;
    for_each_char("a\xC3\xA9\xE2\x82\xAC", [&](char32_t cp, std::size_t at) { seen.emplace_back(cp, at); });
    const std::vector<std::pair<char32_t, std::size_t>> want = {{U'a', 0}, {0xE9, 1}, {0x20AC, 3}};
    EXPECT_EQ(seen, want);
}

// Full mapping can change the number of characters, so offsets taken before a case change don't
// hold after it. One ß becomes "SS" and one ligature becomes "FI", and lowering "STRASSE" would
// not bring the ß back.
TEST(TextCase, FullMapping) {
    struct Case {
        std::string in, lower, upper;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Hello World", "hello world", "HELLO WORLD"},
        {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},                        // ß → SS
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},            // Été
        {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1",
         "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91"},                                // ΣΟΦΙΑ → σοφια
        {"I", "i", "I"},                                                           // root locale, not Turkish
        {"\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},                                     // ﬁ ligature
        {"123 !?", "123 !?", "123 !?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
    }
    EXPECT_EQ(to_lower("A\xFF" "B"), "a\xEF\xBF\xBD" "b");  // invalid bytes become U+FFFD
}

TEST(TextProperties, AlphabeticAndWhiteSpace) {
    struct Case {
        char32_t cp;
        bool alphabetic, white;
    };
    const Case cases[] = {
        {U'a', true, false},   {U'Z', true, false},    {0xE9, true, false},    {0x4E2D, true, false},  // 中
        {U'5', false, false},  {U'_', false, false},   {U'!', false, false},   {U' ', false, true},
        {U'\t', false, true},  {U'\n', false, true},   {0xA0, false, true},    {0x2003, false, true},
        {0x3000, false, true}, {0x200B, false, false},  // zero-width space is not White_Space
        {0x1F600, false, false},
    };
    for (const auto& c : cases) {
        // The cast makes the message print the code point as a hex number; since C++20 a narrow
        // stream refuses a char32_t.
        EXPECT_EQ(is_alphabetic(c.cp), c.alphabetic) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(is_white_space(c.cp), c.white) << std::hex << static_cast<unsigned>(c.cp);
    }
}

// The properties overlap rather than divide characters into classes. U+2167 is numeric and
// uppercase at once, while U+4E2D is alphanumeric with no case at all. In these rows whatever is
// numeric is also alphanumeric, and the underscore is neither, although a regex "\w" would accept
// it.
TEST(TextProperties, NumericAndCase) {
    struct Case {
        char32_t cp;
        bool numeric, alphanumeric, lower, upper;
    };
    const Case cases[] = {
        {U'7', true, true, false, false},     {0x0663, true, true, false, false},  // Arabic-Indic three
        {0x00BD, true, true, false, false},   {0x2167, true, true, false, true},   // ½, Roman numeral eight
        {U'a', false, true, true, false},     {U'Q', false, true, false, true},    {0xDF, false, true, true, false},
        {0x4E2D, false, true, false, false},  {U'_', false, false, false, false},  {U'-', false, false, false, false},
        {U'\'', false, false, false, false},
    };
    for (const auto& c : cases) {
        const auto hex = static_cast<unsigned>(c.cp);
        EXPECT_EQ(is_numeric(c.cp), c.numeric) << std::hex << hex;
        EXPECT_EQ(is_alphanumeric(c.cp), c.alphanumeric) << std::hex << hex;
        EXPECT_EQ(is_lowercase(c.cp), c.lower) << std::hex << hex;
        EXPECT_EQ(is_uppercase(c.cp), c.upper) << std::hex << hex;
    }
}

// The round trip is exact only for valid input. The byte FF turns into U+FFFD on the way in, so
// converting back would give three other bytes.
TEST(TextUtf8, CharsRoundTrip) {
    EXPECT_EQ(to_chars("a\xC3\xA9\xF0\x9F\x98\x80"), std::u32string(U"a\u00E9\U0001F600"));
    EXPECT_EQ(to_chars("a\xFF" "b"), std::u32string(U"a\uFFFDb"));
    EXPECT_EQ(from_chars(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(from_chars(U""), "");
}

// Only the two ends are trimmed; the blank inside "abc def" stays. Malformed bytes pass through as
// they are, unlike in to_lower, which replaces them.
TEST(TextTrim, UnicodeWhiteSpace) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"abc", "abc"},
        {"  abc  ", "abc"},
        {"\t\r\nabc def\n", "abc def"},
        {"\xC2\xA0" "abc" "\xE3\x80\x80", "abc"},           // no-break space, ideographic space
        {"\xE2\x80\x83\xC3\xA9\xE2\x80\x83", "\xC3\xA9"},    // em spaces around é
        {"\xE2\x80\x8B" "abc", "\xE2\x80\x8B" "abc"},        // zero-width space stays
        {" \x80 ", "\x80"},                                // an invalid byte is not white space
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

// These two trims are narrower than trim(). Both strip blanks and tabs at either end, and
// trim_line_blanks also strips carriage returns at the end, in whatever order they are mixed:
// "value \r\t\r" comes down to "value". The other one stops at the last "\r" and changes nothing
// in that row.
TEST(TextTrim, BlanksTabsAndLineEnds) {
    struct Case {
        std::string in, blanks_tabs, line;
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t ", "", ""},
        {" \tkey = value\t ", "key = value", "key = value"},
        {"value\r", "value\r", "value"},
        {"value \r\t\r", "value \r\t\r", "value"},
        {"\rvalue", "\rvalue", "\rvalue"},             // a carriage return counts only at the end
        {"\nvalue\n", "\nvalue\n", "\nvalue\n"},      // line feeds stay
        {"\xC2\xA0value", "\xC2\xA0value", "\xC2\xA0value"},  // only ASCII blanks and tabs
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_blanks_tabs(c.in), c.blanks_tabs) << c.in;
        EXPECT_EQ(trim_line_blanks(c.in), c.line) << c.in;
    }
}

// Compiles a pattern the test expects to be good and hands over the Regex. It uses EXPECT because
// ASSERT macros return without a value and so only fit void functions. Pass only patterns that
// compile, as the result is unwrapped whatever the expectation says; bad ones go straight to
// Regex::compile.
Regex must(std::string_view pattern, bool caseless = false) {
    auto re = Regex::compile(pattern, caseless);
    EXPECT_TRUE(re.has_value()) << pattern << ": " << (re ? "" : re.error());
    return std::move(*re);
}

TEST(TextRegex, CompileErrors) {
    const char* bad[] = {"(", "[a-", "a{2,1}", "(?<", "\\"};
    for (const char* pattern : bad) {
        auto re = Regex::compile(pattern);
        // This has to be an ASSERT: the next line reads error(), which exists only when compiling
        // failed.
        ASSERT_FALSE(re.has_value()) << pattern;
        EXPECT_TRUE(re.error().starts_with("bad pattern at offset ")) << re.error();
    }
    // Only capturing groups count, whether or not they are optional: "(a)" and "(b)?" make 2, and
    // "(?:c)" adds none.
    EXPECT_EQ(must("(a)(b)?(?:c)").group_count(), 2u);
}

TEST(TextRegex, Matches) {
    struct Case {
        const char* pattern;
        bool caseless;
        std::string subject;
        bool match;
    };
    // A match may lie anywhere in the subject, which is why "abc" is found in "xxabcxx"; rows that
    // mean the whole text anchor it with "^" and "$". In Perl-style patterns a plain "$" also
    // matches before a final newline, so the "the end\n" row pins the stricter behaviour.
    const Case cases[] = {
        {"abc", false, "xxabcxx", true},
        {"abc", false, "ABC", false},
        {"abc", true, "xABCx", true},
        {"(?i)abc", false, "ABC", true},
        {"\\bcaf\xC3\xA9\\b", false, "un caf\xC3\xA9 noir", true},      // Unicode word boundary
        {"\\bcaf\\b", false, "caf\xC3\xA9", false},                       // é is a word character
        {"^\\w+$", false, "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},  // привет
        {"^\\p{L}+$", false, "\xE4\xB8\xAD\xE6\x96\x87", true},           // 中文
        {"a\\sb", false, "a\xC2\xA0" "b", true},                          // \s is Unicode white space
        {"^\\d+$", false, "\xD9\xA3\xD9\xA4", true},                      // Arabic-Indic digits
        {"stra\xC3\x9F" "e", true, "STRA\xE1\xBA\x9E" "E", true},         // caseless ß ~ ẞ
        {"\xC3\xA9t\xC3\xA9", true, "\xC3\x89T\xC3\x89", true},
        {"end$", false, "the end", true},
        {"end$", false, "the end\n", false},                              // "$" only at the very end
        {"^b", false, "a\nb", false},                                     // no multi-line by default
        {"(?m)^b", false, "a\nb", true},
        {"a.c", false, "a\xE2\x82\xAC" "c", true},                        // "." is one character
        {"abc", false, "ab\xFF" "abc", false},                            // invalid UTF-8 never matches
        {"", false, "", true},
    };
    for (const auto& c : cases) {
        auto re = must(c.pattern, c.caseless);
        EXPECT_EQ(re.matches(c.subject), c.match) << c.pattern << " on " << c.subject;
    }
}

// "mail: " is 6 bytes, so the match starts at 6, "bob" ends at 9, and "example" runs from 10 to
// 17. ".org" doesn't fit the optional "(\.com)", so the match ends there too. The size is 4
// because group 0 is the whole match and an unset group keeps its slot, so group numbers never
// shift.
TEST(TextRegex, FindGivesGroupOffsets) {
    auto re = must("(\\w+)@(\\w+)(\\.com)?");
    auto m = re.find("mail: bob@example.org now");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->groups.size(), 4u);
    EXPECT_EQ(m->begin(), 6u);
    EXPECT_EQ(m->end(), 17u);
    EXPECT_EQ(m->groups[1].in("mail: bob@example.org now"), "bob");
    EXPECT_EQ(m->groups[2].begin, 10u);
    EXPECT_EQ(m->groups[2].end, 17u);
    EXPECT_TRUE(m->groups[2].set);
    EXPECT_FALSE(m->groups[3].set);  // took no part
    EXPECT_EQ(m->groups[3].in("mail: bob@example.org now"), "");

    EXPECT_FALSE(re.find("nothing here"));
}

// The start is a byte offset, and results are still counted from the beginning of the subject, not
// from the start. The two é sit at 0 and 3 in 5 bytes, so searching from 2 reports 3. Starts
// inside a character or past the end find nothing instead of failing.
TEST(TextRegex, FindFromStart) {
    auto re = must("\xC3\xA9");
    const std::string subject = "\xC3\xA9-\xC3\xA9";
    struct Case {
        std::size_t start;
        bool found;
        std::size_t begin;
    };
    const Case cases[] = {
        {0, true, 0}, {2, true, 3}, {3, true, 3}, {5, false, 0},
        {1, false, 0},   // inside a character
        {99, false, 0},  // past the end
    };
    for (const auto& c : cases) {
        auto m = re.find(subject, c.start);
        // The begin value in rows that find nothing is only a filler, so it is compared just when
        // there is a match.
        ASSERT_EQ(m.has_value(), c.found) << c.start;
        if (m) {
            EXPECT_EQ(m->begin(), c.begin) << c.start;
        }
    }
    EXPECT_TRUE(must("$").find("ab", 2));  // an empty match at the very end
}

TEST(TextRegex, FindAll) {
    struct Case {
        const char* pattern;
        std::string subject;
        std::vector<std::string> found;
    };
    // After an empty match the search has to step forward or it would never end. "a*" on "baac"
    // gives an empty match before b, "aa" at 1, then empty ones before c and at the end. "x*" on
    // "aé" matches at 0, 1 and 3, never at 2, which is inside é.
    const Case cases[] = {
        {"\\d+", "a1 b22 c333", {"1", "22", "333"}},
        {"\\w+", "caf\xC3\xA9 na\xC3\xAFve", {"caf\xC3\xA9", "na\xC3\xAFve"}},
        {"x*", "a\xC3\xA9", {"", "", ""}},  // empty matches step over whole characters
        {"a*", "baac", {"", "aa", "", ""}},
        {"z", "abc", {}},
        {"a", "a\xFF" "a", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        for (const auto& m : must(c.pattern).find_all(c.subject)) found.emplace_back(m.groups[0].in(c.subject));
        EXPECT_EQ(found, c.found) << c.pattern << " on " << c.subject;
    }
}

TEST(TextRegex, Replace) {
    struct Case {
        const char* pattern;
        bool caseless;
        std::string subject, replacement, all, first;
    };
    // Matches don't overlap and the text between them is kept: "ab cd ef gh" is swapped as two
    // pairs around the middle blank. A group number takes digits only, so "$1x" is group 1
    // followed by an x. "x*" on "ab" matches empty at 0, 1 and 2, hence "-a-b-", and replacing
    // only the first gives "-ab".
    const Case cases[] = {
        {" +([.,?!:;])", false, "hi , there !", "$1", "hi, there!", "hi, there !"},
        {"(\\w+) (\\w+)", false, "ab cd ef gh", "$2 $1", "cd ab gh ef", "cd ab ef gh"},
        {"(\\w+)", false, "ab", "${1}x", "abx", "abx"},
        {"(\\w+)", false, "ab", "$1x", "abx", "abx"},
        {"a", false, "banana", "$$", "b$n$n$", "b$nana"},
        {"a", false, "banana", "$x", "b$xn$xn$x", "b$xnana"},     // a lone "$" stands for itself
        {"a", false, "banana", "[$9]", "b[]n[]n[]", "b[]nana"},   // no such group: nothing
        {"a(x)?", false, "ab", "<$1>", "<>b", "<>b"},             // unset group: nothing
        {"a", false, "banana", "${", "b${n${n${", "b${nana"},
        {"\\bum\\b", true, "Um, I um think", "", ", I  think", ", I um think"},
        {"x*", false, "ab", "-", "-a-b-", "-ab"},
        {"z", false, "abc", "Z", "abc", "abc"},
        {"a", false, "a\xFF" "a", "b", "a\xFF" "a", "a\xFF" "a"},  // invalid UTF-8 unchanged
        {"\xC3\xA9", false, "\xC3\xA9t\xC3\xA9", "e", "ete", "et\xC3\xA9"},
    };
    for (const auto& c : cases) {
        auto re = must(c.pattern, c.caseless);
        EXPECT_EQ(re.replace_all(c.subject, c.replacement), c.all) << c.pattern << " on " << c.subject;
        EXPECT_EQ(re.replace_first(c.subject, c.replacement), c.first) << c.pattern << " on " << c.subject;
    }
}

TEST(TextRegex, CopiesShareCodeAndThreadsShareOneRegex) {
    auto re = must("(\\w+)\\s+(\\d+)");
    Regex copy = re;
    Regex moved = std::move(copy);
    EXPECT_TRUE(moved.matches("item 42"));

    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed. The elements must stay separate objects: vector<bool> packs bits and would make
    // neighbours race.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            const std::string subject = "thread" + std::to_string(t) + " " + std::to_string(t * 7);
            for (int i = 0; i < 500; ++i) {
                auto m = re.find(subject);
                // Each thread looks for its own number, for example "21" in "thread3 21", so match
                // data mixed up between threads would show as a count below 500.
                if (m && m->groups[2].in(subject) == std::to_string(t * 7)) ++ok[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 500);
}


TEST(TextRegex, MatchLimitStopsACheckedReplacement) {
    // Nested quantifiers backtrack exponentially on a subject that nearly matches.
    const std::string subject = std::string(30, 'a') + "!";
    // Thirty a's can be split into runs in 2^29 ways, and the "!" makes each of them fail, so
    // without a limit the search would go on practically forever. The limit of 10,000 ends it
    // early, and the caller gets an error instead of partly replaced text.
    const auto bounded = Regex::compile("(a+)+$", false, 10'000);
    ASSERT_TRUE(bounded.has_value());
    const auto stopped = bounded->replace_all_within_limit(subject, "x");
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), "the pattern gave up before the end of the text");
    // Within the limit the checked replacement is replace_all.
    const auto tags = Regex::compile("<[^>]+>", false, 10'000);
    // Each tag becomes one blank, so the closing tag's blank joins the one already before "text"
    // and two stand there.
    EXPECT_EQ(tags->replace_all_within_limit("<b>bold</b> text", " "), std::string(" bold  text"));
    EXPECT_EQ(tags->replace_all_within_limit("no tags", " "), std::string("no tags"));
}

// A newline ends a line rather than separating two, so "a\n" is one line and empty text has none,
// while blank lines at the start are kept. A carriage return is dropped only at the end of a line,
// also when the last line has no newline; the one inside "x\ry" stays.
TEST(TextLines, SplitsOnNewlinesAndDropsCarriageReturns) {
    using Lines = std::vector<std::string_view>;
    const std::pair<std::string_view, Lines> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"\n\nc\r", {"", "", "c"}},
        {"x\ry\n", {"x\ry"}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(text_lines(text), lines) << text;
}

}  // namespace
}  // namespace tovik::core

// The scan resumes after the inserted text. If it looked at its own output, replacing "a" with
// "aa" would never finish; instead "aaa" doubles to six.
TEST(TextReplace, EveryPlaceLeftToRightNeverTheReplacement) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* want;
    } cases[] = {
        {"a \u2014 b \u2014 c", " \u2014 ", ", ", "a, b, c"},
        {"{{v}}{{v}}", "{{v}}", "1.0", "1.01.0"},
        {"aaa", "a", "aa", "aaaaaa"},  // what was put in is not replaced again
        {"abc", "x", "y", "abc"},
        {"", "a", "b", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tovik::core::replace_all(c.text, c.from, c.to), c.want) << c.text;
}

TEST(TextEnvironment, ASetUtf8ValueElseTheFallback) {
    ::setenv("TOVIK_TEXT_TEST_VALUE", "from the environment", 1);
    EXPECT_EQ(tovik::core::env_text_or("TOVIK_TEXT_TEST_VALUE", "built in"), "from the environment");
    ::setenv("TOVIK_TEXT_TEST_VALUE", "bad \xff byte", 1);
    // A value that isn't valid UTF-8 is treated like an unset one: the whole fallback is returned,
    // not the value with its bad byte replaced.
    EXPECT_EQ(tovik::core::env_text_or("TOVIK_TEXT_TEST_VALUE", "built in"), "built in");
    ::unsetenv("TOVIK_TEXT_TEST_VALUE");
    EXPECT_EQ(tovik::core::env_text_or("TOVIK_TEXT_TEST_VALUE", "built in"), "built in");
}
