// The to-do detector: promises and e-mails that wait on an answer, found in one zib by rules alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history.h"
#include "todos/due_date.h"
#include "todos/todo_store.h"

namespace tovik::todos {

// The candidates of one zib: its promises in sentence order, then at most one reply. `strict` (no model
// check follows) also asks a promise for a reminder phrase, a due date or, in a document, an obligation
// word. Reads the clock, the local time zone and the random source; any thread.
std::vector<Todo> detect_todos(const history::Zib& zib, bool strict);

// Sentences of a text: a line feed ends one, and so do ".", "!" and "?" before white space or the end.
// Each is trimmed and kept when it has 4 characters or more.
std::vector<std::string> split_sentences(std::string_view text);

// "See if {person} replied to “{subject}”", "See if {person} replied" or "See if they replied to your email".
std::string reply_todo_title(const std::optional<std::string>& person, const std::optional<std::string>& subject);

// A candidate with a new id, spotted in `zib` at `created`.
Todo new_todo_record(const history::Zib& zib, TodoKind kind, std::string title, std::string said,
                     std::optional<std::string> person, std::optional<ParsedDue> due, core::SystemTime created);

// 10:00 local time on a date: the earlier moment when the clock shows it twice, none when it skips it.
std::optional<core::SystemTime> at_ten_local(date::local_days day);

}  // namespace tovik::todos
