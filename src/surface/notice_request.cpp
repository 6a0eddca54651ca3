/*
 * Turns a notice request into the JSON its page is sent, filling in the kind's name, the card
 * width and the spoken text. Actions are left out, so the order of buttons and choices has to
 * match the request's: their positions are the indexes under which Notices keeps the actions.
 */
#include "surface/notice_request.h"

namespace tovik::surface {

std::string_view notice_kind_name(NoticeKind kind) {
    switch (kind) {
        case NoticeKind::Done:
            return "done";
        case NoticeKind::Info:
            return "info";
        case NoticeKind::HeadsUp:
            return "headsUp";
        case NoticeKind::Asks:
            return "asks";
    }
    // Reached only by a value outside the enum.
    return "info";
}

int notice_card_width(NoticePlacement placement) { return placement == NoticePlacement::AtCursor ? 330 : 360; }

std::string notice_spoken(const NoticeRequest& request) {
    // A spoken text that is set but empty is used as it is. Otherwise title "Saved" and detail
    // "Two files" give "Saved. Two files".
    return request.spoken ? *request.spoken : request.title + ". " + request.detail;
}

core::OrderedJson notice_json(std::uint64_t id, const NoticeRequest& request) {
    using core::OrderedJson;
    OrderedJson buttons = OrderedJson::array();
    for (const auto& button : request.buttons) {
        OrderedJson choices = OrderedJson::array();
        for (const auto& choice : button.choices) {
            OrderedJson c = OrderedJson::object();
            c["label"] = choice.label;
            c["note"] = choice.note;
            c["enabled"] = choice.enabled;
            choices.push_back(std::move(c));
        }
        OrderedJson b = OrderedJson::object();
        b["label"] = button.label;
        // A missing key or list title is written as null and a plain button gets an empty choices
        // array, so each button has the same four fields.
        b["key"] = button.key ? OrderedJson(*button.key) : OrderedJson(nullptr);
        b["listTitle"] = button.list_title ? OrderedJson(*button.list_title) : OrderedJson(nullptr);
        b["choices"] = std::move(choices);
        buttons.push_back(std::move(b));
    }
    OrderedJson n = OrderedJson::object();
    n["id"] = id;
    n["kind"] = std::string(notice_kind_name(request.kind));
    n["title"] = request.title;
    n["detail"] = request.detail;
    n["icon"] = request.icon;
    n["buttons"] = std::move(buttons);
    n["waits"] = request.waits;
    n["guardClicks"] = request.guard_clicks;
    n["from"] = request.placement == NoticePlacement::AtCursor ? "cursor" : "top";
    n["width"] = notice_card_width(request.placement);
    n["spoken"] = notice_spoken(request);
    return n;
}

}  // namespace tovik::surface
