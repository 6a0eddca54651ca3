/*
 * Picks a writing style from the process name and window title and builds the instruction text
 * that goes with it. choose_style reduces the path to a key and looks it up in the app table; for
 * terminals a marker in the title can override the result. Only when no style is found are the
 * title keywords searched, and "General" is the last resort. A rule from the user's settings is
 * then appended to the style's text. The tables are linked by style name alone, so a name used in
 * one must also be a key of kStyleTexts.
 */
#include "tidy/styles.h"

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/text.h"

namespace tovik::tidy {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Added by choose_style and taken off by style_base_name; both use this constant, so they stay in
// step.
constexpr std::string_view kCustomSuffix = " + custom";

// Keys must look exactly as app_key returns them: lower case, no directory, no ".exe". Other
// endings stay, hence "whatsapp.root" and "soffice.bin". An entry with a capital letter would
// never match.
constexpr std::array<Pair, 114> kAppStyles = {{
    {"outlook", "Email"}, {"olk", "Email"}, {"hxoutlook", "Email"}, {"thunderbird", "Email"},
    {"mailbird", "Email"}, {"mailclient", "Email"}, {"superhuman", "Email"},
    {"slack", "Chat"}, {"ms-teams", "Chat"}, {"teams", "Chat"}, {"discord", "Chat"}, {"whatsapp", "Chat"},
    {"whatsapp.root", "Chat"}, {"telegram", "Chat"}, {"signal", "Chat"}, {"messenger", "Chat"},
    {"element", "Chat"},
    {"code", "Code"}, {"code - insiders", "Code"}, {"cursor", "Code"}, {"windsurf", "Code"}, {"zed", "Code"},
    {"devenv", "Code"}, {"sublime_text", "Code"}, {"notepad++", "Code"}, {"idea64", "Code"},
    {"pycharm64", "Code"}, {"webstorm64", "Code"}, {"rider64", "Code"}, {"clion64", "Code"},
    {"goland64", "Code"}, {"studio64", "Code"}, {"windowsterminal", "Code"}, {"cmd", "Code"},
    {"powershell", "Code"}, {"pwsh", "Code"}, {"conhost", "Code"}, {"wezterm-gui", "Code"},
    {"alacritty", "Code"}, {"warp", "Code"}, {"mintty", "Code"}, {"tabby", "Code"},
    {"winword", "Document"}, {"notepad", "Document"}, {"wordpad", "Document"}, {"onenote", "Document"},
    {"onenoteim", "Document"}, {"notion", "Document"}, {"obsidian", "Document"}, {"logseq", "Document"},
    {"evernote", "Document"}, {"joplin", "Document"}, {"typora", "Document"}, {"craft", "Document"},
    {"linear", "Document"},
    {"claude", "AI prompt"}, {"chatgpt", "AI prompt"}, {"perplexity", "AI prompt"}, {"velmo", "AI prompt"},
    {"antigravity", "AI prompt"}, {"copilot", "AI prompt"},
    // The same apps under their Linux process names.
    {"thunderbird-bin", "Email"}, {"evolution", "Email"}, {"geary", "Email"},
    {"slack-desktop", "Chat"}, {"telegram-desktop", "Chat"}, {"signal-desktop", "Chat"}, {"element-desktop", "Chat"},
    {"codium", "Code"}, {"code-oss", "Code"}, {"zeditor", "Code"}, {"zed-editor", "Code"}, {"subl", "Code"},
    {"idea", "Code"}, {"pycharm", "Code"}, {"webstorm", "Code"}, {"rider", "Code"}, {"clion", "Code"},
    {"goland", "Code"}, {"studio", "Code"}, {"gvim", "Code"}, {"emacs", "Code"}, {"geany", "Code"},
    {"gnome-terminal-server", "Code"}, {"gnome-terminal", "Code"}, {"xfce4-terminal", "Code"}, {"konsole", "Code"},
    {"kitty", "Code"}, {"tilix", "Code"}, {"terminator", "Code"}, {"xterm", "Code"}, {"uxterm", "Code"},
    {"urxvt", "Code"}, {"sakura", "Code"}, {"lxterminal", "Code"}, {"mate-terminal", "Code"},
    {"qterminal", "Code"}, {"terminology", "Code"}, {"foot", "Code"}, {"kgx", "Code"}, {"ptyxis", "Code"},
    {"guake", "Code"}, {"tilda", "Code"}, {"wezterm", "Code"},
    {"soffice.bin", "Document"}, {"soffice", "Document"}, {"libreoffice", "Document"}, {"gedit", "Document"},
    {"gnome-text-editor", "Document"}, {"kate", "Document"}, {"kwrite", "Document"}, {"mousepad", "Document"},
    {"pluma", "Document"}, {"xed", "Document"},
}};

// Processes whose window title may name a coding agent running inside them. Entries follow the
// same key form as kAppStyles, and being listed here gives no style by itself.
constexpr std::array<std::string_view, 32> kTerminals = {
    "cmd", "pwsh", "warp", "tabby", "mintty", "conhost", "alacritty", "powershell", "wezterm-gui", "windowsterminal",
    // Linux terminals.
    "gnome-terminal-server", "gnome-terminal", "xfce4-terminal", "konsole", "kitty", "tilix", "terminator", "xterm",
    "uxterm", "urxvt", "sakura", "lxterminal", "mate-terminal", "qterminal", "terminology", "foot", "kgx", "ptyxis",
    "guake", "tilda", "wezterm", "rxvt"};

// Searched anywhere in the lower-cased title, so entries must be lower case. A match needn't be a
// whole word: a terminal titled "~/gemini-notes" counts as well.
constexpr std::array<std::string_view, 6> kAgentMarkers = {"claude", "\u2733", "codex", "gemini", "aider",
                                                           "opencode"};

// The blanks belong to the separators, so a hyphen inside a word such as "e-mail" doesn't split
// the title.
constexpr std::array<std::string_view, 4> kTitleSeparators = {" - ", " \u2013 ", " \u2014 ", " | "};

// Matched as substrings of one lower-cased title piece, and within a piece the earlier entry wins:
// "gemini in gmail" gives "AI prompt", not "Email". The leading blanks in " / x" and " on x" keep
// the single letter from matching inside ordinary words. Keep the array size equal to the number
// of entries, since an empty keyword would be found in every piece.
constexpr std::array<Pair, 40> kTitleKeywords = {{
    {"claude", "AI prompt"}, {"chatgpt", "AI prompt"}, {"gemini", "AI prompt"}, {"perplexity", "AI prompt"},
    {"copilot", "AI prompt"}, {"grok", "AI prompt"}, {"deepseek", "AI prompt"}, {"le chat", "AI prompt"},
    {"ai studio", "AI prompt"}, {"meta ai", "AI prompt"},
    {"gmail", "Email"}, {"inbox", "Email"}, {"outlook", "Email"}, {"mail", "Email"},
    {"slack", "Chat"}, {"whatsapp", "Chat"}, {"messenger", "Chat"}, {"discord", "Chat"}, {"teams", "Chat"},
    {"linkedin", "Social post"}, {"twitter", "Social post"}, {" / x", "Social post"}, {" on x", "Social post"},
    {"reddit", "Social post"}, {"instagram", "Social post"}, {"facebook", "Social post"},
    {"threads", "Social post"}, {"bluesky", "Social post"}, {"mastodon", "Social post"},
    {"youtube", "Social post"}, {"tiktok", "Social post"}, {"product hunt", "Social post"},
    {"hacker news", "Social post"},
    {"google docs", "Document"}, {"notion", "Document"}, {"confluence", "Document"}, {"jira", "Document"},
    {"github", "Code"}, {"stack overflow", "Code"}, {"gitlab", "Code"},
}};

// The adjacent literals join into one string: lines break only where \n is written, and a piece
// that lost its closing blank would run two words together. The bakery example shows the rules at
// work, with background going to "Context:" and wishes to "Requirements:"; when a rule changes,
// check that the example still agrees with it.
constexpr std::string_view kAiPromptText =
    "The user is speaking a request to an AI assistant (a chatbot or a coding agent). Write the prompt they "
    "would have typed if they were great at prompting, and output only that prompt. In this style you may "
    "reword and reorganise freely, but everything they said must still be in it.\n"
    "- Work out the task (write, fix, explain, compare, plan, summarise, decide, build\u2026) and open with it "
    "as a direct request. If they're asking for advice or an answer, open with that question, not an order.\n"
    "- Keep every detail, fact, name, number, constraint and preference they gave. Never drop one, never make "
    "one up.\n"
    "- Add only what the request clearly implies and a good answer needs: the context they mentioned, who it's "
    "for, what a good answer looks like (format, length, tone) and what to avoid. Don't invent a specific "
    "length, format or requirement they didn't hint at.\n"
    "- Match the size to the ask. A one-line request stays one line; a quick question stays one or two plain "
    "sentences. A bigger task gets a short opening line, then \"- \" bullets or short labelled parts (Context:, "
    "Requirements:, Output:). No markdown headings or bold.\n"
    "- Write as the user talking to the assistant, in first person (\"I'm\u2026\", \"I need\u2026\", \"Can "
    "you\u2026\"). No \"You are an expert\u2026\" lines unless they asked for a persona. Never mention "
    "dictation or that it was rewritten.\n"
    "- \"This\", \"the code above\", \"that error\" and the like point at something already in the chat or on "
    "their screen: keep the reference as it is. Never add placeholders, brackets to fill in, sample content or "
    "a request for them to paste something.\n"
    "- For a bigger task that leaves out something the answer depends on, end with one line asking the "
    "assistant to ask before assuming.\n"
    "- Background stays background: \"I'm building X\" is context, never \"Build X\".\n"
    "- Do not answer the prompt, start the task, or comment on it.\n"
    "Example: \"so um i run a small bakery and i want like an instagram caption for our new sourdough keep it "
    "short and fun no hashtags\" becomes:\n"
    "Write an Instagram caption for our new sourdough.\n"
    "Context: I run a small bakery.\n"
    "Requirements:\n"
    "- Short and fun\n"
    "- No hashtags";

// The first strings are the style names that the other tables and choose_style refer to. Nothing
// checks these references at compile time: renaming a style here alone would make style_text
// return an empty text for it.
constexpr std::array<Pair, 7> kStyleTexts = {{
    {"Email",
     "The user is writing an email. Use complete sentences, proper capitalisation and punctuation, and split "
     "into short paragraphs. If they dictate a greeting (\"hi john\") or sign-off (\"thanks\", \"best\"), put "
     "each on its own line followed by a blank line where appropriate. Professional but keep their tone."},
    {"Chat",
     "The user is sending a chat message. Keep it short and conversational. Light punctuation; a trailing "
     "period on a single short sentence is optional and usually omitted. Do not add greetings or sign-offs "
     "they did not say."},
    {"Code",
     "The user is in a code editor or terminal. If they dictate code, a command, a file path or an "
     "identifier, output it literally with correct syntax (e.g. \"git commit dash m fix bug\" -> git commit -m "
     "\"fix bug\"; \"camel case user name\" -> userName; \"snake case\" -> user_name). If they dictate prose "
     "(a comment, a commit message, a prompt to an AI assistant), write clean prose. Never wrap output in "
     "markdown code fences."},
    {"Document",
     "The user is writing a document or notes. Use well-formed sentences and paragraphs. If they list several "
     "items (\"first... second...\", \"bullet point...\"), format them as a list using \"- \" bullets or "
     "numbers. Headings only if they explicitly say \"heading\"."},
    {"Social post",
     "The user is writing a social media post or comment. Natural, human tone. Short paragraphs with line "
     "breaks between ideas. No hashtags unless they said them. No em dashes."},
    {"General", "Produce clean, natural text with correct punctuation and capitalisation."},
    {"AI prompt", kAiPromptText},
}};


// Every entry of a table is filled in (an array longer than its list would end in empty ones).
template <typename Table>
constexpr bool all_filled(const Table& table) {
    // Runs at compile time. For a pair only the key is tested, while a plain string view is tested
    // itself; if constexpr is needed because a string view has no `first`.
    return std::ranges::none_of(table, [](const auto& entry) {
        if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, Pair>) return entry.first.empty();
        else return entry.empty();
    });
}
// An empty key would do harm at run time: with no process name the key is empty too, and would
// match that entry.
static_assert(all_filled(kAppStyles) && all_filled(kTerminals));

// Compares whole keys, case included, from the front, so the first of two equal keys wins. The
// result views the table's string literals and stays valid for the whole run.
template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<Pair, N>& table, std::string_view key) {
    for (const auto& [k, v] : table) {
        if (k == key) return v;
    }
    return std::nullopt;
}

// Splits at each separator in turn, every piece at the next separator; pieces keep their order.
std::vector<std::string_view> title_pieces(std::string_view title) {
    // "a - b | c" is first cut into "a" and "b | c", then by the last separator into "a", "b" and
    // "c". The pieces are views into the title, which must outlive them. An empty title gives one
    // empty piece.
    std::vector<std::string_view> pieces{title};
    for (std::string_view separator : kTitleSeparators) {
        std::vector<std::string_view> next;
        for (std::string_view piece : pieces) {
            std::size_t from = 0;
            while (true) {
                const std::size_t at = piece.find(separator, from);
                if (at == std::string_view::npos) {
                    next.push_back(piece.substr(from));
                    break;
                }
                next.push_back(piece.substr(from, at - from));
                // May equal the piece's length when the title ends in a separator; substr then
                // gives an empty last piece, in which no keyword is found.
                from = at + separator.size();
            }
        }
        pieces = std::move(next);
    }
    return pieces;
}

std::optional<std::string_view> style_from_title(std::string_view lowered_title) {
    const auto pieces = title_pieces(lowered_title);
    // Goes from the last piece to the first, as titles usually end with the name of the site or
    // program. "slack tips - youtube" therefore gives "Social post", although "slack" comes
    // earlier in both the title and the table. Position in the title outranks position in the
    // table.
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        for (const auto& [keyword, style] : kTitleKeywords) {
            if (piece->find(keyword) != std::string_view::npos) return style;
        }
    }
    return std::nullopt;
}

}  // namespace

// Turns "Email + custom" back into "Email", the form style_text can look up. Names without the
// suffix come back unchanged. The result is a view into the caller's string.
std::string_view style_base_name(std::string_view name) {
    if (name.ends_with(kCustomSuffix)) name.remove_suffix(kCustomSuffix.size());
    return name;
}

// Expects a base name, without the custom suffix; an unknown name gives an empty text, not an
// error.
std::string_view style_text(std::string_view base_name) { return lookup(kStyleTexts, base_name).value_or(""); }

std::string app_key(std::string_view path) {
    // Accepts both kinds of slash, so Windows and Linux paths work alike, and a bare name passes
    // through whole. "C:\Apps\Code.exe" becomes "code".
    const std::size_t slash = path.find_last_of("\\/");
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    // Lower-cased before the ending is tested, so ".EXE" is removed too.
    std::string key = core::to_lower(path);
    if (key.ends_with(".exe")) key.resize(key.size() - 4);
    return key;
}

Style choose_style(std::string_view exe_name, std::string_view title, const settings::TextMap& app_overrides) {
    const std::string key = app_key(exe_name);
    const std::string lowered_title = core::to_lower(title);

    std::optional<std::string_view> style = lookup(kAppStyles, key);
    const bool terminal = std::find(kTerminals.begin(), kTerminals.end(), key) != kTerminals.end();
    // A marker replaces the "Code" style found in the table: "windowsterminal" titled "claude -
    // project" gives "AI prompt", and without a marker it stays "Code". Other apps skip this test,
    // so an editor showing a file called "claude.md" keeps "Code".
    if (terminal) {
        for (std::string_view marker : kAgentMarkers) {
            if (lowered_title.find(marker) != std::string::npos) {
                style = "AI prompt";
                break;
            }
        }
    }
    // The title decides only for processes without a style so far, such as a web browser. For a
    // known app it is not consulted here, so a chat window that mentions "github" remains "Chat".
    if (!style) style = style_from_title(lowered_title);
    const std::string_view name = style.value_or("General");

    // Copied into strings of its own, because the user's rule may be appended to both fields
    // below.
    Style chosen{std::string(name), std::string(style_text(name))};
    // Without a process name the key would be empty and the second lookup would search for a bare
    // ".exe".
    if (!exe_name.empty()) {
        // Rules are keyed by the process name, bare (as Linux names it) or with ".exe" (as Windows builds
        // store it); the bare key is looked up first.
        auto rule = app_overrides.find(key);
        if (rule == app_overrides.end()) rule = app_overrides.find(key + ".exe");
        if (rule != app_overrides.end()) {
            const std::string_view trimmed = core::trim(rule->second);
            // A blank rule counts as no rule: neither the suffix nor an empty line is added.
            if (!trimmed.empty()) {
                // The rule is added after the built-in text and doesn't replace it. For "slack"
                // with the rule " no emojis " the name becomes "Chat + custom" and the text ends
                // with a new line holding "no emojis".
                chosen.name += kCustomSuffix;
                chosen.text += "\n";
                chosen.text += trimmed;
            }
        }
    }
    return chosen;
}


}  // namespace tovik::tidy
