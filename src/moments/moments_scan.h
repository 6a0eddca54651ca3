// The moments scan: the chat service picks at most three post-worthy moments out of the last week of
// zibs, and the "moments" thread runs it about once an hour (asking the model at most once in 20 hours).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tasks.h"
#include "moments/moment_needs.h"
#include "moments/moment_store.h"
#include "settings/config.h"
#include "history/history.h"

namespace tovik::moments {

inline constexpr std::chrono::seconds kScanFirstWait{90};
// The loop waits 3,600 s after a scan and then 90 s more before the next one.
inline constexpr std::chrono::seconds kScanPeriod{3'690};
inline constexpr std::chrono::seconds kScanAgainAfter{72'000};  // an unforced scan needs more than this
inline constexpr std::chrono::seconds kScanWindow{604'800};     // zibs looked at: the last 7 days
inline constexpr std::size_t kMostMomentsPerScan = 3;

// Moments are on: findMoments and useLLM.
bool moments_on(const settings::Config& config);

// lastScan as a scan may trust it: none when it lies in the future (the clock was set back since), so
// that such a stamp neither holds the scans off nor hides the zibs of the last week.
std::optional<core::SystemTime> usable_last_scan(const std::optional<core::SystemTime>& lastScan);

// Whether an unforced scan asks the model: without a usable lastScan when there is any zib; with one,
// when more than 20 hours have passed and some zib is newer than it. A date that does not read counts
// as now.
bool moments_scan_due(const std::optional<core::SystemTime>& lastScan, const std::vector<history::Zib>& history);

// The zibs a scan looks at, in history order: dated after the cutoff (now - 7 days, or `since` when
// later; a date that does not read counts as now), with at least 6 words in `raw`; the newest 220.
std::vector<history::Zib> scanned_zibs(const std::vector<history::Zib>& history,
                                       const std::optional<core::SystemTime>& since);

// "\nNames they use, spelled right: ..." from the first 80 vocabulary entries; empty without any.
std::string vocabulary_note(const settings::Config& settings);

// The scan's system and user messages.
struct ScanPrompt {
    std::string system;
    std::string user;
};
ScanPrompt moments_prompt(const std::vector<history::Zib>& scanned, const std::vector<Moment>& known,
                          const settings::Config& settings);

// One reply block: value by label (MOMENT, FACTS, WHY, KIND, FROM).
using ReplyBlock = std::map<std::string, std::string>;
// The blocks of a reply, in order; blocks that hold no label are left out.
std::vector<ReplyBlock> parse_moments_reply(std::string_view reply);
// Appends the moment of a block that holds a non-empty MOMENT (new id, found now); sources are the ids
// of the scanned zibs its FROM numbers (1-based) name.
void build_moment(const ReplyBlock& block, const std::vector<history::Zib>& scanned, std::vector<Moment>& out);
// The names check: the moment names at least one scanned zib, and every vocabulary entry of 4 or more
// characters that its title or facts mention is also in those zibs' raw or tidied text.
bool moment_mentions_words(const Moment& moment, const std::vector<history::Zib>& scanned,
                           const settings::Config& settings);

// Builds the prompt, asks the chat service (500 tokens, temperature 0.3, 60 s) and answers the first
// three moments of the reply that pass the names check; an empty list without asking when no zib
// qualifies; none when the call failed. Blocking (network); takes no lock.
std::optional<std::vector<Moment>> find_moments_with_llm(const std::vector<history::Zib>& history,
                                                         const std::optional<core::SystemTime>& since,
                                                         const std::vector<Moment>& known,
                                                         const settings::Config& settings);

// One scan (forced: whatever lastScan says, over the whole last week). Answers false only when the
// model was asked and the call failed. Does nothing while moments are off or another scan runs. A scan
// that works sends "moments-changed" when it starts and when it ends, logs "moments: {n} found" when
// the model answered, and sets lastScan. Blocking; any thread.
bool scan_moments(const MomentNeedsHandle& needs, bool force);

// The "moments" thread: an unforced scan 90 s after start and then 3,690 s after each scan ended, until
// stop() or destruction. The waits can be shortened for tests.
class MomentsThread {
public:
    explicit MomentsThread(MomentNeedsHandle needs, std::chrono::milliseconds first = kScanFirstWait,
                           std::chrono::milliseconds period = kScanPeriod);
    void stop() { thread_.stop(); }

private:
    core::RepeatingThread thread_;
};

}  // namespace tovik::moments
