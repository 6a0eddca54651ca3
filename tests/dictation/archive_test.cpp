// unpack_named_files: the wanted regular files only, flattened; hostile and broken archives.
#include "dictation/archive.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "dictation/tar_builder.h"
#include "support/test_support.h"

namespace tovik::dictation {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

// The wanted names for most tests here. They are compared with the last part of an entry's path,
// case included.
const std::vector<std::string> kNames = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};

// Every path below root, folders included, relative to root. A symbolic link gets a trailing "@",
// so it can't pass for a regular file of the same name in a comparison.
std::set<std::string> listing(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        out.insert(fs::relative(entry.path(), root).string() + (entry.is_symlink() ? "@" : ""));
    }
    return out;
}

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// proves that the file is there.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UnpackNamedFiles, KeepsOnlyTheWantedRegularFiles) {
    // A tar header's name field holds 100 bytes, so a path in this folder needs a GNU long-name
    // entry or a pax record. Those cases give the real entry the name "cut", which must be
    // overridden.
    const std::string long_dir(120, 'd');
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        std::set<std::string> files;  // under the folder afterwards
        std::string tokens;           // contents of tokens.txt when it is there
    };
    // Entries give path, data, type and link target. Type '5' is a folder, '2' a symbolic link,
    // '1' a hard link, 'L' a GNU long name and 'x' a pax header; without a type the entry is a
    // regular file. Order matters: a link that is skipped or can't be copied is made good by a
    // later regular file of the same name.
    const Case cases[] = {
        {"flattened with extras",
         {{"m/", "", '5'}, {"m/encoder.int8.onnx", "E"}, {"m/decoder.int8.onnx", "D"}, {"m/joiner.int8.onnx", "J"},
          {"m/tokens.txt", "T"}, {"m/test_wavs/0.wav", "W"}, {"m/README.md", "R"}},
         {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"},
         "T"},
        {"bare names", {{"tokens.txt", std::string(1000, 't')}}, {"tokens.txt"}, std::string(1000, 't')},
        {"symbolic links are skipped", {{"m/tokens.txt", "", '2', "/etc/passwd"}}, {}, ""},
        {"a hard link to an unpacked file is a copy",
         {{"m/tokens.txt", "T"}, {"m/joiner.int8.onnx", "", '1', "m/tokens.txt"}, {"n/tokens.txt", "", '1', "m/tokens.txt"}},
         {"tokens.txt", "joiner.int8.onnx"},
         "T"},
        {"a hard link followed by a regular file of its name",
         {{"m/joiner.int8.onnx", "", '1', "m/README.md"}, {"m/joiner.int8.onnx", "J"}},
         {"joiner.int8.onnx"},
         ""},
        {"a hard link to an unwanted file that is not wanted itself", {{"m/README.md", "R"}, {"m/x", "", '1', "m/README.md"}}, {}, ""},
        {"a regular file after a link of the same name",
         {{"m/tokens.txt", "", '2', "/etc/passwd"}, {"m/tokens.txt", "T2"}},
         {"tokens.txt"},
         "T2"},
        {"paths that climb out land inside, flattened",
         {{"../../tokens.txt", "up"}, {"/abs/decoder.int8.onnx", "D"}, {"../../evil.sh", "x"}},
         {"tokens.txt", "decoder.int8.onnx"},
         "up"},
        {"a folder named like a model file", {{"m/encoder.int8.onnx/", "", '5'}}, {}, ""},
        {"names must match exactly", {{"m/Tokens.txt", "x"}, {"m/tokens.txt.bak", "x"}, {"m/tokens.txt/", "", '5'}}, {}, ""},
        {"GNU long name", {{"././@LongLink", long_dir + "/tokens.txt" + std::string(1, '\0'), 'L'}, {"cut", "L"}},
         {"tokens.txt"},
         "L"},
        {"pax path and size",
         {{"PaxHeaders/x", test::pax_record("path", long_dir + "/tokens.txt"), 'x'}, {"cut", "P"}},
         {"tokens.txt"},
         "P"},
        {"no end marker", {{"tokens.txt", "T"}}, {"tokens.txt"}, "T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // The work folder lies deep enough that "../../tokens.txt", if it were followed, would
        // land in "a", still inside the temporary folder, where the count at the end of the loop
        // would show it.
        const fs::path work = dir.path() / "a" / "b" / "work";
        fs::create_directories(work);
        // The end marker is left out by matching the case's name, so renaming that case changes
        // what it tests.
        const bool end_marker = std::string(c.name) != "no end marker";
        const fs::path archive = dir.path() / "m.tar.bz2";
        // The temporary stream is destroyed at the end of this statement, which writes out and
        // closes the file before it is unpacked.
        std::ofstream(archive, std::ios::binary) << test::bzip2(test::tar_bytes(c.entries, end_marker));
        const auto result = unpack_named_files(archive, work, kNames);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(listing(work), c.files);
        // In the hard-link case "n/tokens.txt" flattens to the name of its own target; the
        // contents must still be "T" afterwards.
        if (c.files.contains("tokens.txt")) EXPECT_EQ(contents(work / "tokens.txt"), c.tokens);
        // Nothing anywhere else.
        EXPECT_EQ(listing(dir.path()).size(), c.files.size() + 4);  // a, a/b, a/b/work, m.tar.bz2
    }
}

TEST(UnpackNamedFiles, ConcatenatedStreams) {
    test::TempDir dir;
    const std::string tar = test::tar_bytes({{"m/tokens.txt", std::string(3000, 'k')}});
    const fs::path archive = dir.path() / "m.tar.bz2";
    // The cut falls inside the file's data: 512 bytes of header and 488 of the 3000 data bytes are
    // in the first bzip2 stream. A reader that stopped at the end of that stream would lose the
    // rest.
    std::ofstream(archive, std::ios::binary) << test::bzip2(tar.substr(0, 1000)) << test::bzip2(tar.substr(1000));
    ASSERT_TRUE(unpack_named_files(archive, dir.path(), kNames).has_value());
    EXPECT_EQ(contents(dir.path() / "tokens.txt"), std::string(3000, 'k'));
}

TEST(UnpackNamedFiles, BrokenArchives) {
    const std::string good_tar = test::tar_bytes({{"m/tokens.txt", std::string(5000, 'k')}});
    const std::string good = test::bzip2(good_tar);
    std::string bad_checksum = good_tar;
    // Changes the first letter of the entry's name from "m" to "n" without updating the checksum
    // stored in the header.
    bad_checksum[0] = 'n';
    std::string bad_size = good_tar;
    std::memcpy(bad_size.data() + 124, "99x99999999", 11);
    std::string damaged = good;
    // Inverts every bit of the middle byte and keeps the length, so the failure is damage and not
    // a short file.
    damaged[good.size() / 2] = static_cast<char>(damaged[good.size() / 2] ^ 0xff);
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // Two layers can end early. Dropping 20 bytes of `good` cuts the bzip2 stream itself. The last
    // two cases are complete bzip2 streams whose tar content stops after 100 of 5000 data bytes,
    // or 300 bytes into the 512-byte header. All three must give the "too soon" text.
    const Case cases[] = {
        {"empty file", "", "the archive is damaged"},
        {"not bzip2", "hello, this is plain text", "the archive is damaged"},
        {"cut short", good.substr(0, good.size() - 20), "the archive ended too soon"},
        {"flipped bits", damaged, "the archive is damaged"},
        {"bad header checksum", test::bzip2(bad_checksum), "the archive is damaged"},
        {"bad size field", test::bzip2(bad_size), "the archive is damaged"},
        {"entry data cut short", test::bzip2(good_tar.substr(0, 512 + 100)), "the archive ended too soon"},
        {"header cut short", test::bzip2(good_tar.substr(0, 300)), "the archive ended too soon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // The archive stays outside the work folder, so that folder must be wholly empty after a
        // failure.
        const fs::path work = dir.path() / "work";
        fs::create_directories(work);
        const fs::path archive = dir.path() / "m.tar.bz2";
        std::ofstream(archive, std::ios::binary) << c.bytes;
        const auto result = unpack_named_files(archive, work, kNames);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_TRUE(fs::is_empty(work));  // no partly written file is left
    }
}

// A hard link can be copied only from a file already unpacked and still in place. Flattening
// matters here: "b/joiner.int8.onnx" overwrites the file from "a/joiner.int8.onnx", so a later
// link to the latter would copy "J2" where "J1" was meant. In the last case the link comes after a
// good regular file and is still refused; the opposite order is accepted in the first test.
TEST(UnpackNamedFiles, AWantedNameOnlyAsAHardLinkIsRefused) {
    const struct {
        const char* name;
        std::vector<TarEntry> entries;
    } cases[] = {
        {"a link to an unwanted file", {{"m/README.md", "R"}, {"m/joiner.int8.onnx", "", '1', "m/README.md"}}},
        {"a link to nothing before it", {{"m/joiner.int8.onnx", "", '1', "m/README.md"}, {"m/README.md", "R"}}},
        {"a link to a name replaced since", {{"a/joiner.int8.onnx", "J1"}, {"b/joiner.int8.onnx", "J2"},
                                             {"c/tokens.txt", "", '1', "a/joiner.int8.onnx"}}},
        {"a link after the regular file of its name",
         {{"m/joiner.int8.onnx", "J"}, {"n/joiner.int8.onnx", "", '1', "m/README.md"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path archive = dir.path() / "m.tar.bz2";
        std::ofstream(archive, std::ios::binary) << test::bzip2(test::tar_bytes(c.entries));
        const auto result = unpack_named_files(archive, dir.path(), kNames);
        ASSERT_FALSE(result.has_value());
        // MatchesRegex must match the whole message. Either name is accepted because the cases
        // don't all link the same wanted file.
        EXPECT_THAT(result.error(), ::testing::MatchesRegex("the archive holds (joiner.int8.onnx|tokens.txt) only as a link"));
    }
}

// A sparse file of `runs` short runs of text, 64 KiB apart, and a hole at its end.
void write_sparse_file(const fs::path& path, int runs) {
    // ASSERT macros need a function that returns void, and a failure here leaves only this helper,
    // not the test that called it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (int k = 0; k < runs; ++k) {
        const std::string text = "run " + std::to_string(k) + "\n";
        // Writing at an offset past the end leaves a hole before it. The cast comes before the
        // multiplication so that the offset is computed as off_t and not as int.
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), static_cast<off_t>(k) * 65536), static_cast<ssize_t>(text.size()));
    }
    // Sets the length past the last run. With 3 runs the last one starts at 131072 and the file
    // ends at 196708, so the end is a hole.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(runs) * 65536 + 100), 0);
    ::close(fd);
}

// Archives made by GNU tar with --sparse in each of its sparse forms: a wanted sparse file is refused
// by name, an unwanted one is skipped whole, so the entries after it are unpacked.
TEST(UnpackNamedFiles, SparseFilesFromGnuTar) {
    // A GNU sparse header has four slots for the map, so 3 runs fit and 12 don't. The pax forms
    // keep the map in other places depending on the version, so each one is made separately.
    const struct {
        const char* options;
        int runs;
    } forms[] = {
        {"--format=gnu", 3},
        {"--format=gnu", 12},  // more runs than the header holds: extension blocks follow it
        {"--format=pax", 3},
        {"--format=pax", 12},
        {"--format=pax --sparse-version=0.0", 12},
        {"--format=pax --sparse-version=0.1", 12},
        {"--format=pax --sparse-version=1.0", 12},
    };
    for (const auto& form : forms) {
        for (const bool wanted : {true, false}) {
            SCOPED_TRACE(std::string(form.options) + " runs " + std::to_string(form.runs) + (wanted ? " wanted" : " unwanted"));
            test::TempDir dir;
            fs::create_directories(dir.path() / "m");
            write_sparse_file(dir.path() / "m" / (wanted ? "tokens.txt" : "big.bin"), form.runs);
            std::ofstream(dir.path() / "m" / "zz-joiner.int8.onnx") << "after";
            fs::create_directories(dir.path() / "work");
            // Needs a GNU tar and bzip2 on the machine. The joiner is named last so that it
            // follows the sparse file in the archive, and && stops at the first command that
            // fails. bzip2 replaces m.tar with m.tar.bz2.
            const std::string command = "cd '" + dir.path().string() + "' && tar --sparse " + form.options +
                                        " -cf m.tar m/" + (wanted ? "tokens.txt" : "big.bin") +
                                        " m/zz-joiner.int8.onnx && bzip2 m.tar";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            // A list of its own, since the file placed after the sparse one isn't in kNames.
            const std::vector<std::string> names = {"tokens.txt", "zz-joiner.int8.onnx"};
            const auto result = unpack_named_files(dir.path() / "m.tar.bz2", dir.path() / "work", names);
            if (wanted) {
                ASSERT_FALSE(result.has_value());
                EXPECT_EQ(result.error(), "the archive holds tokens.txt as a sparse file");
                EXPECT_FALSE(fs::exists(dir.path() / "work" / "tokens.txt"));
            } else {
                ASSERT_TRUE(result.has_value()) << result.error();
                // This depends on skipping the stored size, not the expanded one. With 12 runs the
                // file is 786532 bytes long but only its short runs are stored, so skipping the
                // full length would run past the joiner's header.
                EXPECT_EQ(listing(dir.path() / "work"), (std::set<std::string>{"zz-joiner.int8.onnx"}));
                EXPECT_EQ(contents(dir.path() / "work" / "zz-joiner.int8.onnx"), "after");
            }
        }
    }
}

// Hard links made by GNU tar: the second name of a file is stored as a link to the first.
TEST(UnpackNamedFiles, HardLinksFromGnuTar) {
    for (const char* format : {"gnu", "pax"}) {
        SCOPED_TRACE(format);
        test::TempDir dir;
        fs::create_directories(dir.path() / "m");
        fs::create_directories(dir.path() / "work");
        std::ofstream(dir.path() / "m" / "README.md") << "words";
        // Two names of one file. tar stores the data under whichever name it is given first and
        // the other as a link, so the order of names in the command decides which entry is the
        // link.
        fs::create_hard_link(dir.path() / "m" / "README.md", dir.path() / "m" / "tokens.txt");
        std::ofstream(dir.path() / "m" / "encoder.int8.onnx") << "E";
        fs::create_hard_link(dir.path() / "m" / "encoder.int8.onnx", dir.path() / "m" / "decoder.int8.onnx");
        const std::string command = "cd '" + dir.path().string() + "' && tar --format=" + format +
                                    " -cf one.tar m/encoder.int8.onnx m/decoder.int8.onnx && tar --format=" + format +
                                    " -cf two.tar m/README.md m/tokens.txt && bzip2 one.tar two.tar";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // The link's target is itself wanted and has been unpacked by then, so decoder.int8.onnx
        // can be made as a copy of it.
        auto copied = unpack_named_files(dir.path() / "one.tar.bz2", dir.path() / "work", kNames);
        ASSERT_TRUE(copied.has_value()) << copied.error();
        EXPECT_EQ(contents(dir.path() / "work" / "decoder.int8.onnx"), "E");
        EXPECT_EQ(contents(dir.path() / "work" / "encoder.int8.onnx"), "E");
        // Here the data is stored under README.md, which isn't wanted and so isn't unpacked,
        // leaving nothing to copy for tokens.txt. The reason is the link alone: the work folder is
        // the same as for the first archive.
        auto refused = unpack_named_files(dir.path() / "two.tar.bz2", dir.path() / "work", kNames);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "the archive holds tokens.txt only as a link");
    }
}

TEST(UnpackNamedFiles, MissingArchive) {
    test::TempDir dir;
    const auto result = unpack_named_files(dir.path() / "none.tar.bz2", dir.path(), kNames);
    ASSERT_FALSE(result.has_value());
    // 2 is ENOENT, no such file or directory. Only this part is checked, so the rest of the
    // message may change.
    EXPECT_NE(result.error().find("os error 2"), std::string::npos);
}

}  // namespace
}  // namespace tovik::dictation
