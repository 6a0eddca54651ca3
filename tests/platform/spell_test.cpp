// The hunspell known-word test with the system's English dictionaries, and without them.
#include "platform/linux/spell_hunspell.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tovik::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

TEST(HunspellSpell, UsEnglishThenBritish) {
    // Built without arguments, the checker uses the system's own dictionaries. Of the words
    // expected to be known, the empty one is the edge case: it counts as known and not as a
    // misspelling.
    HunspellSpell spell;
    const struct {
        const char* word;
        bool known;
    } cases[] = {{"topic", true},   {"tovic", false},   {"colour", false}, {"hello", true},
                 {"quarrel", true}, {"kubectl", false}, {"", true}};
    for (const auto& c : cases) EXPECT_EQ(spell.is_known_word(c.word), c.known) << c.word;
}

TEST(HunspellSpell, BritishAloneAndNone) {
    test::TempDir dir;
    const fs::path gb = dir.path() / "gb";
    fs::create_directories(gb);
    // Hunspell needs the pair, affix rules and word list. copy_file throws when the system has no
    // en_GB files, so this test depends on them being installed.
    for (const char* ext : {".aff", ".dic"}) {
        fs::copy_file(fs::path("/usr/share/hunspell") / (std::string("en_GB") + ext),
                      gb / (std::string("en_GB") + ext));
    }
    HunspellSpell british({gb});
    // The same word is unknown to the default checker above, so this proves that the given
    // directory is used.
    EXPECT_TRUE(british.is_known_word("colour"));
    EXPECT_FALSE(british.is_known_word("tovic"));
    // No English checker installed: every word counts as known.
    HunspellSpell none({dir.path() / "empty"});
    for (const char* word : {"tovic", "zzzq", "colour"}) EXPECT_TRUE(none.is_known_word(word)) << word;
}

}  // namespace
}  // namespace tovik::platform::linux_desktop
