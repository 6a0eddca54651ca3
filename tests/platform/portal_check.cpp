// The portal routes against a fake desktop portal on a private session bus (run under
// dbus-run-session): the calls Tovik makes, the shortcuts' Activated and Deactivated as talk-key
// transitions, and the paste keys typed into a remote-desktop session.
#include <gio/gio.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "platform/fake/fakes.h"
#include "platform/key_codes.h"
#include "platform/linux/portal.h"
#include "platform/portal_token.h"
#include "platform/linux/session_bus.h"

namespace tovik::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;

// Runs Tovik's portal clients against a scripted desktop portal and checks what goes over the bus
// in both directions. FakePortal owns the portal's bus name on a thread with its own main context,
// logs the calls under one mutex, and answers a request first with its handle and then with a
// Response signal. The tests run the client, wait on the condition variable until enough calls or
// keys have arrived, and compare the printed arguments. Handles written to the data folder carry a
// permission from one client to the next, so main must install that folder before the tests run.
constexpr const char* kPortalInterfaces = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="ListShortcuts"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// The desktop portal as the tests script it, served on a thread of its own.
class FakePortal {
public:
    // The serving thread reads these five settings without taking mutex_, so set them while no
    // call that depends on them can be under way: before the client starts, or between two
    // clients.
    std::uint32_t bind_answer = 0;    // BindShortcuts' Response: 0 allowed, 1 the user cancelled
    std::uint32_t select_answer = 0;  // SelectDevices'
    std::uint32_t start_answer = 0;   // Start's
    bool restore_fails = false;       // Start with a kept permission answers 2 (the desktop couldn't restore it)
    bool list_fails = false;          // ListShortcuts fails as a call

    // The shortcuts the desktop keeps for Tovik (what ListShortcuts answers); an allowed BindShortcuts
    // adds its own.
    void keep_shortcuts(std::vector<std::string> ids) {
        // The whole list is replaced, not added to, so a test states exactly what the desktop
        // remembers.
        std::lock_guard lock(mutex_);
        kept_shortcuts_ = std::move(ids);
    }

    // The context and loop must exist before the thread starts, because serve() uses both at once.
    // The wait ends as soon as serve() has finished its setup, even when that setup failed;
    // whether the bus name was really obtained is told by ready(), which tests assert first.
    FakePortal() {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return ready_; });
    }
    // The thread uses the loop and the context until it ends, so they are released after the join.
    // By then serve() has also closed its connection, which gives the bus name back: the next
    // FakePortal can claim it, and tests without a portal find the name free.
    ~FakePortal() {
        tovik::platform::linux_desktop::quit_loop_from_within(loop_, context_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    bool ready() {
        std::lock_guard lock(mutex_);
        return ready_ && owned_;
    }

    // Waits until a call of `method` came; its arguments as text.
    std::string wait_for_call(const std::string& method, std::chrono::milliseconds limit = 10s) {
        // The first matching call wins, however long ago it came, since calls_ is never emptied.
        // After the limit the result is an empty string, so a search for an expected argument then
        // fails instead of hanging.
        std::unique_lock lock(mutex_);
        std::string args;
        changed_.wait_for(lock, limit, [&] {
            for (const auto& [m, a] : calls_)
                if (m == method) {
                    args = a;
                    return true;
                }
            return false;
        });
        return args;
    }
    std::vector<std::string> methods() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [m, a] : calls_) out.push_back(m);
        return out;
    }
    // The keys typed: (key symbol, pressed) pairs, once `count` came.
    std::vector<std::pair<std::int32_t, std::uint32_t>> keys(std::size_t count) {
        std::unique_lock lock(mutex_);
        // A count of 0 returns at once with whatever was typed so far, which is how a test shows
        // that nothing was. The result may hold more than `count` keys, or fewer once ten seconds
        // have passed.
        changed_.wait_for(lock, 10s, [&] { return keys_.size() >= count; });
        return keys_;
    }
    // The arguments of every call of `method`, once `count` came.
    std::vector<std::string> calls_of(const std::string& method, std::size_t count) {
        std::unique_lock lock(mutex_);
        std::vector<std::string> out;
        // The predicate runs again on every wake, so it rebuilds the list from the start; without
        // the clear, earlier matches would be added twice. A count of 0 makes this a snapshot of
        // the calls so far.
        changed_.wait_for(lock, 10s, [&] {
            out.clear();
            for (const auto& [m, a] : calls_)
                if (m == method) out.push_back(a);
            return out.size() >= count;
        });
        return out;
    }
    // How often the user was asked to let Tovik type, and the permission handle last handed out.
    int asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    std::string handed_out() {
        std::lock_guard lock(mutex_);
        return handed_out_;
    }
    std::string shortcuts_session() {
        std::lock_guard lock(mutex_);
        return shortcuts_session_;
    }
    void emit(const char* member, const std::string& session, const char* shortcut) {
        // Called from the test's thread while the portal's thread serves the same connection,
        // which GDBus allows. With no destination the signal is broadcast, so the client has to
        // tell its own session from others by the session path in the first argument.
        g_dbus_connection_emit_signal(connection_, nullptr, kPortalPath, kGlobalShortcuts, member,
                                      g_variant_new("(ost@a{sv})", session.c_str(), shortcut, guint64{1234},
                                                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                      nullptr);
        // The flush sends the queued signal out before returning, so successive calls put their
        // signals on the bus in the order a test wrote them.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    static std::string sender_part(const gchar* sender) {
        // Turns a unique bus name into a path element as the portal interface defines it: ":1.42"
        // loses the colon and becomes "1_42". A client can work out the same path before it calls,
        // so the two forms must agree.
        std::string s = sender;
        if (!s.empty() && s[0] == ':') s.erase(0, 1);
        for (char& c : s)
            if (c == '.') c = '_';
        return s;
    }

    // Answers a request: its handle now, then the Response signal on it.
    void respond(GDBusMethodInvocation* invocation, GVariant* options, std::uint32_t code, GVariant* results) {
        // A failed lookup leaves the variable untouched, so a request without a token gets "none".
        // The "&s" format borrows the text from `options`, which is why callers release `options`
        // after respond() returns.
        const gchar* token = "none";
        g_variant_lookup(options, "handle_token", "&s", &token);
        const std::string path = std::string(kPortalPath) + "/request/" +
                                 sender_part(g_dbus_method_invocation_get_sender(invocation)) + "/" + token;
        // Copied now because returning the value below gives up the invocation, and the sender's
        // name belongs to it. Reading it from the invocation afterwards would touch freed memory.
        const std::string sender = g_dbus_method_invocation_get_sender(invocation);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
        // Addressed to the caller alone and sent after the method's reply on the same connection,
        // so the client gets the handle before the Response. The "@a{sv}" format takes over the
        // floating `results`, so callers must not release them.
        g_dbus_connection_emit_signal(connection_, sender.c_str(), path.c_str(), "org.freedesktop.portal.Request",
                                      "Response", g_variant_new("(u@a{sv})", code, results), nullptr);
    }

    // The result is floating and is meant to go straight into respond(), which consumes it.
    static GVariant* session_results(const std::string& session) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&b, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        return g_variant_builder_end(&b);
    }

    void on_call(GDBusMethodInvocation* invocation, const gchar* iface, const gchar* method, GVariant* params) {
        // Printing with type annotations gives text such as 'persist_mode': <uint32 2>, and the
        // tests search for exactly that form. Without the annotations those searches would fail.
        gchar* text = g_variant_print(params, TRUE);
        {
            std::lock_guard lock(mutex_);
            calls_.emplace_back(method, text);
        }
        g_free(text);
        const std::string m = method;
        // Starts out floating, so each branch has to deal with it once: either hand it to
        // respond(), which takes it over, or release it. Doing both would free it twice, doing
        // neither would leak it.
        GVariant* empty = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
        if (m == "CreateSession") {
            GVariant* options = g_variant_get_child_value(params, 0);
            const gchar* token = "none";
            g_variant_lookup(options, "session_handle_token", "&s", &token);
            const std::string session = std::string(kPortalPath) + "/session/" +
                                        sender_part(g_dbus_method_invocation_get_sender(invocation)) + "/" + token;
            // Both interfaces have a CreateSession, but signals are sent just for shortcuts.
            // Keeping a remote-desktop session here would make the tests emit on the wrong path.
            if (std::string_view(iface) == kGlobalShortcuts) {
                std::lock_guard lock(mutex_);
                shortcuts_session_ = session;
            }
            g_variant_unref(empty);
            respond(invocation, options, 0, session_results(session));
            g_variant_unref(options);
        } else if (m == "ListShortcuts") {
            g_variant_unref(g_variant_ref_sink(empty));
            GVariant* options = g_variant_get_child_value(params, 1);
            // This fails the method call itself: the client gets an error reply, with no request
            // handle and no Response to wait for.
            if (list_fails) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no list");
            } else {
                // One entry per kept id, with a trigger description beside it. With nothing kept
                // the list is still sent, empty, so the client sees a successful answer without
                // shortcuts, which is a different case from list_fails.
                GVariantBuilder listed;
                g_variant_builder_init(&listed, G_VARIANT_TYPE("a(sa{sv})"));
                {
                    std::lock_guard lock(mutex_);
                    for (const auto& id : kept_shortcuts_) {
                        GVariantBuilder about;
                        g_variant_builder_init(&about, G_VARIANT_TYPE_VARDICT);
                        g_variant_builder_add(&about, "{sv}", "trigger_description", g_variant_new_string("Alt_R"));
                        g_variant_builder_add(&listed, "(sa{sv})", id.c_str(), &about);
                    }
                }
                GVariantBuilder b;
                g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&b, "{sv}", "shortcuts", g_variant_builder_end(&listed));
                respond(invocation, options, 0, g_variant_builder_end(&b));
            }
            g_variant_unref(options);
        } else if (m == "BindShortcuts" || m == "SelectDevices" || m == "Start") {
            // The options come last in all three methods but at different positions: index 3 for
            // BindShortcuts, 1 for SelectDevices and 2 for Start. Counting the children finds them
            // without a case for each.
            GVariant* options = g_variant_get_child_value(params, g_variant_n_children(params) - 1);
            std::uint32_t code = m == "BindShortcuts"   ? bind_answer
                                 : m == "SelectDevices" ? select_answer
                                                        : start_answer;
            // A refused bind leaves the kept list alone. An allowed one adds just the ids not yet
            // there, so binding the same three shortcuts twice still keeps three.
            if (m == "BindShortcuts" && code == 0) {
                GVariant* bound = g_variant_get_child_value(params, 1);
                std::lock_guard lock(mutex_);
                for (gsize i = 0; i < g_variant_n_children(bound); ++i) {
                    const gchar* id = nullptr;
                    g_variant_get_child(bound, i, "(&s@a{sv})", &id, nullptr);
                    if (std::find(kept_shortcuts_.begin(), kept_shortcuts_.end(), id) == kept_shortcuts_.end())
                        kept_shortcuts_.push_back(id);
                }
                g_variant_unref(bound);
            }
            if (m == "SelectDevices") {
                // As the portal does: a handle that is no UUID is an invalid argument; one it handed out
                // last is the permission back (spent by this use), any other is forgotten.
                const gchar* restore = nullptr;
                // Stays 0 when the client leaves persist_mode out, as a version 1 client does;
                // then Start hands out no permission handle.
                std::uint32_t persist = 0;
                g_variant_lookup(options, "persist_mode", "u", &persist);
                // Refused as a failed call, not through a Response. This path returns early, so it
                // has to release both variants and wake the waiting tests itself.
                if (g_variant_lookup(options, "restore_token", "&s", &restore) && !g_uuid_string_is_valid(restore)) {
                    g_variant_unref(g_variant_ref_sink(empty));
                    g_variant_unref(options);
                    g_dbus_method_invocation_return_dbus_error(invocation,
                                                               "org.freedesktop.portal.Error.InvalidArgument",
                                                               "Restore token is not a valid UUID string");
                    std::lock_guard lock(mutex_);
                    changed_.notify_all();
                    return;
                }
                std::lock_guard lock(mutex_);
                // Remembered for the Start call that follows. The handle is cleared as soon as it
                // matches, before Start is known to succeed, so a restore that fails has used it
                // up and the client must begin again without one.
                restoring_ = restore && !handed_out_.empty() && handed_out_ == restore;
                if (restoring_) handed_out_.clear();
                persisting_ = persist == 2;
            }
            if (m == "Start") {
                g_variant_unref(empty);
                GVariantBuilder b;
                g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&b, "{sv}", "devices", g_variant_new_uint32(1));
                std::lock_guard lock(mutex_);
                // Applies just to a start that brings a permission back, so a second try without a
                // handle goes through with start_answer. A failed restore doesn't raise asked_,
                // because no question was put to the user.
                if (restoring_ && restore_fails) code = 2;
                if (!restoring_) ++asked_;
                // A handle needs both an allowed start and persist_mode 2. The counter fills the
                // last twelve digits, so the first handle is 00000000-0000-4000-8000-000000000001:
                // 36 characters, which fit the buffer, and a valid UUID that passes the check in
                // SelectDevices when it comes back.
                if (code == 0 && persisting_) {
                    char next[40];
                    std::snprintf(next, sizeof next, "00000000-0000-4000-8000-%012d", ++handed_);
                    handed_out_ = next;
                    g_variant_builder_add(&b, "{sv}", "restore_token", g_variant_new_string(next));
                }
                empty = g_variant_builder_end(&b);
            }
            // The mutex taken in the branches above is already released here, so the bus traffic
            // happens outside the lock.
            respond(invocation, options, code, empty);
            g_variant_unref(options);
        } else if (m == "NotifyKeyboardKeysym") {
            g_variant_unref(g_variant_ref_sink(empty));
            gint32 sym = 0;
            guint32 state = 0;
            // The session and the options are children 0 and 1; the key symbol and its state
            // follow as 2 and 3.
            g_variant_get_child(params, 2, "i", &sym);
            g_variant_get_child(params, 3, "u", &state);
            {
                std::lock_guard lock(mutex_);
                keys_.emplace_back(sym, state);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            g_variant_unref(g_variant_ref_sink(empty));
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       m.c_str());
        }
        // One wake for all branches that get here, after calls_, keys_ and the permission state
        // are up to date. A test that starts waiting later still succeeds, because its predicate
        // is checked before it sleeps.
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }

    void serve() {
        // GDBus delivers an object's method calls in the context that was the thread's default
        // when the object was registered. This must therefore come before the registration below,
        // or on_call would not run in the loop on this thread.
        g_main_context_push_thread_default(context_);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // A private connection instead of the process's shared one: closing it at the end drops
        // the bus name without disturbing other users of the bus in this process. The message-bus
        // flag makes it register with the bus and get a unique name.
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalInterfaces, nullptr);
        // The first handler passes calls on to the FakePortal given as user data. The second
        // answers property reads by interface alone, which is enough since `version` is the one
        // property each declares: 1 for shortcuts and 2 for remote desktop.
        static const GDBusInterfaceVTable kVTable{
            [](GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation,
               gpointer data) { static_cast<FakePortal*>(data)->on_call(invocation, iface, method, params); },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar*, GError**, gpointer)
                -> GVariant* { return g_variant_new_uint32(std::string_view(iface) == kGlobalShortcuts ? 1 : 2); },
            nullptr,
            {}};
        std::vector<guint> objects;
        bool owned = false;
        if (connection_) {
            // The objects are registered before the name is requested, so a client that sees the
            // name can already reach both interfaces.
            for (int i = 0; node->interfaces[i]; ++i)
                objects.push_back(g_dbus_connection_register_object(connection_, kPortalPath, node->interfaces[i],
                                                                    &kVTable, this, nullptr, nullptr));
            // Flag 4 asks not to be queued: if someone else owns the name the bus answers at once
            // that it is taken, and `owned` stays false. Answer 1 means this connection is now the
            // primary owner.
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", kPortalBusName, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                nullptr);
            if (reply) {
                guint32 answer = 0;
                g_variant_get(reply, "(u)", &answer);
                owned = answer == 1;
                g_variant_unref(reply);
            }
        }
        {
            // Set on failure too, so the constructor doesn't sit out its ten seconds; owned_
            // carries the actual outcome.
            std::lock_guard lock(mutex_);
            ready_ = true;
            owned_ = owned;
            changed_.notify_all();
        }
        // Serves calls until the destructor quits the loop. Without a connection there is nothing
        // to serve and the thread goes straight on to its cleanup.
        if (connection_) g_main_loop_run(loop_);
        for (auto id : objects) g_dbus_connection_unregister_object(connection_, id);
        g_dbus_node_info_unref(node);
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_main_context_pop_thread_default(context_);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    // Written by the serving thread before it sets ready_ under the mutex, and used by emit() on
    // the test's thread. A test must therefore see ready() return true before it emits.
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    // Guards the flags, records and permission state below; changed_ is signalled when they change
    // in a way a test may be waiting for.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool owned_ = false;
    // Method name and printed arguments in order of arrival. Nothing removes entries, so a second
    // client on the same portal adds to the first one's calls.
    std::vector<std::pair<std::string, std::string>> calls_;
    std::vector<std::pair<std::int32_t, std::uint32_t>> keys_;
    std::string shortcuts_session_;
    std::vector<std::string> kept_shortcuts_;
    bool restoring_ = false;   // the last SelectDevices brought a handed-out permission back
    bool persisting_ = false;  // and asked to keep it until revoked
    int asked_ = 0;
    // Counts the handles given out and never goes back, so a new handle differs from every earlier
    // one of this portal, even after handed_out_ was cleared by a use.
    int handed_ = 0;
    std::string handed_out_;
};

// A new path for a kept remote-desktop permission in the test's data folder.
std::filesystem::path fresh_token_file() {
    // The counter runs through the whole process, giving remote-desktop-1.json,
    // remote-desktop-2.json and so on, so no test finds a permission kept by another.
    static int made = 0;
    return core::data_dir() / ("remote-desktop-" + std::to_string(++made) + ".json");
}

void write_text(const std::filesystem::path& file, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the client under test opens it. Binary mode keeps the broken-file cases exact.
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string read_text(const std::filesystem::path& file) {
    // A missing file reads as an empty string, so a log that doesn't exist yet simply counts as
    // zero matches.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The keys a keyboard delivered, waited for.
class Heard {
public:
    // Runs on the keyboard's thread while the test waits in wait(), hence the lock and the wake.
    bool on_key(const KeyTransition& t) {
        std::lock_guard lock(mutex_);
        keys_.push_back(t);
        changed_.notify_all();
        return false;
    }
    std::vector<std::pair<std::uint32_t, bool>> wait(std::size_t count) {
        std::unique_lock lock(mutex_);
        // After the timeout the keys heard so far are returned, so a lost key shows up as a failed
        // comparison, not as a hang.
        changed_.wait_for(lock, 10s, [&] { return keys_.size() >= count; });
        std::vector<std::pair<std::uint32_t, bool>> out;
        for (const auto& k : keys_) {
            EXPECT_FALSE(k.injected);
            out.emplace_back(k.vk, k.down);
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<KeyTransition> keys_;
};

TEST(Portal, NoPortalOnTheBus) {
    // No FakePortal is alive here, so nobody owns the portal's name; both versions come back as 0.
    const PortalOffer offer = probe_portals(2s);
    EXPECT_EQ(offer.global_shortcuts, 0u);
    EXPECT_EQ(offer.remote_desktop, 0u);
}

TEST(Portal, ProbeReadsTheVersions) {
    FakePortal portal;
    ASSERT_TRUE(portal.ready());
    const PortalOffer offer = probe_portals(5s);
    EXPECT_EQ(offer.global_shortcuts, 1u);
    EXPECT_EQ(offer.remote_desktop, 2u);
}

// The talk shortcut's Activated and Deactivated are the talk key's press and release; hands-free and
// cancel come as their keys; another session's signals are not ours.
TEST(Portal, ShortcutsAreTheTalkKey) {
    FakePortal portal;
    ASSERT_TRUE(portal.ready());
    PortalShortcutsKeyboard keyboard;
    Heard heard;
    std::expected<void, std::string> ran;
    std::thread runner([&] {
        ran = keyboard.run([&](const KeyTransition& t) { return heard.on_key(t); },
                           [] { return std::vector<std::uint32_t>{}; });
    });
    // Waiting for the bind means CreateSession has been handled, so the session path read next is
    // filled in and the signals below can carry it.
    const std::string bound = portal.wait_for_call("BindShortcuts");
    const std::string session = portal.shortcuts_session();
    EXPECT_NE(bound.find("'talk'"), std::string::npos) << bound;
    EXPECT_NE(bound.find("'hands-free'"), std::string::npos) << bound;
    EXPECT_NE(bound.find("'cancel'"), std::string::npos) << bound;
    EXPECT_NE(bound.find(session), std::string::npos) << bound;
    EXPECT_EQ(portal.methods(), (std::vector<std::string>{"CreateSession", "ListShortcuts", "BindShortcuts"}));

    // Eight signals should give five keys: the other session's press, the release of hands-free
    // and the unknown id produce none. The foreign signal goes first, so if it were let through it
    // would shift the whole list.
    portal.emit("Activated", "/org/freedesktop/portal/desktop/session/someone/else", kShortcutTalk);
    portal.emit("Activated", session, kShortcutTalk);
    portal.emit("Deactivated", session, kShortcutTalk);
    portal.emit("Activated", session, kShortcutHandsFree);
    portal.emit("Deactivated", session, kShortcutHandsFree);
    portal.emit("Activated", session, kShortcutCancel);
    portal.emit("Deactivated", session, kShortcutCancel);
    portal.emit("Activated", session, "something-else");
    const std::vector<std::pair<std::uint32_t, bool>> want{
        {kKeyTalk, true}, {kKeyTalk, false}, {kKeyHandsFree, true}, {kKeyEsc, true}, {kKeyEsc, false}};
    EXPECT_EQ(heard.wait(want.size()), want);

    keyboard.stop();
    // `ran` is written on the runner's thread, so it may be read just after the join.
    runner.join();
    EXPECT_TRUE(ran.has_value()) << ran.error();
}

// How often tovik.log says `text`.
std::size_t logged(const std::string& text) {
    // The log grows over all tests in the process, so callers compare with a count taken
    // beforehand instead of expecting a fixed number.
    const std::string log = read_text(core::data_dir() / "tovik.log");
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

// Runs a shortcuts keyboard until it listens (once it bound its shortcuts, or found them bound before
// when `binds` is false) and the desktop's talk shortcut came through as the talk key; the methods
// Tovik called.
std::vector<std::string> talk_once(FakePortal& portal, bool binds) {
    const std::string bound_before = "the talk key comes as the desktop's shortcut, bound before";
    // A baseline, because the same portal may have served an earlier run: with one bind on record,
    // this run's bind is the second.
    const std::size_t binds_before = portal.calls_of("BindShortcuts", 0).size();
    const std::size_t logged_before = logged(bound_before);
    PortalShortcutsKeyboard keyboard;
    Heard heard;
    std::expected<void, std::string> ran;
    std::thread runner([&] {
        ran = keyboard.run([&](const KeyTransition& t) { return heard.on_key(t); },
                           [] { return std::vector<std::uint32_t>{}; });
    });
    if (binds) {
        portal.calls_of("BindShortcuts", binds_before + 1);
    } else {
        // Without a bind call the log line is the sign that the keyboard is listening, so it is
        // polled: 1000 rounds of 10 ms, at most about ten seconds. The wording above must match
        // what the keyboard logs.
        for (int i = 0; i < 1000 && logged(bound_before) == logged_before; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(logged(bound_before), logged_before + 1);
    }
    portal.emit("Activated", portal.shortcuts_session(), kShortcutTalk);
    const std::vector<std::pair<std::uint32_t, bool>> want{{kKeyTalk, true}};
    EXPECT_EQ(heard.wait(1), want);
    keyboard.stop();
    runner.join();
    EXPECT_TRUE(ran.has_value()) << ran.error();
    // Covers all runs on this portal, not just this one: two for the same portal give the first
    // run's three calls followed by the second's two.
    return portal.methods();
}

// The desktop keeps what an earlier start bound: the next start lists it and doesn't bind (and so
// doesn't ask) again. What it doesn't list yet is bound.
TEST(Portal, ShortcutsBoundBeforeAreNotBoundAgain) {
    {
        FakePortal portal;
        ASSERT_TRUE(portal.ready());
        EXPECT_EQ(talk_once(portal, true),
                  (std::vector<std::string>{"CreateSession", "ListShortcuts", "BindShortcuts"}));
        EXPECT_EQ(talk_once(portal, false), (std::vector<std::string>{"CreateSession", "ListShortcuts", "BindShortcuts",
                                                                      "CreateSession", "ListShortcuts"}));
    }

    struct Case {
        const char* name;
        std::vector<std::string> kept;
        bool list_fails;
        bool binds;
    };
    // One missing id is enough to bind, the order of the listed ids doesn't matter, and an id must
    // match whole: "talk-other" doesn't count as the talk shortcut. When the list fails, the
    // client binds although the portal keeps all three.
    const std::vector<Case> cases{
        {"nothing kept", {}, false, true},
        {"only the talk key", {kShortcutTalk}, false, true},
        {"another program's", {"talk-other", "hands-free-other", "cancel-other"}, false, true},
        {"the list fails", {kShortcutTalk, kShortcutHandsFree, kShortcutCancel}, true, true},
        {"all three", {kShortcutCancel, kShortcutTalk, kShortcutHandsFree}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePortal portal;
        ASSERT_TRUE(portal.ready());
        portal.keep_shortcuts(c.kept);
        portal.list_fails = c.list_fails;
        const auto methods = talk_once(portal, c.binds);
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "BindShortcuts"), c.binds ? 1 : 0);
    }
}

TEST(Portal, ShortcutsRefused) {
    FakePortal portal;
    ASSERT_TRUE(portal.ready());
    portal.bind_answer = 1;
    PortalShortcutsKeyboard keyboard;
    // Runs on the test's own thread without stop(), since a refusal has to end run() by itself.
    auto ran = keyboard.run([](const KeyTransition&) { return false; }, [] { return std::vector<std::uint32_t>{}; });
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error(), "the desktop's shortcuts for Tovik weren't allowed");
}

TEST(Portal, ShortcutsWithoutPortal) {
    PortalShortcutsKeyboard keyboard;
    auto ran = keyboard.run([](const KeyTransition&) { return false; }, [] { return std::vector<std::uint32_t>{}; });
    ASSERT_FALSE(ran.has_value());
    EXPECT_TRUE(ran.error().starts_with("the desktop's shortcut portal failed: CreateSession")) << ran.error();
}

// Ctrl+Shift+V (a terminal's paste) typed as key symbols into the keyboard session the desktop started.
TEST(Portal, RemoteDesktopTypesThePasteKeys) {
    FakePortal portal;
    ASSERT_TRUE(portal.ready());
    PortalRemoteDesktopInput input(2, fresh_token_file());
    // The second field is true for a release. Seven events go in and six keys are expected,
    // because the marker has no key symbol to type.
    const KeyEvent keys[] = {{0x11, false}, {0x10, false}, {'V', false}, {kKeyMarker, false},
                             {'V', true},   {0x10, true},  {0x11, true}};
    auto sent = input.send_keys(keys);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    // X key symbols with 1 for pressed: 0xffe3 is the left Control, 0xffe1 the left Shift and 0x76
    // a lower-case v. The letter's virtual-key code is that of the capital, 0x56, so the symbol
    // has to be the lower-case one.
    const std::vector<std::pair<std::int32_t, std::uint32_t>> want{{0xffe3, 1}, {0xffe1, 1}, {0x76, 1},
                                                                   {0x76, 0},   {0xffe1, 0}, {0xffe3, 0}};
    EXPECT_EQ(portal.keys(want.size()), want);
    const auto methods = portal.methods();
    // The typed keys are recorded as calls too, so just the first three methods are compared. The
    // size check keeps begin() + 3 inside the list.
    ASSERT_GE(methods.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(methods.begin(), methods.begin() + 3),
              (std::vector<std::string>{"CreateSession", "SelectDevices", "Start"}));
    const std::string select = portal.wait_for_call("SelectDevices");
    EXPECT_NE(select.find("'types': <uint32 1>"), std::string::npos) << select;
    EXPECT_NE(select.find("'persist_mode': <uint32 2>"), std::string::npos) << select;
}

TEST(Portal, RemoteDesktopRefused) {
    // Round 0 is refused at SelectDevices, round 1 at Start; both must end in the same error with
    // no key typed.
    for (int refusal = 0; refusal < 2; ++refusal) {
        FakePortal portal;
        ASSERT_TRUE(portal.ready());
        (refusal == 0 ? portal.select_answer : portal.start_answer) = 1;
        const auto file = fresh_token_file();
        // A handle is already in the file to show that a version 1 client neither sends it nor
        // overwrites it, even when the start is refused.
        write_text(file, platform::write_restore_token("00000000-0000-4000-8000-000000000001"));
        PortalRemoteDesktopInput input(1, file);
        const KeyEvent keys[] = {{0x11, false}, {'V', false}, {'V', true}, {0x11, true}};
        auto sent = input.send_keys(keys);
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error(), "the desktop didn't let Tovik type");
        EXPECT_TRUE(portal.keys(0).empty());
        const std::string select = portal.wait_for_call("SelectDevices");
        EXPECT_EQ(select.find("persist_mode"), std::string::npos) << "version 1 has no persist_mode: " << select;
        EXPECT_EQ(select.find("restore_token"), std::string::npos) << select;
        EXPECT_EQ(read_text(file), platform::write_restore_token("00000000-0000-4000-8000-000000000001"));
    }
}

// Types the paste keys; true when they came through.
bool pastes(PortalRemoteDesktopInput& input) {
    const KeyEvent keys[] = {{0x11, false}, {'V', false}, {'V', true}, {0x11, true}};
    auto sent = input.send_keys(keys);
    EXPECT_TRUE(sent.has_value()) << sent.error();
    return sent.has_value();
}

// The handle the file keeps; empty for none.
std::string kept(const std::filesystem::path& file) { return platform::read_restore_token_file(file).value_or(""); }

// The permission the user allowed is kept (0600) and handed back at the next start, which doesn't ask;
// each start's new handle replaces the spent one. A kept handle the desktop can't restore costs one more
// try, which asks.
TEST(Portal, RemoteDesktopKeepsThePermission) {
    FakePortal portal;
    ASSERT_TRUE(portal.ready());
    const auto file = fresh_token_file();
    {
        // The block ends this client before the next one is made, so the second has nothing but
        // the file to learn the permission from, as after a restart.
        PortalRemoteDesktopInput input(2, file);
        ASSERT_TRUE(pastes(input));
    }
    const std::string select = portal.calls_of("SelectDevices", 1).at(0);
    EXPECT_NE(select.find("'persist_mode': <uint32 2>"), std::string::npos) << select;
    EXPECT_EQ(select.find("restore_token"), std::string::npos) << select;
    EXPECT_EQ(portal.asked(), 1);
    const std::string first = portal.handed_out();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(kept(file), first);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    {
        PortalRemoteDesktopInput input(2, file);
        ASSERT_TRUE(pastes(input));
    }
    const auto selects = portal.calls_of("SelectDevices", 2);
    ASSERT_EQ(selects.size(), 2u);
    // The first handle ends in 1. Presenting it spends it, and the portal answers with one ending
    // in 2, which must then be in the file.
    EXPECT_NE(selects[1].find("'restore_token': <'" + first + "'>"), std::string::npos) << selects[1];
    EXPECT_EQ(portal.asked(), 1) << "the second start asked again";
    const std::string second = portal.handed_out();
    EXPECT_NE(second, first);
    EXPECT_EQ(kept(file), second);

    portal.restore_fails = true;
    {
        PortalRemoteDesktopInput input(2, file);
        ASSERT_TRUE(pastes(input));
    }
    // One session for each of the first two starts and two for the third: the failed restore, then
    // the try without a handle. That last try raises asked() from 1 to 2 and yields a third
    // handle.
    EXPECT_EQ(portal.calls_of("CreateSession", 4).size(), 4u);
    EXPECT_EQ(portal.asked(), 2);
    EXPECT_EQ(kept(file), portal.handed_out());
    EXPECT_NE(portal.handed_out(), second);
}

// A kept file that holds no usable handle, or one the desktop doesn't know or refuses: the user is asked
// as at first, the start goes on and the new handle replaces the file.
TEST(Portal, RemoteDesktopAsksAgainForABrokenToken) {
    struct Case {
        const char* name;
        std::string bytes;
        bool sent;  // the handle goes to the portal
    };
    // The first string needs its length of 15 because it begins with a zero byte, where a plain C
    // string would end. The last two cases are well formed and do reach the portal: "not-a-uuid"
    // fails the call and needs a second try, while the unknown UUID is ignored and the same start
    // asks.
    const std::vector<Case> cases{
        {"not JSON", std::string("\x00\xff{restoreToken", 15), false},
        {"empty", "", false},
        {"a number", R"({"restoreToken":5})", false},
        {"blanks", R"({"restoreToken":"a b"})", false},
        {"twice", R"({"restoreToken":"x","restoreToken":"y"})", false},
        {"too long", R"({"restoreToken":")" + std::string(600, 'a') + R"("})", false},
        {"too large a file", std::string(100 * 1024, ' '), false},
        {"refused by the portal", R"({"restoreToken":"not-a-uuid"})", true},
        {"unknown to the portal", R"({"restoreToken":"11111111-2222-4333-8444-555555555555"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePortal portal;
        ASSERT_TRUE(portal.ready());
        const auto file = fresh_token_file();
        write_text(file, c.bytes);
        {
            PortalRemoteDesktopInput input(2, file);
            ASSERT_TRUE(pastes(input));
        }
        const auto selects = portal.calls_of("SelectDevices", 1);
        ASSERT_FALSE(selects.empty());
        // The first SelectDevices is the one to look at: after a refused handle the client calls
        // it again without one.
        EXPECT_EQ(selects[0].find("restore_token") != std::string::npos, c.sent) << selects[0];
        EXPECT_EQ(portal.asked(), 1);
        EXPECT_FALSE(portal.handed_out().empty());
        EXPECT_EQ(kept(file), portal.handed_out());
    }
}

// A folder where the file goes: nothing can be kept, and Tovik types all the same.
TEST(Portal, RemoteDesktopTypesWhenNothingCanBeKept) {
    FakePortal portal;
    ASSERT_TRUE(portal.ready());
    const auto file = fresh_token_file();
    // A directory with something in it can't be overwritten or replaced by renaming a file onto
    // it, so keeping the handle fails whichever way it is written.
    std::filesystem::create_directories(file / "in-the-way");
    PortalRemoteDesktopInput input(2, file);
    ASSERT_TRUE(pastes(input));
    EXPECT_EQ(portal.asked(), 1);
    EXPECT_TRUE(std::filesystem::is_directory(file / "in-the-way"));
}

}  // namespace
}  // namespace tovik::platform::linux_desktop

// The log goes to a data folder of the test's own.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A writable array, because mkdtemp fills in the X characters in place; the name it leaves
    // here is used for the data path and for the removal.
    char folder[] = "/tmp/tovik-portal.XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    tovik::platform::fake::FakePlatform fakes;
    fakes.folders->app_data_path = folder;
    tovik::platform::install(fakes.platform());
    const int result = RUN_ALL_TESTS();
    // Removal errors are swallowed so that a leftover folder doesn't change the test result.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    // _Exit runs no destructors and needn't flush the streams, so the buffered test output is
    // written out first.
    std::fflush(nullptr);
    std::_Exit(result);  // the portal threads may still be winding down
}
