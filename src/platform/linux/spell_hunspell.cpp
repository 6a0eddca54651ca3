/*
 * Tells whether a word is spelled right by asking the hunspell dictionaries found on disk, which
 * are opened at the first question the cached answers can't settle. The cache, the handles and the
 * loaded flag share one mutex, held for the whole lookup. A word is known only if no loaded
 * dictionary rejects it, so with none found every word is known.
 */
#include "platform/linux/spell_hunspell.h"

#include <hunspell/hunspell.h>

#include <string>

namespace tovik::platform::linux_desktop {

namespace fs = std::filesystem;

HunspellSpell::HunspellSpell(std::vector<fs::path> dictionary_dirs) : dirs_(std::move(dictionary_dirs)) {
    if (dirs_.empty()) dirs_ = {"/usr/share/hunspell", "/usr/share/myspell/dicts", "/usr/share/myspell"};
}

HunspellSpell::~HunspellSpell() {
    for (Hunhandle* h : checkers_) Hunspell_destroy(h);
}

void HunspellSpell::load() {
    if (loaded_) return;
    // Set before the search, so a system without dictionaries is searched once, not at each new
    // word.
    loaded_ = true;
    for (const char* lang : {"en_US", "en_GB"}) {
        for (const fs::path& dir : dirs_) {
            const fs::path aff = dir / (std::string(lang) + ".aff");
            const fs::path dic = dir / (std::string(lang) + ".dic");
            std::error_code ec;
            if (!fs::is_regular_file(aff, ec) || !fs::is_regular_file(dic, ec)) continue;
            if (Hunhandle* h = Hunspell_create(aff.c_str(), dic.c_str())) {
                checkers_.push_back(h);
                break;
            }
        }
    }
}

bool HunspellSpell::is_known_word(std::string_view word) {
    const std::string text(word);
    // hunspell takes a C string and would judge only the part before the zero byte.
    if (text.find('\0') != std::string::npos) return true;
    std::lock_guard guard(mutex_);
    if (const auto known = answers_.find(text); known != answers_.end()) return known->second;
    load();
    bool known = true;
    for (Hunhandle* h : checkers_) {
        if (Hunspell_spell(h, text.c_str()) == 0) {
            known = false;
            break;
        }
    }
    if (answers_.size() >= 10000) answers_.clear();
    answers_.emplace(text, known);
    return known;
}

}  // namespace tovik::platform::linux_desktop
