// Vocabulary suggestions: reads a little about the user's industry and names on the web, asks the chat
// service for four lines of terms and keeps only the terms that look like real jargon.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "settings/config.h"
#include "tidy/web.h"

namespace tovik::tidy {

struct WordGroup {
    std::string name;                // "Tools", "Jargon", "Your industry" or "From the web"
    std::vector<std::string> words;  // in the order the model gave them
};

struct Suggestions {
    std::vector<WordGroup> groups;  // in the order their lines came in the reply
    Web web;                        // the reference used for this call
};

// {"groups": [{"name", "words"}...], "web": {"text", "sources"}}.
core::OrderedJson suggestions_to_json(const Suggestions& suggestions);

struct WebPage {
    std::string label;  // "{name} (homepage)" or "{name} (Wikipedia)"
    std::string text;
};

// The arguments of one suggestion request, as the page sends them.
struct TailorRequest {
    std::string role;
    std::string industry;
    std::vector<std::string> names;
    std::vector<std::string> known;  // never suggested again
    std::vector<std::string> avoid;  // already offered; never suggested again, and named in the prompt
    std::optional<Web> web;          // given: nothing is looked up
};

// Where the web lookups go. The defaults are the real ones: the English encyclopedia, and only public
// addresses over https (a name the user typed never reaches this computer or the local network).
struct WebAccess {
    std::string encyclopedia = "https://en.wikipedia.org";
    bool public_only = true;
};

// Whether a word is an ordinary word of the language (case-insensitive).
using KnownWordTest = std::function<bool(std::string_view word)>;

// True when the name has no space and looks like a web address (with or without http(s)://).
bool looks_like_url(std::string_view name);

// The text of a homepage (description and body text, at most 2,500 characters), or nothing when it can't
// be read or says less than 40 characters. Blocks up to 8 s. Any thread.
std::optional<std::string> read_homepage(std::string_view name, const WebAccess& access = {});

// The first 1,800 characters of the encyclopedia's summary of the page that best fits the name, or
// nothing. Two requests of up to 8 s each. Any thread.
std::optional<std::string> encyclopedia_lookup(std::string_view name, const WebAccess& access = {});

// read_homepage for a name that looks like a web address, else encyclopedia_lookup, with its label.
std::optional<WebPage> web_lookup(std::string_view name, const WebAccess& access = {});

// The reference built from the pages found, in order: "## {label}\n{text}" joined by blank lines and cut
// to 6,000 characters; one source per page, each kept once.
Web build_reference(const std::vector<WebPage>& pages);

// The user message of the model request.
std::string tailor_user_message(const TailorRequest& request, std::string_view reference);

// The system prompt of the model request.
std::string_view tailor_system_prompt();

// The terms of one reply line that pass the filter, at most 10; `seen` holds lower-cased terms already
// taken (known, avoided, the names, and earlier lines of the reply) and gains the accepted ones.
std::vector<std::string> clean_suggested_terms(std::string_view value, std::unordered_set<std::string>& seen,
                                               bool names_line, std::string_view reference,
                                               const KnownWordTest& is_known_word);

// The groups of one model reply.
std::vector<WordGroup> read_suggestion_groups(std::string_view reply, const TailorRequest& request,
                                              std::string_view reference, const KnownWordTest& is_known_word);

// The whole request: the reference (looked up in parallel unless given; an item no thread can be started for
// is looked up on the calling thread), up to two model calls
// (temperature 0.3, then 0.6 when the first reply gave one group or none) with llmTimeout at least 30 s.
// Errors: the chat service's error text; "Velmo didn't suggest any words" when the last reply gave no
// group and nothing was avoided. Blocks; a worker thread.
std::expected<Suggestions, std::string> suggest_vocabulary(const TailorRequest& request,
                                                           const settings::Config& settings,
                                                           const KnownWordTest& is_known_word,
                                                           const WebAccess& access = {});

}  // namespace tovik::tidy
