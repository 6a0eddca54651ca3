// Spell checking on Windows: the system's spell checker (ISpellChecker), US English then British.
#pragma once

#include "platform/spell.h"

namespace tovik::platform::windows_desktop {

// For each of "en-US" and "en-GB" that the spell checker factory supports, the word is checked; the
// first checker reporting an error makes it unknown. Every failure counts for the word (a machine
// without English spell checking knows every word). Objects are made and released per call.
class Win32Spell : public Spell {
public:
    bool is_known_word(std::string_view word) override;
};

}  // namespace tovik::platform::windows_desktop
