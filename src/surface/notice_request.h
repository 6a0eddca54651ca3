// The notice records: what a caller asks `show_notice` for, and what the notice page is sent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tovik::surface {

// Colour and manner of a notice; written to the page as "done", "info", "headsUp", "asks".
enum class NoticeKind : std::uint8_t { Done = 0, Info = 1, HeadsUp = 2, Asks = 3 };
std::string_view notice_kind_name(NoticeKind kind);

// Where the card is shown: next to the caret (or the pointer), centred 10 or 40 logical pixels below
// the top of the work area. Both top placements are written to the page as "top".
enum class NoticePlacement : std::uint8_t { AtCursor = 0, Top = 1, TopLower = 2 };

// A one-shot action run on the pressing thread after the notice has been hidden; dropped unrun when
// the notice goes away without it. Empty: no action.
using NoticeAction = std::function<void()>;

struct NoticeRequestChoice {
    std::string label;
    std::string note;  // shown at the right of the entry; may be empty
    NoticeAction action;
    bool enabled = true;
};

struct NoticeRequestButton {
    std::string label;
    std::vector<NoticeRequestChoice> choices;  // empty for a plain button
    std::optional<std::string> list_title;     // heading of the choice list
    std::optional<std::string> key;            // key hint on the button ("esc" makes it the Esc button)
    NoticeAction action;
};

struct NoticeRequest {
    std::string title;
    std::string detail;
    std::vector<NoticeRequestButton> buttons;  // the first one is the default (Enter)
    std::optional<std::string> spoken;         // none: title, ". " and detail
    std::string icon;
    bool waits = false;         // no countdown: stays until pressed, closed or replaced
    bool guard_clicks = false;  // passed through to the page
    NoticePlacement placement = NoticePlacement::AtCursor;
    NoticeKind kind = NoticeKind::Info;
};

// The card's width in page pixels: 360 at the top, 330 at the cursor.
int notice_card_width(NoticePlacement placement);

// The request's spoken text, or title, ". " and detail.
std::string notice_spoken(const NoticeRequest& request);

// The payload of the event "notice": id, kind, title, detail, icon, buttons, waits, guardClicks, from,
// width, spoken, in that order. Actions never leave the native side.
core::OrderedJson notice_json(std::uint64_t id, const NoticeRequest& request);

}  // namespace tovik::surface
