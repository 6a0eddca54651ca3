/*
 * Searches recent dictation for things worth a post and stores what the model finds. scan_moments,
 * run by the timer of MomentsThread or called with force, claims scan_running, takes a snapshot of
 * the store and checks whether a scan is due. find_moments_with_llm then picks the zibs, sends
 * them as numbered lines, and turns the reply into moments. Those numbers are the only way back to
 * the zibs, so the prompt, build_moment and the name check must all use the same scanned list.
 * finish_scan adds the result and moves lastScan.
 */
#include "moments/moments_scan.h"

#include <algorithm>
#include <charconv>

#include "core/crypto.h"
#include "core/log.h"
#include "core/text.h"
#include "settings/store.h"
#include "tidy/chat_client.h"
#include "tidy/tidy.h"

namespace tovik::moments {

namespace {

constexpr std::size_t kMinWords = 6;
constexpr std::size_t kMostZibs = 220;
constexpr std::size_t kLineChars = 200;
constexpr std::size_t kMostNames = 80;
constexpr std::size_t kShortestName = 4;
constexpr std::uint64_t kScanMaxTokens = 500;
constexpr double kScanTemperature = 0.3;
constexpr double kScanTimeoutSeconds = 60.0;

// The labels asked for here are the ones in kLabels and those build_moment looks up; renaming one
// means changing all three places.
constexpr std::string_view kScanPromptLines[] = {
    "You help a busy person post more on LinkedIn and X about their own work. Below are things they dictated "
    "this week: messages to people and requests to their AI assistants. Find up to 3 moments worth a post, "
    "things the user themselves did: built or shipped something, hit a milestone, solved a hard problem, "
    "learned something useful, ran or joined an event, or want to thank someone for. A request to an assistant "
    "counts when it shows what they're building (\"add Parakeet as a recogniser\" means they're building that). "
    "Skip routine work, complaints, private or confidential matters (money, contracts, customers, hiring, HR), "
    "and anything already in the known list. Fewer is fine; none is fine.",
    "",
    "For each moment, reply with exactly these lines, and a blank line between moments, nothing else:",
    "MOMENT: <what they did, under 9 words, starting with a verb in the past tense>",
    "FACTS: <what happened, one or two sentences in the first person, using only what the lines say; name the "
    "product or project exactly as the lines do, never guess one>",
    "WHY: <why people would care, one short sentence>",
    "KIND: <built|shipped|milestone|solved|learned|event|thanks>",
    "FROM: <the numbers of the lines it comes from, comma-separated>",
    "If there are none, reply NONE.",
};

constexpr std::string_view kLabels[] = {"MOMENT", "FACTS", "WHY", "KIND", "FROM"};

// A zib's date; one that does not read counts as now.
core::SystemTime zib_time(const history::Zib& zib) { return core::parse_rfc3339(zib.date).value_or(core::now()); }

// The label of a reply line: letters only at both ends, upper-cased.
std::string reply_label(std::string_view text) {
    // Numbering or marks around a label don't hide it: "1. Why" gives "WHY". Characters between
    // letters stay, so a longer phrase before a colon doesn't match a label.
    return core::to_upper(core::trim_code_points_if(text, [](char32_t cp) { return !core::is_alphabetic(cp); }));
}

// A label the model left out reads as an empty text.
std::string block_value(const ReplyBlock& block, const std::string& label) {
    auto it = block.find(label);
    return it == block.end() ? std::string() : it->second;
}

// Clears scan_running however the scan ends, and tells the page once the scan had announced itself.
class ScanGuard {
public:
    // Build it only after winning the exchange on scan_running; otherwise its destructor would
    // clear the flag of a scan that is still running.
    explicit ScanGuard(const MomentNeedsHandle& needs) : needs_(needs) {}
    ~ScanGuard() {
        // The flag is cleared before the notice, so a page that asks for the list on hearing it no
        // longer sees this scan as running.
        scan_running.store(false);
        if (announced_) needs_->moments_changed();
    }
    ScanGuard(const ScanGuard&) = delete;
    ScanGuard& operator=(const ScanGuard&) = delete;

    void announce() {
        announced_ = true;
        needs_->moments_changed();
    }

private:
    // A reference, not a share of its own: the caller's handle must outlive the guard.
    const MomentNeedsHandle& needs_;
    bool announced_ = false;
};

}  // namespace

bool moments_on(const settings::Config& config) { return config.findMoments && config.useLLM; }

// A last scan in the future, as after the clock was set back, counts as none; otherwise no scan
// would be due until the clock had caught up.
std::optional<core::SystemTime> usable_last_scan(const std::optional<core::SystemTime>& lastScan) {
    if (lastScan && *lastScan > core::now()) return std::nullopt;
    return lastScan;
}

// The first scan needs only some history. Later ones need more than kScanAgainAfter since the last
// and a zib newer than it; a zib whose date doesn't read counts as now and so as new.
bool moments_scan_due(const std::optional<core::SystemTime>& given, const std::vector<history::Zib>& history) {
    const std::optional<core::SystemTime> lastScan = usable_last_scan(given);
    if (!lastScan) return !history.empty();
    if (core::now() - *lastScan <= kScanAgainAfter) return false;
    return std::ranges::any_of(history, [&](const history::Zib& zib) { return zib_time(zib) > *lastScan; });
}

// Starts at the later of the window's beginning and the last scan. Words are counted in raw, while
// the prompt shows text.
std::vector<history::Zib> scanned_zibs(const std::vector<history::Zib>& history,
                                       const std::optional<core::SystemTime>& since) {
    core::SystemTime cutoff = core::now() - kScanWindow;
    if (since && *since > cutoff) cutoff = *since;
    std::vector<history::Zib> scanned;
    std::ranges::copy_if(history, std::back_inserter(scanned), [&](const history::Zib& zib) {
        return zib_time(zib) > cutoff && tidy::count_words(zib.raw) >= kMinWords;
    });
    // Takes the surplus off the front: of 250 zibs the first 30 go and the last 220 stay in their
    // order.
    if (scanned.size() > kMostZibs) scanned.erase(scanned.begin(), scanned.end() - kMostZibs);
    return scanned;
}

// Starts with a line feed so that it can be appended to a system message as it is, here and in
// draft_prompt; without a vocabulary it adds nothing.
std::string vocabulary_note(const settings::Config& settings) {
    if (settings.vocabulary.empty()) return {};
    const std::size_t n = std::min(settings.vocabulary.size(), kMostNames);
    const std::vector<std::string> names(settings.vocabulary.begin(), settings.vocabulary.begin() + n);
    return "\nNames they use, spelled right: " + core::join(names, ", ") +
           ". Speech recognition sometimes mangles them (\"Velmow\", \"Bell mo\" for \"Velmo\"); write them as listed.";
}

ScanPrompt moments_prompt(const std::vector<history::Zib>& scanned, const std::vector<Moment>& known,
                          const settings::Config& settings) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        const history::Zib& zib = scanned[i];
        lines.push_back(std::to_string(i + 1) + ". [" + core::format_local(zib_time(zib), "%a") + " \u00B7 " + zib.app +
                        "] " + core::line_feeds_to_blanks(core::first_chars(zib.text, kLineChars)));
    }
    std::vector<std::string> titles;
    // The scan passes all stored moments, posted and dismissed ones too, so that the model is told
    // not to bring them up again.
    for (const auto& m : known) titles.push_back("- " + m.title);
    const std::string known_list = titles.empty() ? std::string("(none)") : core::join(titles, "\n");

    ScanPrompt prompt;
    prompt.system =
        core::join(std::vector<std::string>(std::begin(kScanPromptLines), std::end(kScanPromptLines)), "\n") +
        vocabulary_note(settings);
    prompt.user = "Known moments:\n" + known_list + "\n\nWhat they dictated:\n" + core::join(lines, "\n");
    return prompt;
}

// A block ends at a blank line, at a second MOMENT or at the end of the reply. If a blank line
// splits a moment, the rest forms a block without a title, which build_moment drops.
std::vector<ReplyBlock> parse_moments_reply(std::string_view reply) {
    std::vector<ReplyBlock> blocks;
    ReplyBlock current;
    const auto close = [&] {
        if (!current.empty()) blocks.push_back(std::move(current));
        current.clear();
    };
    for (const std::string_view piece : core::split_lines(reply)) {
        const std::string_view line = core::trim(piece);
        const auto colon = line.find(':');
        // Text without a colon is passed over, so the reply "NONE" gives no blocks.
        if (colon == std::string_view::npos) {
            if (line.empty()) close();
            continue;
        }
        const std::string label = reply_label(line.substr(0, colon));
        if (std::ranges::find(kLabels, label) == std::end(kLabels)) continue;
        if (label == "MOMENT" && current.contains(label)) close();
        // Only the first colon separates, so "WHY: simple: it works" keeps "simple: it works". Any
        // label but MOMENT that comes twice in a block keeps its last value.
        current[label] = std::string(core::trim(line.substr(colon + 1)));
    }
    close();
    return blocks;
}

// Adds one moment to out, or nothing when no title is left after trimming full stops and quotes
// from its ends.
void build_moment(const ReplyBlock& block, const std::vector<history::Zib>& scanned, std::vector<Moment>& out) {
    std::string title = core::trim_code_points(block_value(block, "MOMENT"), U".\"");
    if (title.empty()) return;
    Moment m;
    m.id = core::uuid_v4();
    m.title = std::move(title);
    m.facts = block_value(block, "FACTS");
    m.why = block_value(block, "WHY");
    m.kind = block.contains("KIND") ? core::to_lower(block.at("KIND")) : std::string("built");
    const std::string from = block_value(block, "FROM");
    // Picks out each run of digits and ignores what lies between. With 10 scanned zibs, "2, 14"
    // keeps only the second zib, and "2-4" gives the second and the fourth, not the third.
    std::size_t i = 0;
    while (i < from.size()) {
        if (from[i] < '0' || from[i] > '9') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < from.size() && from[j] >= '0' && from[j] <= '9') ++j;
        std::uint64_t n = 0;
        auto [ptr, ec] = std::from_chars(from.data() + i, from.data() + j, n);
        // Zero, numbers past the list and those too large for 64 bits are skipped, which also
        // keeps the index in range.
        if (ec == std::errc() && n >= 1 && n <= scanned.size()) m.sources.push_back(scanned[n - 1].id);
        i = j;
    }
    m.angle = std::string(kDefaultAngle);
    m.found = core::now();
    out.push_back(std::move(m));
}

// Guards against made-up names: each vocabulary entry that the title or facts mention must also
// occur in a source zib. If a moment says "Parakeet" and none of its sources do, it is dropped.
// Matching ignores case and finds parts of words, so entries under 4 characters are not checked. A
// moment without a source zib fails.
bool moment_mentions_words(const Moment& moment, const std::vector<history::Zib>& scanned,
                           const settings::Config& settings) {
    std::vector<std::string> sources;
    for (const auto& zib : scanned) {
        if (std::ranges::find(moment.sources, zib.id) != moment.sources.end())
            sources.push_back(core::to_lower(zib.raw + " " + zib.text));
    }
    if (sources.empty()) return false;
    const std::string source_text = core::join(sources, " ");
    const std::string moment_text = core::to_lower(moment.title + " " + moment.facts);
    return std::ranges::all_of(settings.vocabulary, [&](const std::string& entry) {
        const std::string name = core::to_lower(entry);
        if (core::char_count(name) < kShortestName || moment_text.find(name) == std::string::npos) return true;
        return source_text.find(name) != std::string::npos;
    });
}

// None means that the call failed; an empty list means there was nothing to send or nothing to
// keep.
std::optional<std::vector<Moment>> find_moments_with_llm(const std::vector<history::Zib>& history,
                                                         const std::optional<core::SystemTime>& since,
                                                         const std::vector<Moment>& known,
                                                         const settings::Config& settings) {
    const std::vector<history::Zib> scanned = scanned_zibs(history, since);
    if (scanned.empty()) return std::vector<Moment>{};
    const ScanPrompt prompt = moments_prompt(scanned, known, settings);
    settings::Config call = settings;
    call.llmTimeout = kScanTimeoutSeconds;
    auto reply = tidy::chat_completion(call, prompt.system, prompt.user, kScanMaxTokens, kScanTemperature);
    if (!reply) return std::nullopt;
    std::vector<Moment> built;
    for (const auto& block : parse_moments_reply(*reply)) build_moment(block, scanned, built);
    // The cut comes before the name check, so a moment dropped below isn't replaced by a later one
    // from the reply.
    if (built.size() > kMostMomentsPerScan) built.resize(kMostMomentsPerScan);
    std::erase_if(built, [&](const Moment& m) { return !moment_mentions_words(m, scanned, settings); });
    return built;
}

// False only when the model call failed; a scan that is switched off, already running or not due
// answers true.
bool scan_moments(const MomentNeedsHandle& needs, bool force) {
    const settings::Config settings = settings::current_config();
    if (!moments_on(settings)) return true;
    if (scan_running.exchange(true)) return true;
    ScanGuard guard(needs);

    const std::vector<history::Zib> history = history::load_history();
    const Stored stored = scan_snapshot();
    // Leaving before announce() means that the guard clears the flag without any notice to the
    // page.
    if (!force && !moments_scan_due(stored.lastScan, history)) return true;
    guard.announce();

    // A forced scan goes over the whole window again; the known moments in the prompt are there to
    // keep repeats out.
    const std::optional<core::SystemTime> since = force ? std::nullopt : usable_last_scan(stored.lastScan);
    auto found = find_moments_with_llm(history, since, stored.items, settings);
    if (found) core::log_line("moments: " + std::to_string(found->size()) + " found");
    // A failed call is stored as an empty result: lastScan moves all the same, so the timer's
    // scans wait out kScanAgainAfter. The guard is still alive here, so its closing notice comes
    // after the new moments are in the store.
    if (auto saved = finish_scan(found.value_or(std::vector<Moment>{})); !saved)
        core::log_line("moments: " + saved.error());
    return found.has_value();
}

// The thread's function owns the handle, which keeps it alive for the reference in ScanGuard.
MomentsThread::MomentsThread(MomentNeedsHandle needs, std::chrono::milliseconds first, std::chrono::milliseconds period)
    : thread_("moments", first, period, [needs = std::move(needs)] { (void)scan_moments(needs, false); }) {}

}  // namespace tovik::moments
