/*
 * Reads, writes and removes the service key through the platform's credential store, with a time
 * limit on each call. Loading and saving both run the store call in `bounded` and pass their
 * result through `noted`, which records whether the store worked. That record is one atomic shared
 * by the whole process, so asking for the state never touches the store itself.
 */
#include "settings/service_key.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/process_state.h"
#include "core/tasks.h"
#include "platform/platform.h"

namespace tovik::settings {

namespace {

constexpr std::string_view kService = "Tovik";
constexpr std::string_view kUser = "velmo";
constexpr auto kLimit = std::chrono::seconds(3);

std::atomic<CredentialStore> store_state{CredentialStore::Unknown};
// Registered while the program's statics are set up; the callback puts the state back to Unknown.
const bool store_state_registered =
    core::register_process_state(core::ProcessState::Stores, [] { store_state.store(CredentialStore::Unknown); });

// Notes what the store answered and passes the answer on.
template <typename T>
T noted(T answer) {
    // Tests only for success: a read that succeeds but finds no key still counts as Answers.
    store_state.store(answer ? CredentialStore::Answers : CredentialStore::Missing);
    return answer;
}

// Runs a credential-store call on a thread of its own and waits at most kLimit for it, so that a store
// that hangs (a locked keyring asking for a prompt nobody sees) can't hold up the settings.
template <typename T>
std::optional<T> bounded(std::function<T()> call) {
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
    };
    // Shared by the waiter and the thread, so a late answer still has somewhere to go after the
    // waiter has left.
    auto slot = std::make_shared<Slot>();
    // The thread ends when the store answers, however late; it holds only its own slot.
    auto started = core::start_detached("credentials", [slot, call = std::move(call)] {
        // Runs before the lock is taken: the waiter needs the mutex to return, even on a timeout.
        T value = call();
        std::lock_guard lock(slot->mutex);
        slot->value = std::move(value);
        slot->done.notify_all();
    });
    if (!started) return std::nullopt;
    std::unique_lock lock(slot->mutex);
    // Testing the value, not just the signal, covers an answer that came before the wait began.
    if (!slot->done.wait_for(lock, kLimit, [&] { return slot->value.has_value(); })) return std::nullopt;
    return std::move(slot->value);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> load_service_key() {
    using Read = std::expected<std::optional<std::string>, std::string>;
    auto store = platform::current().credentials;
    if (!store) return noted(Read(std::unexpected(std::string("no credential store"))));
    auto read = bounded<Read>([store] { return store->read(kService, kUser); });
    // Two layers: an empty optional means no answer came, while an answer may itself be an error.
    if (!read) {
        core::log_line("settings: the credential store did not answer");
        return noted(Read(std::unexpected(std::string("the credential store did not answer"))));
    }
    if (!*read) core::log_line("settings: couldn't read the service key (" + core::log_safe(read->error()) + ")");
    return noted(std::move(*read));
}

bool save_service_key(std::string_view key) {
    auto store = platform::current().credentials;
    if (!store) return noted(false);
    using Done = std::expected<void, std::string>;
    // Owns a copy of the key, since the thread may outlive the caller's view.
    auto done = bounded<Done>([store, key = std::string(key)] {
        return key.empty() ? store->remove(kService, kUser) : store->write(kService, kUser, key);
    });
    if (!done) {
        core::log_line("settings: the credential store did not answer");
        return noted(false);
    }
    if (!*done) {
        core::log_line("settings: couldn't keep the service key in the credential store (" +
                       core::log_safe(done->error()) + ")");
        return noted(false);
    }
    return noted(true);
}

CredentialStore credential_store_state() { return store_state.load(); }

std::string_view credential_store_name(CredentialStore state) {
    switch (state) {
        case CredentialStore::Answers:
            return "answers";
        case CredentialStore::Missing:
            return "missing";
        case CredentialStore::Unknown:
            break;
    }
    return "unknown";
}

}  // namespace tovik::settings
