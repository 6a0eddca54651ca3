/*
 * Writes log lines and escapes foreign text for them. log_line sends the bare message to standard
 * error, then appends the time-stamped line to the log file, which it opens and closes on each
 * call. It doesn't call log_safe, so callers must pass outside text through that first.
 */
#include "core/log.h"

#include <cerrno>

#include "core/file_io.h"
#include "core/files.h"
#include "core/text.h"
#include "core/time.h"

namespace tovik::core {

namespace {

void write_once(int fd, const std::string& text) {
    // One write per line so that lines of concurrent writers never interleave.
    long long n;
    // Repeats only a call that a signal interrupted. A short write ends the loop, since a second
    // write could land behind another writer's line.
    do {
        n = file_io::write_some(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
}

}  // namespace

void log_line(std::string_view message) {
    std::string line = format_local(now());
    line += ' ';
    line += message;
    line += '\n';

    std::string echo(message);
    echo += '\n';
    // Comes before the file is opened, so the message is echoed even when the log can't be opened.
    file_io::write_stderr(echo);

    const fs::path path = data_dir() / "tovik.log";
    int fd = file_io::open_append(path, 0600);
    if (fd < 0) return;
    write_once(fd, line);
    file_io::close(fd);
}

std::string log_safe(std::string_view outside_text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(outside_text.size());
    const auto escape = [&](const char* prefix, unsigned code) {
        out += prefix;
        out += kHex[(code >> 4) & 0xF];
        out += kHex[code & 0xF];
    };
    for (std::size_t i = 0; i < outside_text.size();) {
        const auto byte = static_cast<unsigned char>(outside_text[i]);
        const Utf8Char c = decode_utf8(outside_text, i);
        // A well-formed character from 0x80 up takes at least two bytes, so a length of 1 here
        // marks a bad byte: 0xFF becomes \xff.
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && c.length == 1)) {
            escape("\\x", byte);  // C0, DEL, or a byte that is not well-formed UTF-8
        } else if (c.cp >= 0x80 && c.cp <= 0x9F) {
            escape("\\u00", static_cast<unsigned>(c.cp));  // C1
        } else if (c.cp == 0x2028 || c.cp == 0x2029) {
            // escape() writes the low eight bits only, so 0x2028 gives "28" after the prefix.
            escape("\\u20", static_cast<unsigned>(c.cp));  // line and paragraph separators end lines too
        } else {
            out.append(outside_text.substr(i, c.length));
        }
        i += c.length;
    }
    return out;
}

}  // namespace tovik::core
