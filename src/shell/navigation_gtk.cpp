// Where our pages may go on WebKitGTK: only our own origin inside our windows; an outside link the user
// followed opens in the browser.
#include "platform/platform.h"
#include "shell/shell_state_gtk.h"

namespace tovik::shell {

namespace {

bool is_external_link(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Off our origin: never inside our windows. A link the user followed opens in the browser.
    const bool followed = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                          (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
                           webkit_navigation_action_is_user_gesture(action));
    if (followed && is_external_link(uri)) {
        if (auto& launcher = platform::current().launcher) (void)launcher->open_url(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

void keep_navigation_on_our_origin(Shell::State::View& view) {
    g_signal_connect(view.web, "decide-policy", G_CALLBACK(on_decide_policy), &view);
}

}  // namespace tovik::shell
