/*
 * Finds to-dos in one zib by pattern rules. detect_todos first turns zibs away by style, bundleID
 * and drafting requests, then peels off a subject line, looks for a person at the head of the body
 * and splits the body into sentences. The sentences run through the promise patterns, and for a
 * recent email a second walk looks for one request that awaits an answer. The patterns are built
 * once and shared by the callers.
 */
#include "todos/todo_detector.h"

#include <algorithm>
#include <array>

#include "core/crypto.h"
#include "core/text.h"
#include "todos/todo_regex.h"

namespace tovik::todos {

namespace {

// The shared patterns, built once by the first caller; afterwards only read.
struct TodoPatterns {
    // The bare "will send" forms need no "I", so a clipped "Will send it tonight" counts as a
    // promise too.
    core::Regex commitment = compile_regex(
        R"(\b(i'll|i will|i'm going to|i am going to|i'm gonna|we'll|we will|let me|i need to|i have to|i must|i owe you|remind me to|don't let me forget to|will (send|share|get|do|push|fix|check|update|review|follow|call|ping|email|set up|book|schedule|finish|ship|write|look))\b)");
    core::Regex not_commitment = compile_regex(
        R"(\b(let me (know|explain|be|say|tell you|clarify|think|guess|see if i)|i'll be (honest|frank|there|back|right)|we'll see|i will say|i'll admit|(will|'ll) (be able to|need|be happy to|be glad to|be more than happy|have|be getting)|would|if you|in case|unless)\b)");
    core::Regex ask = compile_regex(
        R"(\b(let me know|please (confirm|share|send|review|reply|advise|let me)|looking forward to (hearing|your)|get back to me|could you|can you|would you|awaiting|what do you think|does that work|how does that sound)\b)");
    core::Regex polite_close = compile_regex(
        R"(\b(let me know if (you|there|anything)|(they|he|she|you) can let me know|feel free|if you have any questions|happy to help)\b)");
    // Only the greeting words ignore case; the name must start with a capital. "Hi Anna," fills
    // group 1, a bare "Anna," fills group 2, so a reader has to check which one is set.
    core::Regex greeting = compile_regex(
        R"(^\s*(?:(?i:hi|hey|hello|dear|hiya|good (?:morning|afternoon|evening))\s+([A-Z][\p{L}'-]+)\s*(?:[,!:]|\n|$)|([A-Z][\p{L}'-]+)\s*,))",
        false);
    core::Regex thanks = compile_regex(
        R"(^\s*(?i:thanks|thank you)(?:\s+(?i:so much|a lot))?\s*,?\s+([A-Z][\p{L}'-]+)\b)", false);
    core::Regex subject = compile_regex(R"(^\s*subject\s*:\s*(.+))");
    core::Regex drafting = compile_regex(
        R"(^\s*(?:please\s+|can you\s+|could you\s+|help me\s+)?(?:(?:draft|write|compose)\s+(?:a|an|the|me|up|this|my|some)|(?:rewrite|reword|rephrase|summari[sz]e|proofread)\s+(?:this|that|the|it|my))\b)");
    core::Regex remind = compile_regex(R"(\b(remind me|don't let me forget)\b)");
    core::Regex obligation = compile_regex(R"(\b(need to|have to|must)\b)");
    core::Regex lead_in = compile_regex(
        R"(^.*?\b(i'll|i will|i'm going to|i am going to|i'm gonna|we'll|we will|let me|i need to|i have to|i must|remind me to|don't let me forget to)\s+)");
    core::Regex filler = compile_regex(R"(^(also|just|definitely|quickly|then)\s+)");
};

const TodoPatterns& patterns() {
    static const TodoPatterns p;  // thread-safe once-only initialisation
    return p;
}

// Capitalised words that the name patterns would take for a person, such as "Sure" in "Sure,
// sounds good". The comparison is exact, so a new word needs its capital, and the array size must
// grow with it.
constexpr std::array<std::string_view, 67> kNotNameWords = {
    "Thanks", "Thank", "Okay", "Ok", "So", "Yes", "Yeah", "No", "Sure", "Also", "Great", "Best", "Cheers",
    "Regards", "Hey", "Hi", "Hello", "Well", "Right", "Alright", "Sorry", "Team", "All", "Everyone", "Guys",
    "Folks", "Actually", "Honestly", "Again", "Now", "Then", "Awesome", "Perfect", "Cool", "Nice", "Amazing",
    "Noted", "Understood", "Absolutely", "Totally", "Done", "Wow", "Oh", "Hmm", "Agreed", "Correct", "Exactly",
    "Fair", "Fine", "Good", "Lovely", "Hope", "Please", "Just", "Basically", "Unfortunately", "Apologies",
    "Firstly", "Anyway", "Btw", "Morning", "Evening", "Congrats", "Congratulations", "Sounds", "Yep", "Hiya",
};

// Five days (5 × 86,400 s). An older email yields no reply to-do, but its promises still count.
constexpr std::int64_t kReplyWindowSeconds = 432'000;

std::string without_custom(std::string style) {
    constexpr std::string_view kCustom = " + custom";
    for (auto at = style.find(kCustom); at != std::string::npos; at = style.find(kCustom)) style.erase(at, kCustom.size());
    return style;
}

// The result is a view into `text` and lives no longer than it does. Matching goes byte by byte,
// so `chars` should hold ASCII only.
std::string_view trim_chars(std::string_view text, std::string_view chars) {
    const auto first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

// The first n characters split at blanks, the last piece dropped unless it is the only one, and "…".
std::string cut_at_blank(std::string_view text, std::size_t n) {
    const std::string head = core::first_chars(text, n);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at = head.find(' '); at != std::string::npos; at = head.find(' ', start)) {
        pieces.push_back(head.substr(start, at - start));
        start = at + 1;
    }
    pieces.push_back(head.substr(start));
    // The limit may have cut the last word in half, so it goes. A lone piece stays, or only the
    // ellipsis would be left.
    if (pieces.size() > 1) pieces.pop_back();
    return core::join(pieces, " ") + "\u2026";
}

std::string promise_title(std::string_view sentence) {
    const auto& p = patterns();
    std::string title(trim_chars(sentence, ".! "));
    title = p.lead_in.replace_first(title, "");
    title = p.filler.replace_first(title, "");
    if (core::char_count(title) >= 71) {
        // A title of 71 characters or more ends at its first comma, provided 13 characters or more
        // stand before it. "On Monday, …" has only 9, so the comma stays and the cut at a blank
        // below does the shortening.
        if (auto comma = title.find(','); comma != std::string::npos && core::char_count(title.substr(0, comma)) >= 13) {
            title.erase(comma);
        }
    }
    if (core::char_count(title) >= 71) title = cut_at_blank(title, 70);
    if (title.empty()) return std::string(sentence);
    // Only the first character is raised. It is decoded as UTF-8 so that a letter of several bytes
    // is replaced whole, and first.length skips just those bytes.
    const core::Utf8Char first = core::decode_utf8(title, 0);
    std::string upper;
    core::append_utf8(upper, first.cp);
    return core::to_upper(upper) + title.substr(first.length);
}

std::optional<std::string> person_of(std::string_view body) {
    const auto& p = patterns();
    std::string name;
    // Thanks come before a greeting, and the greeting is not tried once thanks have matched:
    // "Thanks Team" gives no person at all.
    if (auto m = p.thanks.find(body)) {
        name = std::string(m->groups[1].in(body));
    } else if (auto g = p.greeting.find(body)) {
        name = std::string(g->groups[1].set ? g->groups[1].in(body) : g->groups[2].in(body));
    }
    if (name.empty() || std::ranges::find(kNotNameWords, name) != kNotNameWords.end()) return std::nullopt;
    return name;
}

}  // namespace

std::vector<std::string> split_sentences(std::string_view text) {
    std::vector<std::string> out;
    auto keep = [&](std::string_view piece) {
        piece = core::trim(piece);
        if (core::char_count(piece) > 3) out.emplace_back(piece);
    };
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const core::Utf8Char c = core::decode_utf8(text, i);
        const std::size_t next = i + c.length;
        if (c.cp == U'\n') {
            keep(text.substr(start, i - start));
            start = next;
        } else if (c.cp == U'.' || c.cp == U'!' || c.cp == U'?') {
            // A mark inside a word doesn't end a sentence: "v2.1 is out. Ship it" splits after
            // "out." and not after "v2.". In "Wait... okay" only the third dot ends it.
            if (next >= text.size() || core::is_white_space(core::decode_utf8(text, next).cp)) {
                keep(text.substr(start, next - start));
                start = next;
            }
        }
        i = next;
    }
    keep(text.substr(start));
    return out;
}

std::string reply_todo_title(const std::optional<std::string>& person, const std::optional<std::string>& subject) {
    if (subject) {
        std::string shown = core::char_count(*subject) > 48 ? cut_at_blank(*subject, 48) : *subject;
        return "See if " + person.value_or("they") + " replied to \u201C" + shown + "\u201D";
    }
    if (person) return "See if " + *person + " replied";
    return "See if they replied to your email";
}

std::optional<core::SystemTime> at_ten_local(date::local_days day) {
    return core::local_time_on(day, std::chrono::hours(10));
}

Todo new_todo_record(const history::Zib& zib, TodoKind kind, std::string title, std::string said,
                     std::optional<std::string> person, std::optional<ParsedDue> due, core::SystemTime created) {
    Todo t;
    t.id = core::uuid_v4();
    t.zibId = zib.id;
    t.kind = kind;
    t.title = std::move(title);
    t.said = std::move(said);
    t.app = zib.app;
    t.bundleID = zib.bundleID;
    t.person = std::move(person);
    if (due) {
        t.due = due->due;
        t.timed = due->timed;
    }
    t.created = created;
    return t;
}

std::vector<Todo> detect_todos(const history::Zib& zib, bool strict) {
    const auto& p = patterns();
    const core::SystemTime now = core::now();
    // Due dates are worked out from the moment of dictation, not from the time of this check; now
    // stands in when the date can't be parsed.
    const core::SystemTime moment = core::parse_rfc3339(zib.date).value_or(now);

    const std::string style = without_custom(zib.style);
    if (style != "Chat" && style != "Email" && style != "General" && style != "Document") return {};
    if (zib.bundleID.starts_with("tovik")) return {};
    if (p.drafting.matches(zib.text)) return {};

    std::optional<std::string> subject;
    std::string_view body = zib.text;
    const auto line_end = zib.text.find('\n');
    std::string_view first_line = std::string_view(zib.text).substr(0, line_end);
    if (first_line.ends_with('\r')) first_line.remove_suffix(1);
    if (auto m = p.subject.find(first_line)) {
        std::string s(core::trim(m->groups[1].in(first_line)));
        // Strips stacked prefixes in one go: "re: fwd: budget" becomes "budget". If nothing
        // remains there is no subject, yet the line still stays out of the body.
        s = compile_regex(R"(^((re|fwd?|follow[- ]?up)\s*:\s*)+)").replace_first(s, "");
        s = std::string(core::trim(s));
        if (!s.empty()) subject = s;
        body = line_end == std::string::npos ? std::string_view() : std::string_view(zib.text).substr(line_end);
    }

    const std::optional<std::string> person = person_of(body);

    std::vector<Todo> out;
    const auto sentences = split_sentences(body);
    for (const auto& sentence : sentences) {
        if (sentence.ends_with('?')) continue;
        if (!p.commitment.matches(sentence)) continue;
        if (p.not_commitment.matches(sentence)) continue;
        const auto due = parse_due(sentence, moment);
        bool accepted = p.remind.matches(sentence);
        if (!accepted) {
            accepted = !strict || due.has_value() || (style == "Document" && p.obligation.matches(sentence));
        }
        if (!accepted) continue;
        out.push_back(new_todo_record(zib, TodoKind::Promise, promise_title(sentence), sentence, person, due, moment));
    }

    if (style == "Email" && moment > now - std::chrono::seconds(kReplyWindowSeconds)) {
        for (const auto& sentence : sentences) {
            // "Let me know if you have questions" matches both patterns, so it is passed over as a
            // closing phrase.
            if (!p.ask.matches(sentence) || p.polite_close.matches(sentence)) continue;
            std::optional<ParsedDue> due;
            // Two days after the dictation, marked untimed: a Monday email falls due on Wednesday,
            // and reminder_time then goes by the day, not by 10:00.
            if (auto at = at_ten_local(core::local_day(moment) + date::days(2))) due = ParsedDue{*at, false};
            out.push_back(new_todo_record(zib, TodoKind::Reply, reply_todo_title(person, subject), sentence, person, due, moment));
            break;
        }
    }
    return out;
}

}  // namespace tovik::todos
