// Spell checking with hunspell and the en_US and en_GB dictionaries of the system.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/spell.h"

struct Hunhandle;

namespace tovik::platform::linux_desktop {

class HunspellSpell : public Spell {
public:
    // dictionary_dirs: where "<lang>.aff" and "<lang>.dic" are looked for, in order; the default is
    // the system's hunspell folders. The dictionaries are loaded on first use and kept, and so are the
    // answers (up to 10,000 words; then they start afresh).
    explicit HunspellSpell(std::vector<std::filesystem::path> dictionary_dirs = {});
    ~HunspellSpell() override;
    bool is_known_word(std::string_view word) override;

private:
    void load();  // call with mutex_ held

    std::vector<std::filesystem::path> dirs_;
    std::mutex mutex_;  // hunspell handles are not safe for concurrent use
    bool loaded_ = false;
    std::vector<Hunhandle*> checkers_;  // en_US, then en_GB, those found
    std::unordered_map<std::string, bool> answers_;
};

}  // namespace tovik::platform::linux_desktop
