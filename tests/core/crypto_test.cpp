/*
 * Tests the hash, encoding, random and UUID helpers against known values and against one another.
 * One SHA-256 result must come out the same from a single call, from uneven pieces and from a
 * file. The base64 decoder is strict, so its tests cover the text it must refuse as well as the
 * round trip. That round trip takes its input from random_bytes and so differs from run to run.
 */
#include "core/crypto.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "support/test_support.h"

#include <cerrno>
#include <set>
#include <string>

namespace tovik::core {
namespace {

TEST(CryptoSha256, KnownVectors) {
    struct Case {
        std::string input;
        const char* hex;
    };
    // The third message has 56 bytes: with the padding byte and the 8-byte length that makes 65,
    // one more than a 64-byte block, so the padding spills into a second block.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(c.input), c.hex) << c.input.substr(0, 60);
        EXPECT_EQ(hex_encode(sha256_digest(c.input)), c.hex);

        // The same digest fed in uneven pieces.
        Sha256 h;
        // The pieces grow as 1, 4, 13, 40, 121, ending at 1, 5, 18, 58 and 179, so they fill a
        // block partly and then cross its edge. substr cuts the last piece to what is left, and
        // empty input skips the loop.
        std::size_t at = 0, piece = 1;
        while (at < c.input.size()) {
            h.update(std::string_view(c.input).substr(at, piece));
            at += piece;
            piece = piece * 3 + 1;
        }
        EXPECT_EQ(h.finish_hex(), c.hex);
        // After finishing, the object starts over.
        h.update(c.input);
        EXPECT_EQ(h.finish_hex(), c.hex);
    }
}

TEST(CryptoSha256, WholeFiles) {
    test::TempDir dir;
    // Empty, one byte short of a read piece, and more than one piece.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1'048'575}, std::size_t{2'500'001}}) {
        std::string bytes(size, '\0');
        // As 7 is odd, the low byte runs through all 256 values, zero included, so reading that
        // stopped at a zero byte would change the hash.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
        const auto path = dir.path() / ("f" + std::to_string(size));
        ASSERT_TRUE(write_file(path, bytes).has_value());
        EXPECT_EQ(sha256_file_hex(path).value_or("error"), sha256_hex(bytes)) << size;
    }
    EXPECT_EQ(sha256_file_hex(dir.path() / "missing").error(), ENOENT);
    // On Linux a directory can be opened for reading and fails only at the read, so errors from
    // that later step must be passed on too.
    EXPECT_EQ(sha256_file_hex(dir.path()).error(), EISDIR);
}

TEST(CryptoHex, LowerCase) {
    // The length is given because the leading zero byte would otherwise end the string at once.
    EXPECT_EQ(hex_encode(std::string("\x00\x0f\xab\xff", 4)), "000fabff");
    EXPECT_EQ(hex_encode(""), "");
}

TEST(CryptoBase64, Rfc4648Vectors) {
    struct Case {
        std::string bytes;
        const char* standard;
        const char* url;
    };
    // The bytes fb ff bf split into the 6-bit values 62, 63, 62, 63, the two places where the
    // alphabets differ: + and / against - and _. The URL form also leaves out the padding.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
        {std::string("\x00\x01\x02", 3), "AAEC", "AAEC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.standard);
        EXPECT_EQ(base64url_encode(c.bytes), c.url);
        auto back = base64_decode(c.standard);
        ASSERT_TRUE(back.has_value()) << c.standard;
        EXPECT_EQ(*back, c.bytes);
    }
}

TEST(CryptoBase64, RoundTripsEveryLength) {
    // Lengths 0 to 69 meet each remainder of a division by 3, and so each amount of padding.
    for (std::size_t n = 0; n < 70; ++n) {
        const std::string bytes = random_bytes(n);
        auto back = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(back.has_value()) << n;
        EXPECT_EQ(*back, bytes);
    }
}

TEST(CryptoBase64, RejectsBadText) {
    // In "Zg==" the g is 100000 and its last four bits are unused. The h in "Zh==" is 100001;
    // accepting it would let two texts stand for the same byte. A lone "Z" carries 6 bits, too few
    // for a byte.
    const char* bad[] = {
        "Zg",          // padding missing
        "Zg=",         // padding cut short
        "Zg===",       // too much padding
        "Zh==",        // non-zero trailing bits
        "Zm9v!A==",    // character outside the alphabet
        "Zm9v YmFy",   // blank
        "Zm9v\nYmFy",  // line break
        "-_-_",        // URL-safe alphabet
        "Zm=9",        // padding in the middle
        "=Zm9",       "Zm9vYmFy=", "Z",
    };
    for (const char* text : bad) {
        auto r = base64_decode(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error(), "invalid base64");
    }
}

TEST(CryptoRandom, BytesDiffer) {
    EXPECT_EQ(random_bytes(0).size(), 0u);
    EXPECT_EQ(random_bytes(32).size(), 32u);
    EXPECT_NE(random_bytes(32), random_bytes(32));
}

TEST(CryptoUuid, FormatVersionVariantAndUniqueness) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = uuid_v4();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t j = 0; j < id.size(); ++j) {
            // The groups have 8, 4, 4, 4 and 12 digits, which puts the dashes at these four
            // places.
            if (j == 8 || j == 13 || j == 18 || j == 23) {
                ASSERT_EQ(id[j], '-') << id;
            } else {
                ASSERT_TRUE((id[j] >= '0' && id[j] <= '9') || (id[j] >= 'a' && id[j] <= 'f')) << id;
            }
        }
        EXPECT_EQ(id[14], '4') << id;
        // The variant sets the top two bits of this digit to 10, so it runs from 1000 to 1011: 8,
        // 9, a or b.
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    // A set drops repeats, so the full count means that no id came twice.
    EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
}  // namespace tovik::core
