/*
 * Turns a role, an industry and a few names into groups of suggested terms. suggest_vocabulary
 * drives the work: it gathers reference text from the web unless the request brings its own, puts
 * it into the user message, asks the chat service and filters the reply line by line. The same
 * reference text must go to both the prompt and the reply parser, because terms on the names line
 * are checked against it. Lookups run on detached threads that share one locked record, and
 * everything else stays on the calling thread. A failed lookup costs just its own page, while a
 * failed chat call ends the request.
 */
#include "tidy/tailor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "core/http.h"
#include "core/log.h"
#include "core/tasks.h"
#include "core/text.h"
#include "tidy/chat_client.h"

namespace tovik::tidy {

namespace {

using namespace std::chrono_literals;

// The industry is added before the names, so this cap cuts names from the end of the list: with an
// industry given, the first four names are looked up.
constexpr std::size_t kMaxLookups = 5;
// Applies to each request, so an encyclopedia lookup, which makes two in a row, can take twice as
// long.
constexpr auto kWebTimeout = 8000ms;
constexpr std::size_t kHomepageBytes = 400'000;
constexpr std::size_t kHomepageMinChars = 40;
constexpr std::size_t kHomepageChars = 2'500;
constexpr std::size_t kExtractChars = 1'800;
constexpr std::size_t kReferenceChars = 6'000;
// Limits just what the prompt names; the reply filter still blocks the whole avoid list.
constexpr std::size_t kAvoidNamed = 60;
constexpr std::uint64_t kMaxTokens = 300;
constexpr double kMinTimeoutSeconds = 30.0;
constexpr std::size_t kTermChars = 40;
constexpr std::size_t kTermsPerGroup = 10;
// Bounds the engine's work per match attempt on a page's markup, so a hostile page can't stall a worker.
constexpr std::uint32_t kHtmlMatchLimit = 1'000'000;

const core::HttpHeaders& user_agent() {
    static const core::HttpHeaders headers{{"User-Agent", "Tovik (https://tovik.app)"}};
    return headers;
}

// Folds a failed transfer and a status outside 200 to 299 into "nothing", so callers have one
// failure case. The byte cap is set for homepages alone; the encyclopedia's JSON would not parse
// if it were cut.
std::optional<core::HttpResponse> web_get(std::string url, const WebAccess& access, bool cut_body) {
    core::HttpRequest request;
    request.url = std::move(url);
    request.headers = user_agent();
    request.connect_timeout = kWebTimeout;
    request.total_timeout = kWebTimeout;
    request.public_only = access.public_only;
    if (cut_body) {
        request.max_body_bytes = kHomepageBytes;
        request.cut_body = true;
    }
    auto response = core::http_send(request);
    if (!response || response->status < 200 || response->status >= 300) return std::nullopt;
    return std::move(*response);
}

// One of this file's constant patterns, compiled.
core::Regex compiled(std::string_view pattern, std::uint32_t match_limit = 0) {
    // The result is dereferenced unchecked, so a pattern passed here must be a constant known to
    // compile.
    return *core::Regex::compile(pattern, false, match_limit);
}

// Drops a multi-byte character that the byte cap cut in two.
void drop_cut_character(std::string& bytes) {
    // Walks back at most four bytes, the longest UTF-8 character, to the last lead byte and
    // compares the length it announces with the bytes present. A body ending in E2 82 has a lead
    // byte that needs 3 bytes and only 2 left, so both go; a complete last character stays.
    std::size_t start = bytes.size();
    for (std::size_t back = 0; back < 4 && start > 0; ++back) {
        --start;
        const auto c = static_cast<unsigned char>(bytes[start]);
        if ((c & 0xC0) != 0x80) {
            const std::size_t need = c < 0x80           ? 1
                                     : (c >> 5) == 0x6  ? 2
                                     : (c >> 4) == 0xE  ? 3
                                     : (c >> 3) == 0x1E ? 4
                                                        : 0;
            if (need > bytes.size() - start) bytes.resize(start);
            return;
        }
    }
}

// One pass from left to right that doesn't rescan what it inserted: "&amp;amp;" becomes "&amp;",
// not "&". `from` must not be empty, since an empty match would never move the position forward.
std::string replace_literal(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(text, at, hit - at);
        out += to;
    }
    out.append(text, at);
    return out;
}

// Removes from both ends every character of `set`.
std::string_view strip_chars(std::string_view text, std::u32string_view set) {
    // The result is a view into the caller's text, so that text must outlive it.
    const auto in_set = [&](char32_t cp) { return set.find(cp) != std::u32string_view::npos; };
    while (!text.empty()) {
        const auto c = core::decode_utf8(text, 0);
        if (!in_set(c.cp)) break;
        text.remove_prefix(c.length);
    }
    while (!text.empty()) {
        // Steps back over continuation bytes to the start of the last character, since the set
        // holds whole code points such as curly quotes.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const auto c = core::decode_utf8(text, start);
        // A decoded length that doesn't reach exactly to the end means malformed bytes; stripping
        // stops there and leaves them in place.
        if (start + c.length != text.size() || !in_set(c.cp)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// Keeps empty pieces, so "a,,b" gives "a", "" and "b", and empty text gives one empty piece;
// callers have to skip them. The pieces are views into `text`.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one past the last character so that the end of the text closes the final piece like a
    // separator would.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Accepts on the first sign of jargon: a numeric character or one of the listed symbols ("R&D"),
// then a capital inside a word ("PostgreSQL"), then a word the dictionary test doesn't know. A
// phrase made up of known words, such as "heart failure", fails all three.
bool is_jargon(std::string_view term, const KnownWordTest& is_known_word) {
    bool numeric = false;
    core::for_each_char(term, [&](char32_t cp, std::size_t) { numeric = numeric || core::is_numeric(cp); });
    if (numeric || term.find_first_of(".&+#_@") != std::string_view::npos) return true;
    const auto words = split(term, " -/");
    for (const auto word : words) {
        bool first = true, inner_upper = false;
        core::for_each_char(word, [&](char32_t cp, std::size_t) {
            // A capital at the start of a word proves nothing, as "Contract" may just be
            // capitalised; it has to come later in the word. Splitting at hyphens and slashes
            // first keeps "Heart-Failure" from counting.
            if (!first && core::is_uppercase(cp)) inner_upper = true;
            first = false;
        });
        if (inner_upper) return true;
    }
    for (const auto word : words) {
        if (!word.empty() && !is_known_word(core::to_lower(word))) return true;
    }
    return false;
}

struct GroupKey {
    std::string_view prefix;
    std::string_view name;
};
// The prefixes are the line labels the system prompt asks for, so the two must change together.
// read_suggestion_groups also compares with "names" literally. No prefix begins another, so the
// order here doesn't affect matching.
constexpr std::array<GroupKey, 4> kGroups{{
    {"tools", "Tools"},
    {"jargon", "Jargon"},
    {"industry", "Your industry"},
    {"names", "From the web"},
}};

}  // namespace

core::OrderedJson suggestions_to_json(const Suggestions& suggestions) {
    // Created as an array up front, so that no groups gives [] and not null.
    core::OrderedJson groups = core::OrderedJson::array();
    for (const auto& group : suggestions.groups) {
        core::OrderedJson g = core::OrderedJson::object();
        g["name"] = group.name;
        g["words"] = group.words;
        groups.push_back(std::move(g));
    }
    core::OrderedJson out = core::OrderedJson::object();
    out["groups"] = std::move(groups);
    out["web"] = web_to_json(suggestions.web);
    return out;
}

bool looks_like_url(std::string_view name) {
    if (name.find(' ') != std::string_view::npos) return false;
    // At least one dot is required: "example.com/about" matches, "Example" doesn't. The pattern is
    // compiled once, on the first call, and shared by the lookup threads.
    static const auto url = compiled(R"(^(https?://)?[\w-]+(\.[\w-]+)+(/.*)?$)");
    return url.matches(name);
}

std::optional<std::string> read_homepage(std::string_view name, const WebAccess& access) {
    const std::string url = name.starts_with("http") ? std::string(name) : "https://" + std::string(name);
    auto response = web_get(url, access, true);
    if (!response) return std::nullopt;
    std::string page = std::move(response->body);
    // A body that reached the cap may end in half a character. This has to come before the UTF-8
    // check, which would otherwise refuse the whole page for that one cut.
    if (page.size() >= kHomepageBytes) drop_cut_character(page);
    if (!core::valid_utf8(page)) return std::nullopt;

    static const auto meta =
        compiled(R"((?i)<meta[^>]+name=["']description["'][^>]+content=["']([^"']+))", kHtmlMatchLimit);
    // Removes these elements with their contents. It has to run before the tag pattern, which
    // would take just the tags and leave script and style source behind as text.
    static const auto blocks =
        compiled(R"((?is)<(script|style|noscript|svg)[^>]*>.*?</(script|style|noscript|svg)>)", kHtmlMatchLimit);
    // Also runs before the tag pattern: in "<!-- a > b -->" that one would stop at the first ">"
    // and leave "b -->" in the text.
    static const auto comments = compiled(R"((?s)<!--.*?-->)", kHtmlMatchLimit);
    static const auto tags = compiled(R"(<[^>]+>)", kHtmlMatchLimit);
    static const auto entities = compiled(R"(&#?\w+;)", kHtmlMatchLimit);
    static const auto spaces = compiled(R"(\s+)");

    std::string description;
    // Searched in the raw page, because the steps below delete the meta tag along with the others.
    // Without a match the description stays empty and the body text stands alone.
    if (auto m = meta.find(page)) description = std::string(m->groups[1].in(page));
    // Each step runs on the result of the one before. When one gives no value because it hit the
    // match limit, the rest are skipped and the page is given up, description included.
    auto text = blocks.replace_all_within_limit(page, " ");
    if (text) text = comments.replace_all_within_limit(*text, " ");
    if (text) text = tags.replace_all_within_limit(*text, " ");
    if (!text) return std::nullopt;
    // These two are decoded before the next line blanks the remaining entities, so "R&amp;D"
    // survives as "R&D".
    std::string body = replace_literal(replace_literal(std::move(*text), "&amp;", "&"), "&nbsp;", " ");
    // Whitespace is collapsed last because each removal left a space: "<b>Big</b> Co" has become "
    // Big  Co" and ends, after the trim, as "Big Co".
    body = spaces.replace_all(entities.replace_all(body, " "), " ");
    body = std::string(core::trim(body));

    std::string joined = description;
    if (!joined.empty() && !body.empty()) joined += "\n";
    joined += body;
    // Counts description and body together, so a page with little body text still passes on a good
    // description.
    if (core::char_count(joined) < kHomepageMinChars) return std::nullopt;
    return core::first_chars(joined, kHomepageChars);
}

std::optional<std::string> encyclopedia_lookup(std::string_view name, const WebAccess& access) {
    auto search =
        web_get(access.encyclopedia + "/w/rest.php/v1/search/title?q=" + core::percent_encode(name) + "&limit=3",
                access, false);
    if (!search) return std::nullopt;
    auto found = core::json_from_slice(search->body);
    if (!found || !found->is_object()) return std::nullopt;
    const auto pages = found->find("pages");
    if (pages == found->end() || !pages->is_array()) return std::nullopt;

    const std::string wanted = core::to_lower(name);
    // Gives an empty string for a missing or non-string field, so an unexpected answer fails the
    // comparisons and doesn't throw.
    const auto lower_field = [](const core::Json& page, const char* key) {
        if (!page.is_object()) return std::string();
        const auto it = page.find(key);
        return it != page.end() && it->is_string() ? core::to_lower(it->get<std::string>()) : std::string();
    };
    // An exact match, ignoring case, on any candidate beats a qualified title on an earlier one,
    // hence two passes. With neither, the lookup gives nothing and doesn't settle for the first
    // hit, which could be about something else.
    const core::Json* pick = nullptr;
    for (const auto& page : *pages) {
        if (lower_field(page, "title") == wanted ||
            (page.is_object() && page.contains("matched_title") && lower_field(page, "matched_title") == wanted)) {
            pick = &page;
            break;
        }
    }
    if (pick == nullptr) {
        for (const auto& page : *pages) {
            // The space and bracket admit "Mercury (planet)" for "mercury" but not "Mercury
            // Records".
            if (lower_field(page, "title").starts_with(wanted + " (")) {
                pick = &page;
                break;
            }
        }
    }
    if (pick == nullptr) return std::nullopt;
    const auto key = pick->find("key");
    if (key == pick->end() || !key->is_string()) return std::nullopt;

    auto summary = web_get(
        access.encyclopedia + "/api/rest_v1/page/summary/" + core::percent_encode(key->get<std::string>(), "()-._~"),
        access, false);
    if (!summary) return std::nullopt;
    auto answer = core::json_from_slice(summary->body);
    if (!answer || !answer->is_object()) return std::nullopt;
    const auto extract = answer->find("extract");
    if (extract == answer->end() || !extract->is_string() || extract->get<std::string>().empty()) return std::nullopt;
    // Disambiguation pages and pages about a surname or given name say nothing about the user's
    // company or industry, so they are dropped here and just below.
    if (lower_field(*answer, "type") == "disambiguation") return std::nullopt;
    const std::string description = lower_field(*answer, "description");
    for (const std::string_view word : {"surname", "given name", "topics referred to"}) {
        if (description.find(word) != std::string::npos) return std::nullopt;
    }
    return core::first_chars(extract->get<std::string>(), kExtractChars);
}

std::optional<WebPage> web_lookup(std::string_view name, const WebAccess& access) {
    if (looks_like_url(name)) {
        auto text = read_homepage(name, access);
        if (!text) return std::nullopt;
        return WebPage{std::string(name) + " (homepage)", std::move(*text)};
    }
    auto text = encyclopedia_lookup(name, access);
    if (!text) return std::nullopt;
    return WebPage{std::string(name) + " (Wikipedia)", std::move(*text)};
}

Web build_reference(const std::vector<WebPage>& pages) {
    Web web;
    std::vector<std::string> parts;
    for (const auto& page : pages) {
        parts.push_back("## " + page.label + "\n" + page.text);
        // Reads the source back out of the label web_lookup built, so the two formats belong
        // together. A homepage's source is the text before the first space, "example.com" from
        // "example.com (homepage)"; looks_like_url rules out spaces in the name itself.
        std::string source =
            page.label.ends_with("(Wikipedia)") ? std::string("Wikipedia") : page.label.substr(0, page.label.find(' '));
        if (std::find(web.sources.begin(), web.sources.end(), source) == web.sources.end()) {
            web.sources.push_back(std::move(source));
        }
    }
    // The cut falls on the joined text, so later pages lose out first: of three homepages with
    // 2,500 characters each, the third keeps under 1,000. Its source is listed all the same.
    web.text = core::first_chars(core::join(parts, "\n\n"), kReferenceChars);
    return web;
}

std::string tailor_user_message(const TailorRequest& request, std::string_view reference) {
    std::vector<std::string> who;
    // Gives "Role: nurse in healthcare" with both parts, "Role: in healthcare" without a role, and
    // "Role: not given" with neither.
    if (!request.role.empty()) who.push_back(request.role);
    if (!request.industry.empty()) who.push_back("in " + request.industry);
    std::string message = "Role: " + (who.empty() ? std::string("not given") : core::join(who, " ")) + "\n";
    if (!request.names.empty()) message += "Their company, product or team: " + core::join(request.names, ", ") + "\n";
    if (!request.avoid.empty()) {
        // Keeps the end of the list: with 75 avoided terms, `from` is 15 and the last 60 are
        // named.
        const std::size_t from = request.avoid.size() > kAvoidNamed ? request.avoid.size() - kAvoidNamed : 0;
        const std::vector<std::string> last(request.avoid.begin() + static_cast<std::ptrdiff_t>(from),
                                            request.avoid.end());
        message += "Suggest different terms from these earlier ones: " + core::join(last, ", ") + "\n";
    }
    if (!reference.empty()) {
        message += "\nReference text from the web (use only what's about them or their industry):\n";
        message += reference;
    }
    return message;
}

std::string_view tailor_system_prompt() {
    // The reply parser depends on this text: it looks for these four labels, splits terms at
    // commas and takes at most ten a line. The returned view refers to static storage and stays
    // valid.
    static constexpr std::string_view kPrompt =
        "You help a dictation app spell the words a person says at work. Speech recognition gets jargon, acronyms, "
        "product names and brand capitalisation wrong (\"pee are\" for \"PR\", \"cube cuttle\" for \"kubectl\"), so "
        "list the terms this person is likely to say, written exactly as they should appear.\n"
        "\n"
        "Reply with exactly these four lines and nothing else:\n"
        "tools: <apps, languages, platforms and services they use>\n"
        "jargon: <acronyms and terms of their role>\n"
        "industry: <acronyms, regulations, standards and well-known companies of their industry>\n"
        "names: <their company's own products and features, as named in the reference text>\n"
        "Each line has 6 to 10 comma-separated terms, each used once. Good terms are acronyms, brand and product "
        "names, CamelCase, drug names, codes and unusual technical words. For a developer that means terms like "
        "kubectl and PostgreSQL; for a cardiologist, NSTEMI and metoprolol. Every term must belong to this person's "
        "own role and industry. Never list ordinary English words or phrases, even specialist ones (\"heart "
        "failure\", \"payment gateway\", \"reasoning\", \"contract\"), and never places, people or slogans. Leave the "
        "names line empty if the reference text names none of their products.";
    return kPrompt;
}

std::vector<std::string> clean_suggested_terms(std::string_view value, std::unordered_set<std::string>& seen,
                                               bool names_line, std::string_view reference,
                                               const KnownWordTest& is_known_word) {
    static constexpr std::u32string_view kStrip = U" \"'*.<>[]`\u201C\u201D";
    std::vector<std::string> terms;
    const std::string lower_reference = names_line ? core::to_lower(reference) : std::string();
    for (const auto piece : split(value, ",")) {
        // Counts accepted terms, so rejected pieces don't use up the limit.
        if (terms.size() >= kTermsPerGroup) break;
        const std::string_view term = strip_chars(piece, kStrip);
        if (term.empty()) continue;
        // Two spaces at most means up to three words; longer pieces are more likely phrases than
        // terms.
        if (core::char_count(term) > kTermChars || std::count(term.begin(), term.end(), ' ') > 2) continue;
        const std::string lower = core::to_lower(term);
        // A product name the model made up won't occur in the reference, so the names line may
        // only repeat what was read there.
        if (names_line && lower_reference.find(lower) == std::string::npos) continue;
        if (lower == "na" || lower == "n/a" || lower == "none" || lower == "nothing") continue;
        if (!is_jargon(term, is_known_word)) continue;
        // Comes last so that only accepted terms are recorded: one turned down here for missing
        // from the reference can still be taken from a later line of another group.
        if (!seen.insert(lower).second) continue;
        terms.emplace_back(term);
    }
    return terms;
}

std::vector<WordGroup> read_suggestion_groups(std::string_view reply, const TailorRequest& request,
                                              std::string_view reference, const KnownWordTest& is_known_word) {
    // Shared by all lines of the reply, so a term the model repeats stays in the group where it
    // was first accepted.
    std::unordered_set<std::string> seen;
    for (const auto* list : {&request.known, &request.avoid, &request.names}) {
        for (const auto& word : *list) seen.insert(core::to_lower(word));
    }
    std::vector<WordGroup> groups;
    for (auto line : split(reply, "\n")) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // Models often add list or bold marks; "- **Tools" before the colon is reduced to "tools".
        const std::string key = core::to_lower(strip_chars(line.substr(0, colon), U" *-\u2022"));
        if (core::char_count(key) < 5) continue;
        // Matching by prefix lets a longer label such as "Industry terms" through.
        const auto group =
            std::find_if(kGroups.begin(), kGroups.end(), [&](const GroupKey& g) { return key.starts_with(g.prefix); });
        if (group == kGroups.end()) continue;
        // The first line that gave terms wins. A line that gave none added no group, so a later
        // line with the same label can still fill it.
        if (std::any_of(groups.begin(), groups.end(), [&](const WordGroup& g) { return g.name == group->name; }))
            continue;
        const bool names_line = group->prefix == "names";
        // Without a reference there is nothing to check the names against.
        if (names_line && reference.empty()) continue;
        auto terms = clean_suggested_terms(line.substr(colon + 1), seen, names_line, reference, is_known_word);
        if (!terms.empty()) groups.push_back(WordGroup{std::string(group->name), std::move(terms)});
    }
    return groups;
}

namespace {

// The lookups of one request, shared with their detached threads, which hold it through their captures.
struct Lookups {
    // items and access are set before the first thread starts and only read afterwards, so they
    // need no lock.
    std::vector<std::string> items;
    WebAccess access;
    // Guards found and running.
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::optional<WebPage>> found;
    std::size_t running = 0;
};

// Looks every item up, each on its own detached "tailor-lookup" thread, and waits for all of them; an item
// the system can't give a thread to is looked up on the calling thread once the others are under way.
std::vector<std::optional<WebPage>> look_up_all(std::vector<std::string> items, const WebAccess& access) {
    auto lookups = std::make_shared<Lookups>();
    // Sized before the items are moved away and before a thread starts, so each lookup has its own
    // slot and the vector never reallocates under them.
    lookups->found.resize(items.size());
    lookups->items = std::move(items);
    lookups->access = access;
    std::vector<std::size_t> left;
    for (std::size_t i = 0; i < lookups->items.size(); ++i) {
        {
            std::lock_guard lock(lookups->mutex);
            // Counted before the start: a quick thread could otherwise finish first and take the
            // unsigned count below zero.
            ++lookups->running;
        }
        auto started = core::start_detached("tailor-lookup", [lookups, i] {
            // Runs outside the lock; holding it here would make the lookups take turns.
            auto page = web_lookup(lookups->items[i], lookups->access);
            std::lock_guard lock(lookups->mutex);
            lookups->found[i] = std::move(page);
            if (--lookups->running == 0) lookups->done.notify_all();
        });
        if (started) continue;
        std::lock_guard lock(lookups->mutex);
        // Takes back the count of a thread that never ran; without this the wait below would never
        // end.
        --lookups->running;
        left.push_back(i);
    }
    for (const std::size_t i : left) {
        auto page = web_lookup(lookups->items[i], lookups->access);
        std::lock_guard lock(lookups->mutex);
        lookups->found[i] = std::move(page);
    }
    std::unique_lock lock(lookups->mutex);
    // The condition is tested before sleeping, so this returns at once when there were no items or
    // the threads have already finished.
    lookups->done.wait(lock, [&] { return lookups->running == 0; });
    return std::move(lookups->found);
}

}  // namespace

std::expected<Suggestions, std::string> suggest_vocabulary(const TailorRequest& request,
                                                           const settings::Config& settings,
                                                           const KnownWordTest& is_known_word,
                                                           const WebAccess& access) {
    Web web;
    // A given reference, even an empty one, replaces the lookups.
    if (request.web) {
        web = *request.web;
    } else {
        std::vector<std::string> items;
        const auto add = [&](std::string_view item) {
            // Skips blank entries, so a missing industry costs neither a request nor one of the
            // lookup places.
            if (!core::trim(item).empty()) items.emplace_back(core::trim(item));
        };
        add(request.industry);
        for (const auto& name : request.names) add(name);
        if (items.size() > kMaxLookups) items.resize(kMaxLookups);
        std::vector<WebPage> pages;
        // Results come back in item order whichever thread finished first, so the industry's page
        // leads the reference and is the last to suffer from its length cut.
        for (auto& page : look_up_all(std::move(items), access))
            if (page) pages.push_back(std::move(*page));
        web = build_reference(pages);
    }

    const std::string user = tailor_user_message(request, web.text);
    // A copy, so the longer timeout applies to this request and leaves the caller's settings
    // alone.
    settings::Config call = settings;
    // Written as a negation so that a NaN timeout, for which every ordered comparison is false, is
    // raised to the minimum too.
    if (!(call.llmTimeout >= kMinTimeoutSeconds)) call.llmTimeout = kMinTimeoutSeconds;

    std::vector<WordGroup> groups;
    for (const double temperature : {0.3, 0.6}) {
        auto reply = chat_completion(call, tailor_system_prompt(), user, kMaxTokens, temperature);
        // A chat error ends the request on either attempt; the second attempt is for thin replies,
        // not for failures.
        if (!reply) return std::unexpected(reply.error());
        groups = read_suggestion_groups(*reply, request, web.text, is_known_word);
        // The comparison is exact because temperature is a copy of the same literal. A second
        // reply replaces the groups of the first and isn't merged with them.
        if (groups.size() > 1 || temperature != 0.3) break;
        core::log_line("tailor: Velmo's suggestions came back malformed; retrying");
    }
    // When terms were already offered, finding no new ones is a normal outcome and returns an
    // empty list of groups.
    if (groups.empty() && request.avoid.empty()) return std::unexpected(std::string("Velmo didn't suggest any words"));
    return Suggestions{std::move(groups), std::move(web)};
}

}  // namespace tovik::tidy
