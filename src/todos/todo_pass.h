// To-do passes: detect the to-dos of some zibs, let the chat service confirm and retitle them, merge them
// into the store, tell the main window and hand new ones to Google Tasks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.h"
#include "history/history.h"
#include "todos/todo_needs.h"
#include "todos/todo_store.h"

namespace tovik::todos {

inline constexpr std::chrono::seconds kBackfillWindow{259'200};  // the look back at the first start
inline constexpr std::chrono::seconds kMergeWindow{21'600};      // duplicates and replacements

// The model check's system messages.
extern const std::string_view kEmailCheckPrompt;
extern const std::string_view kPromiseCheckPrompt;

// The to-do features are on: findTodos, and the "todos" beta.
bool todos_on(const settings::Config& config);

// When to-dos are on, runs a pass over this one zib on a detached thread "todo-pass" of its own, which
// ends after the pass; returns at once.
void spot_todos_in_zib(const TodoNeedsHandle& needs, history::Zib zib);

// When to-dos are on and the store has not been backfilled: marks and saves it (one lock section, so
// only one caller of any process ever backfills a store), reads the history here and starts a pass over
// the zibs of the last three days on a detached thread "todo-pass" of its own.
void backfill_todos(const TodoNeedsHandle& needs);

// One pass over zibs in the order given (on the caller's thread).
void run_todo_pass(const TodoNeedsHandle& needs, const std::vector<history::Zib>& zibs);

// The model check: the reply to-dos (some retitled), then the promises that survive, each in order.
// `zib_texts` maps a zib's id to its text. Blocks on up to two chat calls of at most 20 s each.
std::vector<Todo> confirm_todos_with_llm(const std::vector<Todo>& candidates,
                                         const std::map<std::string, std::string>& zib_texts,
                                         const settings::Config& settings);

// Merges into the store (duplicates dropped, a newer reply replacing its open predecessor) and saves;
// answers the to-dos appended as new entries, in the order appended.
std::vector<Todo> add_todos(std::vector<Todo> fresh);

// Lines "{n}. {answer}": answers by number; unreadable lines are skipped, a later line wins.
std::map<std::uint64_t, std::string> parse_numbered_reply(std::string_view text);

}  // namespace tovik::todos
