/*
 * Checks that keys and signatures in minisign's format are read and verified as the minisign tool
 * does it. The path is the same throughout: read_minisign_public_key and read_minisign_signature
 * parse the text, then verify_minisign checks the data and the trusted comment against the parsed
 * key. The key pairs in the fixtures make the signatures, and in the last two tests the tool also
 * judges each file, so the expected results are held against it and not only against this
 * program's reader.
 */
#include "updater/minisign.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "updater/update_fixtures.h"

namespace tovik::updater {
namespace {

using test::MinisignKeys;

// Replaces the third line (the trusted comment) of a signature file.
std::string with_trusted_comment(const std::string& sig_file, const std::string& comment) {
    std::vector<std::string> lines;
    std::stringstream in(sig_file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // at() throws if the text has fewer than three lines. The fourth line, which signs the trusted
    // comment, is left as it was and so no longer fits.
    lines.at(2) = "trusted comment: " + comment;
    std::string out;
    // Every line gets a line feed back, including the last, because getline removed them.
    for (const auto& line : lines) out += line + "\n";
    return out;
}

TEST(Minisign, VerifiesWhatTheToolSignsAndRefusesEveryChange) {
    static const MinisignKeys keys, other;
    const std::string data = "#!/bin/sh\necho installer\n";
    std::string tampered = data;
    // Flips the lowest bit of the fourth byte, turning 'b' (0x62) into 'c' (0x63). The length
    // stays the same, so only the content can give the change away.
    tampered[3] ^= 0x01;
    struct Case {
        const char* name;
        std::string key_file;
        std::string sig_file;
        std::string data;
        std::string error;  // empty: verifies
    };
    // Both signature forms are covered, prehashed and legacy, the latter chosen by the third
    // argument of sign. In the last row the data still matches its signature; only the comment was
    // edited from 0.3.0 to 0.3.1. The updater reads a version from that comment, so such an edit
    // must be caught as well.
    const Case cases[] = {
        {"prehashed", keys.public_key_file(), keys.sign(data, "timestamp:1\tfile:x"), data, ""},
        {"legacy", keys.public_key_file(), keys.sign(data, "legacy", true), data, ""},
        {"tampered byte", keys.public_key_file(), keys.sign(data, "t"), tampered,
         "the signature does not match the data"},
        {"tampered byte legacy", keys.public_key_file(), keys.sign(data, "t", true), tampered,
         "the signature does not match the data"},
        {"other key", other.public_key_file(), keys.sign(data, "t"), data, "the signature was made with another key"},
        {"trusted comment changed", keys.public_key_file(),
         with_trusted_comment(keys.sign(data, "version:0.3.0"), "version:0.3.1"), data,
         "the trusted comment's signature does not match"},
    };
    for (const auto& c : cases) {
        // Both reads must succeed in every row, even the tampered ones. A changed byte or comment
        // is still well formed, and finding it is the job of verify_minisign.
        auto key = read_minisign_public_key(c.key_file);
        ASSERT_TRUE(key) << c.name << ": " << key.error();
        auto sig = read_minisign_signature(c.sig_file);
        ASSERT_TRUE(sig) << c.name << ": " << sig.error();
        auto ok = verify_minisign(*key, *sig, c.data);
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << c.name << ": " << ok.error();
        } else {
            ASSERT_FALSE(ok) << c.name;
            EXPECT_TRUE(ok.error().starts_with(c.error)) << c.name << ": " << ok.error();
        }
    }
    // Makes sure the table really exercised two different forms and that the flag follows the form
    // in the file.
    EXPECT_TRUE(read_minisign_signature(keys.sign(data, "t"))->prehashed);
    EXPECT_FALSE(read_minisign_signature(keys.sign(data, "t", true))->prehashed);
}

TEST(Minisign, KeyIdAndTrustedCommentAreRead) {
    static const MinisignKeys keys;
    const std::string pub = keys.public_key_file();
    auto key = read_minisign_public_key(pub);
    ASSERT_TRUE(key);
    // The untrusted comment names the key id as minisign prints it: the 8 bytes little-endian, in
    // upper-case hex without leading zeros.
    std::string id(key->key_id.rbegin(), key->key_id.rend());
    std::string hex = core::hex_encode(id);
    // The cast to unsigned char is needed because toupper has undefined behaviour for negative
    // values.
    for (auto& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Drops leading zeros, so digits starting "0A1" become "A1". If nothing but zeros were found
    // the search would return npos, and the min keeps the last digit so that the text doesn't
    // become empty.
    hex.erase(0, std::min(hex.find_first_not_of('0'), hex.size() - 1));
    EXPECT_NE(pub.find(hex), std::string::npos) << pub;
    auto sig = read_minisign_signature(keys.sign("x", "timestamp:5\tversion:0.3.0"));
    ASSERT_TRUE(sig);
    // The prefix is gone but the tab is still there, since the fields inside the comment are
    // separated by it.
    EXPECT_EQ(sig->trusted_comment, "timestamp:5\tversion:0.3.0");
    EXPECT_EQ(sig->key_id, key->key_id);
}

TEST(Minisign, MalformedFilesAreRefused) {
    static const MinisignKeys keys;
    const std::string pub = keys.public_key_file();
    const std::string sig = keys.sign("x", "t");
    // Everything after the first line feed, so the key line keeps its own line end.
    const std::string key_line = pub.substr(pub.find('\n') + 1);
    // The last two rows are valid Base64 with wrong content. "Ed123" has the right mark but is
    // only 5 bytes long; 42 bytes of 'A' have the right length, 2 for the mark, 8 for the id and
    // 32 for the key, but not the mark "Ed".
    const std::string pub_cases[] = {"", "untrusted comment: only\n", "untrusted comment: x\nnot base64!\n",
                                     "untrusted comment: x\n" + core::base64_encode("Ed123") + "\n",
                                     "untrusted comment: x\n" + core::base64_encode(std::string(42, 'A')) + "\n"};
    for (const auto& text : pub_cases) {
        auto key = read_minisign_public_key(text);
        ASSERT_FALSE(key) << text;
        EXPECT_TRUE(key.error().starts_with("invalid minisign public key: ")) << key.error();
    }
    EXPECT_TRUE(read_minisign_public_key(key_line));  // the key line alone
    // The second text loses its fourth line: the search starts before the final line feed and so
    // finds the one that ends line three. The third has all four lines, but the first begins with
    // the wrong prefix.
    const std::string sig_cases[] = {"", sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1),
                                     "trusted comment: x\n" + sig.substr(sig.find('\n') + 1)};
    for (const auto& text : sig_cases) {
        auto parsed = read_minisign_signature(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(parsed.error().starts_with("invalid minisign signature: ")) << parsed.error();
    }
}

// The rows are the same key with different endings. What follows the key line doesn't matter, but
// the key must be on the second line.
TEST(Minisign, KeyFilesAreReadAsTheToolReadsThem) {
    static const MinisignKeys keys;
    const std::string data = "installer bytes\n";
    const std::string sig = keys.sign(data, "t");
    const std::string pub = keys.public_key_file();
    const std::string comment = pub.substr(0, pub.find('\n'));
    std::string key_line = pub.substr(pub.find('\n') + 1);
    while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r')) key_line.pop_back();
    struct Case {
        const char* name;
        std::string file;
        bool accepted;
    };
    const Case cases[] = {
        {"as written", comment + "\n" + key_line + "\n", true},
        {"a trailing blank line", comment + "\n" + key_line + "\n\n", true},
        {"two trailing blank lines", comment + "\n" + key_line + "\n\n\n", true},
        {"no line feed at the end", comment + "\n" + key_line, true},
        {"CR LF line ends", comment + "\r\n" + key_line + "\r\n\r\n", true},
        {"a line after the key", comment + "\n" + key_line + "\nmore\n", true},
        {"no key line", comment + "\n", false},
        {"an empty line before the key", comment + "\n\n" + key_line + "\n", false},
    };
    for (const auto& c : cases) {
        // The tool is asked first. If this line fails, the table's expectation is wrong, not the
        // reader.
        EXPECT_EQ(keys.tool_accepts_key(c.file, data, sig), c.accepted) << "minisign -V, " << c.name;
        EXPECT_EQ(read_minisign_public_key(c.file).has_value(), c.accepted) << c.name;
    }
    // The key line alone, as a setting, may end with empty lines too.
    EXPECT_TRUE(read_minisign_public_key(key_line + "\n\n"));
    // Without a comment line the rule is stricter: empty lines may follow the key, but other text
    // may not, although a file with a comment line accepts it.
    EXPECT_FALSE(read_minisign_public_key(key_line + "\nmore\n"));
}

TEST(Minisign, SignatureFilesAreReadAsTheToolReadsThem) {
    static const MinisignKeys keys;
    const std::string data = "installer bytes\n";
    const std::string sig = keys.sign(data, "timestamp:1\tfile:setup");
    std::vector<std::string> l;
    std::stringstream in(sig);
    for (std::string line; std::getline(in, line);) l.push_back(line);
    // The rows below index l[0] to l[3], so the count has to be certain first.
    ASSERT_EQ(l.size(), 4u);
    // Built by length, because a NUL byte in a string literal would end the text when it is
    // appended.
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string file;
        bool accepted;
    };
    // Reading stops after the fourth line, so a second signature or junk behind it changes
    // nothing, and within that line a carriage return or NUL byte ends the text. Earlier lines are
    // strict. One space after the trusted comment is refused because the comment's own signature
    // covers its exact bytes.
    const Case cases[] = {
        {"as written", sig, true},
        {"lines after the fourth", sig + "junk line\nmore\n", true},
        {"empty lines after the fourth", sig + "\n\n", true},
        {"a second signature after it", sig + sig, true},
        {"no line feed at the end", sig.substr(0, sig.size() - 1), true},
        {"CR LF line ends", l[0] + "\r\n" + l[1] + "\r\n" + l[2] + "\r\n" + l[3] + "\r\n", true},
        {"text after a carriage return", l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3] + "\rjunk\n", true},
        {"text after a NUL byte", l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3] + nul + "junk\n", true},
        {"three lines", l[0] + "\n" + l[1] + "\n" + l[2] + "\n", false},
        {"an empty fourth line", l[0] + "\n" + l[1] + "\n" + l[2] + "\n\n" + l[3] + "\n", false},
        {"a blank after the signature line", l[0] + "\n" + l[1] + " \n" + l[2] + "\n" + l[3] + "\n", false},
        {"a blank after the trusted comment", l[0] + "\n" + l[1] + "\n" + l[2] + " \n" + l[3] + "\n", false},
    };
    const auto key = read_minisign_public_key(keys.public_key_file());
    ASSERT_TRUE(key);
    for (const auto& c : cases) {
        EXPECT_EQ(keys.tool_accepts(data, c.file), c.accepted) << "minisign -V, " << c.name;
        const auto parsed = read_minisign_signature(c.file);
        // The tool reads and verifies in one run, so acceptance here means both steps succeeded.
        // The && also keeps a failed parse from being dereferenced.
        const bool ours = parsed && verify_minisign(*key, *parsed, data);
        // error() may be asked for only when parsing failed; "read" in the message means that
        // verifying was what failed.
        EXPECT_EQ(ours, c.accepted) << c.name << ": " << (parsed ? "read" : parsed.error());
    }
}

}  // namespace
}  // namespace tovik::updater
