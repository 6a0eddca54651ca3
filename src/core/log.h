// The log: one line per call in tovik.log in the data folder, and the message on standard error.
#pragma once

#include <string>
#include <string_view>

namespace tovik::core {

// Appends "YYYY-MM-DD HH:MM:SS message\n" (local time) to tovik.log in one write, and writes the
// message and a line feed to standard error. Never fails; errors are dropped. Any thread.
void log_line(std::string_view message);

// Text from outside (pages, servers, model replies) with every control character escaped, so that it
// can't forge log lines or drive a terminal: C0 controls and DEL become "\xNN", C1 controls "\u00NN",
// the line and paragraph separators U+2028 and U+2029 "\u2028" and "\u2029", and bytes that are not
// well-formed UTF-8 "\xNN". Use it for every such piece of a message.
std::string log_safe(std::string_view outside_text);

}  // namespace tovik::core
