#include "todos/todo_pass.h"

#include "settings/apply.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/tasks.h"
#include "core/text.h"
#include "google/client.h"
#include "settings/betas.h"
#include "settings/store.h"
#include "tidy/chat_client.h"
#include "todos/todo_commands.h"
#include "todos/todo_detector.h"
#include "todos/todo_regex.h"

namespace tovik::todos {

// The "number, a dot" shape is what parse_numbered_reply reads, and the topic must read well after
// "about" because check_replies appends it to "See if ... replied about ".
const std::string_view kEmailCheckPrompt =
    "You read emails a user wrote that wait on an answer. For each numbered email, reply with one line: the "
    "number, a dot, then what the user is waiting to hear back about, in 2 to 6 words that read well after "
    "\"about\" (\"the API token offer\", \"the attached form\", \"the swag shipment\"). Lowercase except names, "
    "and never \"you\" or \"your\". No other text.";

// starts_with_skip looks for the word SKIP asked for here, and the note in brackets is the "(to
// ..., in ...)" that check_promises puts after a sentence; change them together.
const std::string_view kPromiseCheckPrompt =
    "You read sentences a user dictated into messages and pick the ones that are a to-do: a concrete action "
    "the user personally committed to doing next (\"I'll send you the deck tomorrow\", \"let me check with the "
    "team and get back to you\", \"remind me to book the venue\"). SKIP everything else: offers and terms (\"we "
    "will cover the food\", \"I'll be happy to join\"), things they need from others, plans described in a "
    "proposal, vague intentions (\"I'll do that\"), things already done, and pleasantries. When unsure, SKIP; "
    "most sentences are SKIP. For each numbered sentence, reply with one line: the number, a dot, then SKIP or "
    "the task in the imperative, at most 8 words, naming who it's for when the sentence or the note in "
    "brackets says (\"Send Veska the deck\"); never write \"the user\". No other text.";

namespace {

constexpr std::uint64_t kCheckMaxTokens = 300;
constexpr double kCheckTimeoutSeconds = 20.0;
constexpr std::size_t kMessageChars = 800;
constexpr std::size_t kTopicChars = 60;
constexpr std::size_t kTitleChars = 80;

// Compares just the beginning, in capitals, so "skip." and "Skip (vague)" count as SKIP too.
bool starts_with_skip(std::string_view answer) { return core::to_upper(answer).starts_with("SKIP"); }

// Starts `body` on a thread "todo-pass" of its own that nobody waits for; it ends after its one pass
// (bounded by the chat service's time-out). A thread that can't start is logged.
void start_pass_thread(std::function<void()> body) { core::start_detached("todo-pass", std::move(body)); }

// Whole seconds between two moments, truncated toward zero.
std::int64_t seconds_apart(core::SystemTime a, core::SystemTime b) {
    const auto d = std::chrono::duration_cast<std::chrono::seconds>(a - b).count();
    return d < 0 ? -d : d;
}

// Strictly less: creation times 21,599 s apart merge, 21,600 s apart don't. Which of the two is
// older doesn't matter.
bool within_merge_window(const Todo& a, const Todo& b) {
    return seconds_apart(a.created, b.created) < kMergeWindow.count();
}

settings::Config check_settings(const settings::Config& settings) {
    settings::Config copy = settings;
    copy.llmTimeout = kCheckTimeoutSeconds;
    return copy;
}

// Retitles in place and never removes a reply: with no answer from the service, or an unusable
// one, an item keeps the title it came with.
void check_replies(std::vector<Todo>& replies, const std::map<std::string, std::string>& zib_texts,
                   const settings::Config& settings) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const Todo& r = replies[i];
        auto text = zib_texts.find(r.zibId);
        const std::string& message = text != zib_texts.end() ? text->second : r.said;
        lines.push_back(std::to_string(i + 1) + ". " + (r.person ? "To " + *r.person + ": " : std::string()) +
                        core::line_feeds_to_blanks(core::first_chars(message, kMessageChars)));
    }
    auto reply = tidy::chat_completion(check_settings(settings), kEmailCheckPrompt, core::join(lines, "\n"),
                                       kCheckMaxTokens, 0.0);
    if (!reply) return;
    const auto answers = parse_numbered_reply(*reply);
    static const core::Regex about = compile_regex(R"(^about\s+)", false);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        auto answer = answers.find(i + 1);
        std::string topic = answer != answers.end() ? answer->second : std::string();
        // Trims before the pattern runs, since a leading quote would keep ^about from matching:
        // "about the API token offer." in quotes becomes about the API token offer, then the API
        // token offer.
        topic = core::trim_code_points(topic, U" \"'.\u201C\u201D");
        topic = about.replace_first(topic, "");
        // An empty, overlong or SKIP topic leaves the old title: 60 characters pass, 61 don't.
        if (topic.empty() || core::char_count(topic) > kTopicChars || starts_with_skip(topic)) continue;
        replies[i].title = "See if " + replies[i].person.value_or("they") + " replied about " + topic;
    }
}

// A due date decides when the model is silent: without a reply, or without a line for an item, a
// promise survives only if it has one. An explicit SKIP or an empty answer drops it even with a
// due date.
std::vector<Todo> check_promises(const std::vector<Todo>& promises, const settings::Config& settings) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < promises.size(); ++i) {
        const Todo& p = promises[i];
        const std::string n = std::to_string(i + 1);
        lines.push_back(p.person ? n + ". " + p.said + " (to " + *p.person + ", in " + p.app + ")"
                                 : n + ". " + p.said + " (in " + p.app + ")");
    }
    auto reply = tidy::chat_completion(check_settings(settings), kPromiseCheckPrompt, core::join(lines, "\n"),
                                       kCheckMaxTokens, 0.0);
    std::vector<Todo> kept;
    if (!reply) {
        std::ranges::copy_if(promises, std::back_inserter(kept), [](const Todo& t) { return t.due.has_value(); });
        return kept;
    }
    const auto answers = parse_numbered_reply(*reply);
    for (std::size_t i = 0; i < promises.size(); ++i) {
        auto answer = answers.find(i + 1);
        if (answer == answers.end()) {
            if (promises[i].due) kept.push_back(promises[i]);
            continue;
        }
        if (answer->second.empty() || starts_with_skip(answer->second)) continue;
        Todo t = promises[i];
        // Trims first, so that quotes and full stops at the ends don't use up the 80 characters:
        // "Send Veska the deck." in quotes is stored as Send Veska the deck.
        t.title = core::first_chars(core::trim_code_points(answer->second, U"\"'."), kTitleChars);
        kept.push_back(std::move(t));
    }
    return kept;
}

}  // namespace

bool todos_on(const settings::Config& config) { return settings::todos_feature_on(config); }

// Splits at the first dot, so later ones stay in the answer: "2. the v1.5 draft" gives 2 and "the
// v1.5 draft". Callers look up numbers from 1, so a line numbered 0 is stored but not used.
std::map<std::uint64_t, std::string> parse_numbered_reply(std::string_view text) {
    std::map<std::uint64_t, std::string> answers;
    for (const std::string_view piece : core::split_lines(text)) {
        const auto dot = piece.find('.');
        if (dot == std::string_view::npos) continue;
        std::string_view number = core::trim(piece.substr(0, dot));
        // std::from_chars takes no plus sign, so one is removed here; "+3" counts as 3.
        if (number.starts_with('+')) number.remove_prefix(1);
        if (number.empty() || !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::uint64_t n = 0;
        auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
        if (ec != std::errc() || ptr != number.data() + number.size()) continue;
        answers[n] = std::string(core::trim(piece.substr(dot + 1)));
    }
    return answers;
}

std::vector<Todo> confirm_todos_with_llm(const std::vector<Todo>& candidates,
                                         const std::map<std::string, std::string>& zib_texts,
                                         const settings::Config& settings) {
    std::vector<Todo> replies;
    std::vector<Todo> promises;
    for (const auto& c : candidates) (c.kind == TodoKind::Reply ? replies : promises).push_back(c);
    if (!replies.empty()) check_replies(replies, zib_texts, settings);
    if (!promises.empty()) promises = check_promises(promises, settings);
    replies.insert(replies.end(), std::make_move_iterator(promises.begin()), std::make_move_iterator(promises.end()));
    return replies;
}

// One lock spans comparing, changing and saving, so no other pass can slip in the same to-do
// between the check and the append.
std::vector<Todo> add_todos(std::vector<Todo> fresh) {
    std::vector<Todo> added;
    TodoLock lock;
    {
        auto& items = lock.stored().items;
        // Oldest first, so that within one batch a later reply replaces an earlier one and not the
        // other way round.
        std::ranges::stable_sort(fresh, {}, &Todo::created);
        for (auto& t : fresh) {
            // Done and dismissed entries count too, so a zib that is passed over again doesn't
            // bring back what the user has dealt with, as long as the entry is stored.
            const bool same_spot = std::ranges::any_of(
                items, [&](const Todo& s) { return s.zibId == t.zibId && s.said == t.said && s.kind == t.kind; });
            if (same_spot) continue;
            if (t.kind == TodoKind::Promise) {
                const std::string title = core::to_lower(t.title);
                // Catches the same promise dictated again in other words: same bundleID, same
                // title apart from case, within the merge window.
                const bool same_promise = std::ranges::any_of(items, [&](const Todo& s) {
                    return s.kind == TodoKind::Promise && s.bundleID == t.bundleID && within_merge_window(s, t) &&
                           core::to_lower(s.title) == title;
                });
                if (same_promise) continue;
            } else {
                auto older = std::ranges::find_if(items, [&](const Todo& s) {
                    // A finished or dismissed reply is left alone and the new one is appended. Two
                    // replies without a person compare equal here.
                    return s.kind == TodoKind::Reply && s.open() && s.bundleID == t.bundleID && s.person == t.person &&
                           within_merge_window(s, t);
                });
                if (older != items.end()) {
                    // The Google task and calendar event already made for the older one stay linked.
                    t.id = older->id;
                    if (older->googleTask) t.googleTask = older->googleTask;
                    if (older->calendarLink) t.calendarLink = older->calendarLink;
                    *older = std::move(t);
                    continue;
                }
            }
            items.push_back(t);
            added.push_back(std::move(t));
        }
    }
    if (auto saved = lock.save(); !saved) core::log_line("todos: " + saved.error());
    return added;
}

void run_todo_pass(const TodoNeedsHandle& needs, const std::vector<history::Zib>& zibs) {
    const settings::Config settings = settings::current_config();
    std::vector<Todo> candidates;
    for (const auto& zib : zibs) {
        auto found = detect_todos(zib, !settings.useLLM);
        candidates.insert(candidates.end(), std::make_move_iterator(found.begin()),
                          std::make_move_iterator(found.end()));
    }
    if (candidates.empty()) return;

    std::map<std::string, std::string> zib_texts;
    for (const auto& zib : zibs) zib_texts[zib.id] = zib.text;

    std::vector<Todo> list = settings.useLLM ? confirm_todos_with_llm(candidates, zib_texts, settings) : candidates;
    const std::vector<Todo> added = add_todos(std::move(list));
    if (added.empty()) return;
    core::log_line("todos: " + std::to_string(added.size()) + " found");
    // Comes after add_todos has let go of the store lock, so a listener that loads the list can
    // take the lock and finds the new entries.
    needs->todos_changed();
    if (settings.todosToGoogleTasks && google::google_connected()) {
        for (const auto& t : added) (void)send_todo_to_google(needs, t.id, "tasks", true);
    }
}

void spot_todos_in_zib(const TodoNeedsHandle& needs, history::Zib zib) {
    if (!todos_on(settings::current_config())) return;
    // The thread owns its copies of needs and zib, so both outlive the caller's.
    start_pass_thread([needs, zib = std::move(zib)] { run_todo_pass(needs, {zib}); });
}

void backfill_todos(const TodoNeedsHandle& needs) {
    if (!todos_on(settings::current_config())) return;
    {
        // The block ends the lock before the history is read, so a long read doesn't hold up other
        // users of the store.
        TodoLock lock;
        if (lock.stored().backfilled) return;
        lock.stored().backfilled = true;
        if (auto saved = lock.save(); !saved) core::log_line("todos: " + saved.error());
    }
    const core::SystemTime cutoff = core::now() - kBackfillWindow;
    std::vector<history::Zib> recent;
    for (auto& zib : history::load_history()) {
        auto when = core::parse_rfc3339(zib.date);
        if (when && *when > cutoff) recent.push_back(std::move(zib));
    }
    start_pass_thread([needs, recent = std::move(recent)] { run_todo_pass(needs, recent); });
}

}  // namespace tovik::todos
