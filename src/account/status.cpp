/*
 * Gathers the account state into one status record and turns that record into the JSON the pages
 * get. The event payload chains the two steps, so it is built anew on each call and nothing is
 * cached here.
 */
#include "account/status.h"

#include "account/client.h"

namespace tovik::account {

AccountStatus get_account_status() {
    AccountSnapshot snapshot = account_snapshot();
    AccountStatus status;
    status.configured = account_server().has_value();
    status.user = std::move(snapshot.user);
    status.last_sync = snapshot.last_sync;
    status.waiting = snapshot.waiting;
    return status;
}

core::OrderedJson write_account_status(const AccountStatus& status) {
    core::OrderedJson out = core::OrderedJson::object();
    out["configured"] = status.configured;
    // A default OrderedJson is null, so with nobody signed in the member is still present.
    out["user"] = status.user ? write_user(*status.user) : core::OrderedJson();
    out["lastSync"] = status.last_sync ? core::OrderedJson(core::format_utc_rfc3339_exact(*status.last_sync))
                                       : core::OrderedJson();
    out["waiting"] = status.waiting;
    return out;
}

core::OrderedJson account_status_payload() { return write_account_status(get_account_status()); }

}  // namespace tovik::account
