/*
 * Looks a single word up in the system's spell checkers and says no only when one of them reports
 * an error. COM is joined first, then the factory makes one checker per supported language.
 */
#include "platform/windows/spell_win32.h"

#include "platform/windows/win32_util.h"

#include <initguid.h>
#include <spellcheck.h>

namespace tovik::platform::windows_desktop {

namespace {

// Clears the thread's error information a failed COM call may have left.
void drop_error_info() {
    // GetErrorInfo hands over the reference and clears the thread's slot, so the object must be
    // released here.
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info) info->Release();
}

}  // namespace

bool Win32Spell::is_known_word(std::string_view word) {
    ensure_com_on_this_thread();
    ComRef<ISpellCheckerFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_SpellCheckerFactory, nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(ISpellCheckerFactory), factory.put_void()))) {
        drop_error_info();
        return true;
    }
    if (!factory) return true;
    const std::wstring text = wide_of(word);
    // A language that can't be used is skipped. A word must pass each checker that works, so one
    // that only the British checker accepts is unknown where US English is supported too.
    for (const wchar_t* language : {L"en-US", L"en-GB"}) {
        BOOL supported = FALSE;
        if (FAILED(factory->IsSupported(language, &supported)) || !supported) continue;
        ComRef<ISpellChecker> checker;
        if (FAILED(factory->CreateSpellChecker(language, checker.put())) || !checker) continue;
        ComRef<IEnumSpellingError> errors;
        if (FAILED(checker->Check(text.c_str(), errors.put())) || !errors) continue;
        ComRef<ISpellingError> first;
        // S_OK means the enumerator had an error to give; a correct word ends it at once with
        // S_FALSE.
        if (errors->Next(first.put()) == S_OK && first) return false;
    }
    return true;
}

}  // namespace tovik::platform::windows_desktop
