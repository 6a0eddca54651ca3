/*
 * Turns focus questions and answers into single lines of blank-separated text and back. A question
 * is a sequence number and a pid; an answer repeats a sequence number, followed by "none" or by
 * eleven fields describing the control. Fields are known by position alone, so a writer and its
 * reader must change together. The readers check every field and return an error for the whole
 * line instead of a partly filled result.
 */
#include "platform/focus_line.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace tovik::platform {

namespace {

// Upper bound for a kind read from a line, 9 at present. It holds only while Other is the last
// enumerator; inserting a kind before it also renumbers those that follow.
constexpr int kLastKind = static_cast<int>(ControlKind::Other);

// Each single blank separates, so empty fields are kept: "7  42" gives three fields and fails the
// count check later, and an empty line gives one empty field. The views point into the caller's
// text and must not outlive it.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    while (true) {
        auto blank = line.find(' ');
        out.push_back(line.substr(0, blank));
        if (blank == std::string_view::npos) return out;
        line.remove_prefix(blank + 1);
    }
}

template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    if (text.empty()) return std::nullopt;
    // The whole field must be consumed, so "12x" is refused, as are a leading plus sign and a
    // value too large for T. A minus sign is refused for unsigned types.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<bool> flag(std::string_view text) {
    if (text == "0") return false;
    if (text == "1") return true;
    return std::nullopt;
}

std::optional<Answer> answer_of(std::string_view text) {
    if (text == "0") return Answer::No;
    if (text == "1") return Answer::Yes;
    if (text == "2") return Answer::Unknown;
    return std::nullopt;
}

char answer_digit(Answer a) {
    switch (a) {
        case Answer::No:
            return '0';
        case Answer::Yes:
            return '1';
        case Answer::Unknown:
            break;
    }
    return '2';
}

void append_number(std::string& out, double value) {
    std::array<char, 64> buf{};
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // whatever the locale: 12.5 becomes "12.5".
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), ec == std::errc() ? end : buf.data());
}

}  // namespace

std::string write_focus_question(const FocusQuestion& question) {
    return std::to_string(question.seq) + ' ' + std::to_string(question.pid);
}

std::expected<FocusQuestion, std::string> read_focus_question(std::string_view line) {
    auto fields = fields_of(line);
    if (fields.size() != 2) return std::unexpected(std::string("bad focus question"));
    auto seq = number<std::uint64_t>(fields[0]);
    auto pid = number<int>(fields[1]);
    if (!seq || !pid || *pid < 0) return std::unexpected(std::string("bad focus question"));
    return FocusQuestion{*seq, *pid};
}

// An Edit control with both text interfaces, editable, not read-only, and a caret at 10.5, 20
// sized 1 by 16 is written for sequence 7 as "7 0 0 1 1 1 0 10.5 20 1 16 0".
std::string write_focus_answer(const FocusAnswer& answer) {
    std::string out = std::to_string(answer.seq);
    if (!answer.control) return out + " none";
    const FocusedControl& c = *answer.control;
    out += ' ';
    out += c.kind ? std::to_string(static_cast<int>(*c.kind)) : "-";
    for (bool b : {c.terminal, c.has_text, c.has_editable_text}) out += b ? " 1" : " 0";
    for (Answer a : {c.editable, c.read_only}) {
        out += ' ';
        out += answer_digit(a);
    }
    if (c.caret_char) {
        for (double v : {c.caret_char->x, c.caret_char->y, c.caret_char->width, c.caret_char->height}) {
            out += ' ';
            append_number(out, v);
        }
    } else {
        // Four placeholders keep the last flag at index 11 with or without a caret.
        out += " - - - -";
    }
    out += c.caret_at_end ? " 1" : " 0";
    return out;
}

std::expected<FocusAnswer, std::string> read_focus_answer(std::string_view line) {
    const auto bad = [] { return std::unexpected(std::string("bad focus answer")); };
    auto fields = fields_of(line);
    if (fields.empty()) return bad();
    auto seq = number<std::uint64_t>(fields[0]);
    if (!seq) return bad();
    FocusAnswer answer{*seq, std::nullopt};
    // "none" is a valid answer without a control, distinct from a line that can't be read.
    if (fields.size() == 2 && fields[1] == "none") return answer;
    if (fields.size() != 12) return bad();
    FocusedControl c;
    if (fields[1] != "-") {
        auto kind = number<int>(fields[1]);
        // Checked before the cast, so no value outside ControlKind gets into the result.
        if (!kind || *kind < 0 || *kind > kLastKind) return bad();
        c.kind = static_cast<ControlKind>(*kind);
    }
    auto terminal = flag(fields[2]), has_text = flag(fields[3]), has_editable = flag(fields[4]);
    auto editable = answer_of(fields[5]), read_only = answer_of(fields[6]);
    auto at_end = flag(fields[11]);
    if (!terminal || !has_text || !has_editable || !editable || !read_only || !at_end) return bad();
    c.terminal = *terminal;
    c.has_text = *has_text;
    c.has_editable_text = *has_editable;
    c.editable = *editable;
    c.read_only = *read_only;
    c.caret_at_end = *at_end;
    // Only four dashes together mean no caret; a lone dash among numbers fails in number(). The
    // at-end flag describes caret_char, so it is refused without one, and whoever fills an answer
    // must leave it false then.
    if (fields[7] == "-" && fields[8] == "-" && fields[9] == "-" && fields[10] == "-") {
        if (c.caret_at_end) return bad();
    } else {
        std::array<double, 4> v{};
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto n = number<double>(fields[7 + i]);
            // from_chars accepts "inf" and "nan" for a double, so finiteness needs its own check.
            if (!n || !std::isfinite(*n)) return bad();
            v[i] = *n;
        }
        c.caret_char = ScreenRect{v[0], v[1], v[2], v[3]};
    }
    answer.control = c;
    return answer;
}

}  // namespace tovik::platform
