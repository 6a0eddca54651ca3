// KWin's script route against a stand-in KWin on a private session bus (run under dbus-run-session):
// the scripting calls Tovik makes, the script's file, reports taken only from KWin's own connection,
// and the script unloaded when Tovik is done with it.
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fakes.h"
#include "platform/linux/kwin_script.h"
#include "platform/linux/wayland_foreground.h"
#include "scoped_env.h"
#include "platform/linux/session_bus.h"

namespace tovik::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;

// GDBus checks incoming calls against this description before on_call() sees them, so a loadScript
// call without exactly two strings never reaches the call log. The replies on_call() builds have
// to match the out types given here.
constexpr const char* kScriptingXml = R"xml(<node>
  <interface name="org.kde.kwin.Scripting">
    <method name="start"/>
    <method name="loadScript"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="i" direction="out"/></method>
    <method name="unloadScript"><arg type="s" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
</node>)xml";

// Opens a separate connection rather than the process-wide one g_bus_get_sync shares. Each
// connection gets its own unique bus name, which lets one test process act as KWin and as another
// program at once. Null when the bus can't be reached; the caller owns the reference.
GDBusConnection* new_connection() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return connection;
}

// Calls Report at `service` from `connection`; the error's D-Bus name, or "" when it was taken.
std::string send_report(GDBusConnection* connection, const std::string& service, const std::string& json) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, service.c_str(), kKwinReportPath, kKwinReportInterface,
                                                  kKwinReportMethod, g_variant_new("(s)", json.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
        return "";
    }
    // A client-side timeout, for example, has no D-Bus name; its message is returned instead, so
    // the failure isn't mistaken for the "" of success.
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string out = name ? name : error->message;
    g_free(name);
    g_error_free(error);
    return out;
}

// KWin's scripting interface as the tests script it: on start() it reads the script's file and, like
// the script, reports `first_report` to the bus name the script names.
class FakeKwin {
public:
    // The serving thread reads these three without taking the mutex, so a test sets them before it
    // calls KwinActiveWindow::start(), which brings in the calls that use them.
    int load_answer = 0;  // loadScript's answer: the script's id, or -1 when KWin refuses it
    bool report_on_start = true;
    std::string first_report = "{}";

    // Returns once serve() has put the object on the bus and asked for the name, so a test can
    // start Tovik's side right away. The wait tests ready_, so a notification sent before the wait
    // began isn't lost. After 10 s it gives up, and owned() then still says false.
    FakeKwin() {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return ready_; });
    }
    ~FakeKwin() {
        // The loop has to end before the join, or serve() would never return. Loop and context are
        // released only after that, as serve() uses both until its end.
        tovik::platform::linux_desktop::quit_loop_from_within(loop_, context_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    bool owned() {
        std::lock_guard lock(mutex_);
        return owned_;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The script's text and file mode as start() found them.
    std::string script() {
        std::lock_guard lock(mutex_);
        return script_;
    }
    mode_t script_mode() {
        std::lock_guard lock(mutex_);
        return mode_;
    }
    std::string script_path() {
        std::lock_guard lock(mutex_);
        return path_;
    }
    // Sends a report from KWin's own connection; as send_report.
    std::string report(const std::string& service, const std::string& json) {
        return send_report(connection_, service, json);
    }

private:
    // Picks the quoted value out of the script's text: var service = ":1.5"; gives :1.5, as the
    // marker is 15 characters long and the value runs to the next quote. Without the marker the
    // result is empty.
    static std::string service_of(const std::string& script) {
        const std::string key = "var service = \"";
        const auto at = script.find(key);
        if (at == std::string::npos) return "";
        const auto end = script.find('"', at + key.size());
        return script.substr(at + key.size(), end - at - key.size());
    }

    // Runs on the serving thread. A call is logged before it is answered, so a caller that has its
    // reply finds it in calls(). An entry is the method's name followed by the printed argument
    // tuple, which is () when there are no arguments.
    void on_call(GDBusMethodInvocation* invocation, const std::string& method, GVariant* params) {
        gchar* text = g_variant_print(params, FALSE);
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(method + text);
        }
        g_free(text);
        if (method == "loadScript") {
            // The & in the format borrows both strings from params, so they aren't freed here, and
            // the path is copied into path_ for the later start call.
            const gchar *path = nullptr, *plugin = nullptr;
            g_variant_get(params, "(&s&s)", &path, &plugin);
            {
                std::lock_guard lock(mutex_);
                path_ = path;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", load_answer));
        } else if (method == "start") {
            std::string path, script;
            struct stat st {};
            {
                std::lock_guard lock(mutex_);
                path = path_;
            }
            // When the file can't be found, script stays empty and st stays zeroed, so script()
            // gives "" and script_mode() gives 0.
            if (::stat(path.c_str(), &st) == 0) {
                std::ifstream in(path);
                std::stringstream all;
                all << in.rdbuf();
                script = all.str();
            }
            {
                std::lock_guard lock(mutex_);
                script_ = script;
                // Drops the file type bits: a regular file with st_mode 0100600 is kept as 0600.
                mode_ = st.st_mode & 07777;
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // start is answered first, and the report then goes out without waiting for its
            // outcome; a blocking call here would hold up the loop that serves KWin's calls.
            if (report_on_start)
                g_dbus_connection_call(connection_, service_of(script).c_str(), kKwinReportPath, kKwinReportInterface,
                                       kKwinReportMethod, g_variant_new("(s)", first_report.c_str()), nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
        } else {
            // Only unloadScript is left of the methods in the XML. It gets TRUE even when nothing
            // was loaded, as with the unload that precedes the first loadScript.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
        }
    }

    void serve() {
        // Has to come before the object is registered: GDBus delivers an object's calls in the
        // context that was the thread's default at registration, and context_ is the one run here.
        g_main_context_push_thread_default(context_);
        connection_ = new_connection();
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kScriptingXml, nullptr);
        // GDBus takes plain C function pointers, so the lambda captures nothing and finds its
        // FakeKwin through the user data given at registration.
        static const GDBusInterfaceVTable kVTable{
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation,
               gpointer data) { static_cast<FakeKwin*>(data)->on_call(invocation, method, params); },
            nullptr,
            nullptr,
            {}};
        guint object = 0;
        bool owned = false;
        if (connection_) {
            // The object is in place before the name is asked for, so nobody can find KWin's name
            // on the bus with no scripting object behind it.
            object = g_dbus_connection_register_object(connection_, kKwinScriptingPath, node->interfaces[0], &kVTable,
                                                       this, nullptr, nullptr);
            // Flag 4 asks the bus not to queue the request, so a name someone else holds is
            // refused at once. Answer 1 means this connection became the owner.
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", kKwinBusName, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                nullptr);
            if (reply) {
                guint32 answer = 0;
                g_variant_get(reply, "(u)", &answer);
                owned = answer == 1;
                g_variant_unref(reply);
            }
        }
        {
            // Set even when connecting failed, so the constructor doesn't sit out its 10 s; owned_
            // carries the outcome.
            std::lock_guard lock(mutex_);
            ready_ = true;
            owned_ = owned;
        }
        changed_.notify_all();
        g_main_loop_run(loop_);
        if (connection_) {
            // The bus takes the name back when the connection closes, so a later FakeKwin in the
            // same process can own it.
            g_dbus_connection_unregister_object(connection_, object);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context_);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    // Guards the fields from ready_ down, which the serving thread writes and the tests read.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool owned_ = false;
    std::vector<std::string> calls_;
    std::string path_;
    std::string script_;
    mode_t mode_ = 0;
};

// Waits until `test()` holds, at most 5 s.
template <class Test>
bool eventually(Test test) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (test()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return test();
}

// Gives each test a runtime folder of its own for the script's file, so a test can check that
// nothing is left in it. The process id in the name keeps runs side by side apart.
class KwinScript : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = std::filesystem::temp_directory_path() / ("tovik-kwin-check-" + std::to_string(::getpid()));
        std::filesystem::create_directories(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        env_.set("XDG_RUNTIME_DIR", runtime_.string());
    }
    void TearDown() override { std::filesystem::remove_all(runtime_); }
    std::filesystem::path runtime_;
    test::ScopedEnv env_;
};

TEST_F(KwinScript, TakesReportsFromKwinAloneAndUnloadsAtTheEnd) {
    FakeKwin kwin;
    ASSERT_TRUE(kwin.owned());
    auto started = KwinActiveWindow::start(5s);
    ASSERT_TRUE(started.has_value()) << started.error();
    auto reports = *started;
    // start() returns only after the first report, so the count is already 1 without polling.
    EXPECT_EQ(reports->reports_taken(), 1);
    EXPECT_FALSE(reports->active().has_value()) << "the first report told of no window";

    // The script: in a file of its own only its user reads, naming where to report.
    const std::string path = kwin.script_path();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), runtime_);
    EXPECT_EQ(kwin.script_mode(), 0600u);
    EXPECT_NE(kwin.script().find("var service = \"" + reports->bus_name() + "\";"), std::string::npos);
    const auto calls = kwin.calls();
    ASSERT_EQ(calls.size(), 3u);
    // GVariant prints a one-element tuple with a trailing comma, hence the comma before the
    // bracket here but not after loadScript's two arguments.
    EXPECT_EQ(calls[0], "unloadScript('tovik-active-window',)");
    EXPECT_EQ(calls[1], "loadScript('" + path + "', 'tovik-active-window')");
    EXPECT_EQ(calls[2], "start()");

    EXPECT_EQ(
        kwin.report(
            reports->bus_name(),
            R"({"class":"org.kde.kate","caption":"notes.txt","pid":4242,"x":100,"y":50,"width":800,"height":600})"),
        "");
    auto active = reports->active();
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->window_class, "org.kde.kate");
    EXPECT_EQ(active->title, "notes.txt");
    EXPECT_EQ(active->pid, 4242);
    EXPECT_EQ(active->x, 100);
    EXPECT_EQ(active->y, 50);

    // Another program on the bus can't tell us another window is in front.
    GDBusConnection* other = new_connection();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(send_report(other, reports->bus_name(), R"({"class":"impostor","pid":1})"),
              "org.freedesktop.DBus.Error.AccessDenied");
    g_object_unref(other);
    EXPECT_EQ(reports->reports_refused(), 1);
    EXPECT_EQ(reports->active()->window_class, "org.kde.kate");

    // Nor does a report that isn't one change it, even from KWin.
    EXPECT_EQ(kwin.report(reports->bus_name(), R"({"class":7})"), "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(reports->active()->window_class, "org.kde.kate");
    // Refusals for a wrong sender and for bad content land in the same counter.
    EXPECT_EQ(reports->reports_refused(), 2);
    EXPECT_EQ(kwin.report(reports->bus_name(), "{}"), "");
    EXPECT_FALSE(reports->active().has_value());

    // As the process ends: unloaded once, the file gone, the last report kept.
    reports->unload();
    EXPECT_EQ(kwin.calls().back(), "unloadScript('tovik-active-window',)");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(reports->active().has_value());
    const auto calls_at_end = kwin.calls().size();
    // started holds a second reference, so both have to go before the object does. The unchanged
    // call count then shows that destruction doesn't unload a second time.
    reports.reset();
    started = {};
    EXPECT_EQ(kwin.calls().size(), calls_at_end);
}

// The window in front and the caret placed on the screen by the reported window.
TEST_F(KwinScript, ForegroundAndCaretFromTheReports) {
    FakeKwin kwin;
    kwin.first_report = R"({"class":"konsole","caption":"~","pid":)" + std::to_string(::getpid()) +
                        R"(,"x":200,"y":120,"width":640,"height":480})";
    auto reports = KwinActiveWindow::start(5s);
    ASSERT_TRUE(reports.has_value()) << reports.error();

    const ForegroundWindow w = foreground_of_kwin((*reports)->active());
    EXPECT_EQ(w.window_class, "konsole");
    EXPECT_EQ(w.kind, WindowKind::Terminal);
    EXPECT_EQ(w.pid, ::getpid());

    auto inner = std::make_shared<fake::FakeFocusReader>();
    inner->control = FocusedControl{};
    inner->control->caret_char = ScreenRect{10, 20, 8, 16};
    KwinCaretFocus focus(inner, *reports);
    auto control = focus.focused_control(::getpid());
    ASSERT_TRUE(control && control->caret_char);
    // The caret comes in relative to the window and gets the reported position added: 200 + 10 =
    // 210 and 120 + 20 = 140.
    EXPECT_EQ(control->caret_char->x, 210);
    EXPECT_EQ(control->caret_char->y, 140);
    // Another process's control: the window's place isn't its own, so no caret to place by.
    control = focus.focused_control(::getpid() + 1);
    ASSERT_TRUE(control.has_value());
    EXPECT_FALSE(control->caret_char.has_value());
}

// Each FakeKwin is gone again at the end of its block, so the next one can take the name. The
// block without XDG_RUNTIME_DIR comes last because the variable stays unset for the rest of the
// test.
TEST_F(KwinScript, StartFailsClearly) {
    {
        auto none = KwinActiveWindow::start(1s);
        ASSERT_FALSE(none.has_value());
        EXPECT_EQ(none.error(), "KWin isn't on the session bus");
    }
    {
        FakeKwin kwin;
        kwin.load_answer = -1;
        auto refused = KwinActiveWindow::start(1s);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "KWin refused the script");
        EXPECT_TRUE(std::filesystem::is_empty(runtime_)) << "the script's file is removed";
    }
    {
        FakeKwin kwin;
        kwin.report_on_start = false;
        auto silent = KwinActiveWindow::start(300ms);
        ASSERT_FALSE(silent.has_value());
        EXPECT_EQ(silent.error(), "KWin's script didn't report in time");
        EXPECT_EQ(kwin.calls().back(), "unloadScript('tovik-active-window',)") << "a silent script is unloaded";
        EXPECT_TRUE(std::filesystem::is_empty(runtime_));
    }
    {
        FakeKwin kwin;
        env_.set("XDG_RUNTIME_DIR", std::nullopt);
        auto no_runtime = KwinActiveWindow::start(1s);
        ASSERT_FALSE(no_runtime.has_value());
        EXPECT_EQ(no_runtime.error(), "no runtime folder (XDG_RUNTIME_DIR) for KWin's script");
        // The folder is checked before KWin is asked for anything, so not even the first unload
        // went out.
        EXPECT_EQ(kwin.calls().size(), 0u);
    }
}

}  // namespace
}  // namespace tovik::platform::linux_desktop

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
