// Google's token answers and the stored connection: the Tokens reader (a readable entry reads the same
// after it is written again), the expiry, the ID token's e-mail and the granted scopes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/json.h"
#include "google/client.h"
#include "google/connect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovik;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto tokens = google::tokens_from_json(text)) {
        auto again = google::tokens_from_json(google::tokens_to_json(*tokens));
        if (!again || *again != *tokens) std::abort();
    }
    if (auto answer = core::json_from_slice(text)) {
        (void)google::expiry_from_expires_in(*answer);
        (void)google::grants_calendar_and_tasks(*answer);
        std::optional<std::string> id_token;
        if (answer->is_object()) {
            if (auto it = answer->find("id_token"); it != answer->end() && it->is_string())
                id_token = it->get<std::string>();
        }
        (void)google::email_from_id_token(id_token);
    }
    (void)google::email_from_id_token(text);
    return 0;
}
