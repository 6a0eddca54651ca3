/*
 * Turns a start-up note into the notice the user sees. show_note passes the note to
 * startup_notice_request, which picks texts, icon and buttons by kind, and the application handle
 * shows the result. What holds for several kinds, waiting and the spoken text, is worked out once
 * after the switch.
 */
#include "app/startup_needs_app.h"

#include "app/notice_actions.h"
#include "core/text.h"

namespace tovik::app {

namespace {

using Kind = startup::StartupNotice::Kind;

class AppStartupNeeds final : public startup::StartupNeeds {
public:
    explicit AppStartupNeeds(AppHandle app) : app_(std::move(app)) {}

    void show_note(const startup::StartupNotice& note) override {
        app_->show_notice(startup_notice_request(app_, note), std::nullopt);
    }
    void hide_note() override { app_->hide_notice(); }

private:
    const AppHandle app_;
};

}  // namespace

// The note's `first` and `second` change meaning with the kind: `first` is the whole title for
// Ready, the version for Updated and the detail for SetupNeeded. A new kind needs its own case,
// because without one title and detail stay empty and the spoken text is just ". ".
NoticeRequest startup_notice_request(const AppHandle& app, const startup::StartupNotice& note) {
    NoticeRequest r;
    r.placement = NoticePlacement::TopLower;
    r.guard_clicks = true;
    switch (note.kind) {
        case Kind::GettingReady:
            r.kind = NoticeKind::Info;
            r.icon = "hourglass";
            r.title = "Getting ready…";
            r.detail = "Loading the speech model. A few seconds.";
            // Set by hand because this is an Info notice, and the rule after the switch covers
            // only those that ask.
            r.waits = true;
            break;
        case Kind::Ready:
            r.kind = NoticeKind::Info;
            r.icon = "info";
            r.title = note.first;
            r.detail = note.second;
            break;
        case Kind::Updated:
            r.kind = NoticeKind::Info;
            r.icon = "arrow-up";
            r.title = "Updated to " + note.first;
            r.detail = note.second;
            // The version goes into the action as well as the title, so the button opens the news
            // for the version named above it.
            r.buttons.push_back({"What's new", {}, std::nullopt, std::nullopt, show_whats_new(app, note.first)});
            break;
        case Kind::MicOff:
            r.kind = NoticeKind::Asks;
            r.icon = "mic-off";
            r.title = "Tovik can't hear you";
            r.detail = "Microphone access is off, so your next zib won't work.";
            r.buttons.push_back({"Open Settings", {}, std::nullopt, "↵", open_microphone_settings()});
            // The null action means the button does nothing beyond answering the notice.
            r.buttons.push_back({"Not now", {}, std::nullopt, "esc", nullptr});
            break;
        case Kind::SetupNeeded:
            r.kind = NoticeKind::Asks;
            r.icon = "warning";
            r.title = "Setup needed";
            r.detail = note.first;
            r.buttons.push_back({"Close", {}, std::nullopt, "esc", nullptr});
            break;
        case Kind::StoppedStarting:
            r.kind = NoticeKind::Asks;
            r.icon = "warning";
            r.title = "Tovik couldn't start";
            r.detail = "It stopped twice while opening. A report helps us fix it.";
            r.buttons.push_back({"Send report", {}, std::nullopt, "↵", send_start_report(app)});
            // Same label as the button under ImportantFix but a different action, so the two are
            // not interchangeable.
            r.buttons.push_back({"Open Tovik", {}, std::nullopt, std::nullopt, open_after_stop(app)});
            break;
        case Kind::ImportantFix:
            r.kind = NoticeKind::Asks;
            r.icon = "arrow-up";
            r.title = "Important fix ready";
            r.detail = "Open Tovik to install. Takes about 3 s.";
            r.buttons.push_back({"Open Tovik", {}, std::nullopt, "↵", open_main(app)});
            r.buttons.push_back({"Not now", {}, std::nullopt, "esc", nullptr});
            break;
    }
    // A notice that asks must wait for its answer, so a case that sets Asks needn't set this too.
    if (r.kind == NoticeKind::Asks) r.waits = true;
    // Built last, from the finished texts. The separator dot becomes a sentence break: title
    // "Ready" with detail "A · B" is spoken as "Ready. A. B".
    r.spoken = core::replace_all(r.title + ". " + r.detail, " · ", ". ");
    return r;
}

startup::StartupNeedsHandle make_startup_needs(const AppHandle& app) { return std::make_shared<AppStartupNeeds>(app); }

}  // namespace tovik::app
