/*
 * Follows an update from the feed's address to verified installer bytes. The first tests need no
 * server: read_feed_document turns text into a feed, judge_feed weighs it against the running
 * version and picks the address for this build, and settings and status texts are checked on their
 * own. The FeedOverTls tests then drive check_feed and download_installer against servers on this
 * computer, with a CA and signing keys made for the tests. The larger tests walk a table in which
 * an empty expected field decides which branch is checked. The CA file and the feed address
 * variable outlive a single test, so whoever sets them has to undo it.
 */
#include "updater/feed.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/http.h"
#include "platform/update_target.h"
#include "support/loopback_server.h"
#include "updater/update_fixtures.h"

namespace tovik::updater {
namespace {

using core::Json;

const std::string kSig = "c2ln";  // any Base64 text; signatures are checked at download

// Each row goes through read_feed_document alone, with no running version and no choice of
// installer. That is why a document whose only platform is "linux" is readable on every system:
// whether an entry fits this build is decided later, by judge_feed.
TEST(FeedDocument, ReadingRules) {
    struct Case {
        const char* name;
        std::string json;
        std::string version;  // the read version; empty: unreadable
        std::string error;    // start of the error text when unreadable
    };
    // One complete platform entry, spliced into the rows that need a `platforms` object. Because
    // the rows are joined from raw strings, the closing braces after it belong to `platforms` and
    // to the document.
    const std::string entry = R"({"url":"https://dl.example/t.exe","signature":"c2ln"})";
    // Three rules are easy to miss here. `name` stands in for `version`, so giving both counts as
    // a duplicate even when they agree. A `platforms` object makes the top-level address
    // irrelevant, so `"url":5` does no harm beside it. Every platform entry must be complete, or
    // the whole document is refused. The repeated key row leaves its error text empty, since only
    // the refusal matters there.
    const Case cases[] = {
        {"plain", R"({"version":"0.3.0","url":"https://dl.example/a","signature":"c2ln"})", "0.3.0", ""},
        {"leading v", R"({"version":"v0.3.0","url":"https://dl.example/a","signature":"c2ln"})", "0.3.0", ""},
        {"name for version", R"({"name":"v0.3.0","url":"https://dl.example/a","signature":"c2ln"})", "0.3.0", ""},
        {"both version and name", R"({"version":"0.3.0","name":"0.3.0","url":"https://a/b","signature":"c2ln"})", "",
         "duplicate field `version`"},
        {"repeated key", R"({"version":"0.3.0","version":"0.3.1","url":"https://a/b","signature":"c2ln"})", "", ""},
        {"no version", R"({"url":"https://a/b","signature":"c2ln"})", "", "missing field `version`"},
        {"version not semver", R"({"version":"0.3","url":"https://a/b","signature":"c2ln"})", "", "invalid version"},
        {"version a number", R"({"version":3,"url":"https://a/b","signature":"c2ln"})", "", "`version`: invalid type"},
        {"pub_date good",
         R"({"version":"0.3.0","pub_date":"2026-01-02T03:04:05Z","url":"https://a/b","signature":"c2ln"})", "0.3.0",
         ""},
        {"pub_date yesterday", R"({"version":"0.3.0","pub_date":"yesterday","url":"https://a/b","signature":"c2ln"})",
         "", "`pub_date`"},
        {"no url", R"({"version":"0.3.0","signature":"c2ln"})", "",
         "the `url` field was not set on the updater response"},
        {"no signature", R"({"version":"0.3.0","url":"https://a/b"})", "",
         "the `signature` field was not set on the updater response"},
        {"url not absolute", R"({"version":"0.3.0","url":"/t.exe","signature":"c2ln"})", "", "`url` is not"},
        {"platforms win over top url", R"({"version":"0.3.0","url":5,"platforms":{"windows-x86_64":)" + entry + "}}",
         "0.3.0", ""},
        {"platform entry without signature",
         R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://a/b"}}})", "", "`platforms`"},
        {"unknown keys", R"({"version":"0.3.0","x":[1],"critical":"true","platforms":{"linux":)" + entry + "}}",
         "0.3.0", ""},
        {"notes a number", R"({"version":"0.3.0","notes":1,"url":"https://a/b","signature":"c2ln"})", "", "`notes`"},
        {"not an object", R"(["0.3.0"])", "", "invalid type"},
    };
    for (const auto& c : cases) {
        auto feed = read_feed_document(c.json);
        // An empty expected version sends the row to the refusal branch, so a readable row must
        // always name its version.
        if (!c.version.empty()) {
            ASSERT_TRUE(feed) << c.name << ": " << feed.error();
            // Compares the version as printed again after parsing, which is how "v0.3.0" is shown
            // to come back as "0.3.0".
            EXPECT_EQ(feed->version.to_string(), c.version) << c.name;
        } else {
            ASSERT_FALSE(feed) << c.name;
            // Only the start is compared, so the parser may add details such as a position. An
            // empty expected text matches any error.
            EXPECT_TRUE(feed.error().starts_with(c.error)) << c.name << ": " << feed.error();
        }
    }
}

// Runs both steps in order, reading and then judging. Every document here must be readable, so a
// failure in the table can only come from judge_feed.
TEST(FeedDocument, NewerVersionAndInstallerChoice) {
    const UpdaterSettings settings{{"https://feed.example/windows/latest.json"}, "key", "passive"};
    auto platforms = [](const std::string& keys_json) {
        return R"({"version":"0.3.0","notes":"New things","url":"https://top/x","signature":"dG9w","platforms":)" +
               keys_json + "}";
    };
    // This build's two keys: its installer kind first ("linux-x86_64-deb"), then the system alone.
    const auto keys = platform_keys();
    // The lines below index keys[0] and keys[1], so the test must stop here if the count differs.
    ASSERT_EQ(keys.size(), 2u);
    // Named after the Windows installer, but the key is whatever this build puts first: on Linux
    // the entry is written under "linux-x86_64-deb". The same table therefore works on both
    // systems.
    const std::string nsis = "\"" + keys[0] + R"(":{"url":"https://dl/nsis","signature":"bnNpcw=="})";
    const std::string plain = "\"" + keys[1] + R"(":{"url":"https://dl/plain","signature":"cGxhaW4="})";
    const std::string other = R"("darwin-aarch64":{"url":"https://dl/mac","signature":"bWFj"})";
    // The other system's entries are never taken.
    const platform::UpdateTarget elsewhere =
        platform::update_target().os == "linux"
            ? platform::UpdateTarget{.os = "windows", .arch = "x86_64", .bundle_type = "nsis"}
            : platform::UpdateTarget{.os = "linux", .arch = "x86_64", .bundle_type = "deb"};
    // Uses the other system's most specific key, the one its own build would look for first, so a
    // match made on the wrong system could not go unseen.
    const std::string foreign =
        "\"" + platform::feed_platform_keys(elsewhere)[0] + R"(":{"url":"https://dl/foreign","signature":"Zm9y"})";
    // The fields are tested in the order error, then url. With both empty the check must succeed
    // and report that there is nothing to install.
    struct Case {
        const char* name;
        std::string json;
        std::string running;
        std::string url;    // chosen address; empty: no update
        std::string error;  // the check fails
    };
    // The first row lists the plain entry before the specific one, so the order of the keys
    // decides and not the order in the text. "same version, no entry" succeeds, which means the
    // version is compared before an entry is looked for. In "older", 0.3.0 is below 0.10.0 because
    // 3 is less than 10; compared as text it would wrongly win. A beta sorts between releases:
    // 0.3.0-beta.1 is above 0.2.1 but below 0.3.0.
    const Case cases[] = {
        {"nsis first", platforms("{" + plain + "," + nsis + "}"), "0.2.1", "https://dl/nsis", ""},
        {"plain key", platforms("{" + plain + "}"), "0.2.1", "https://dl/plain", ""},
        {"other system only", platforms("{" + other + "," + foreign + "}"), "0.2.1", "",
         "None of the fallback platforms `[\"" + keys[0] + "\", \"" + keys[1] +
             "\"]` were found in the response "
             "`platforms` object"},
        {"foreign entries beside ours", platforms("{" + foreign + "," + plain + "}"), "0.2.1", "https://dl/plain", ""},
        {"same version, no entry", platforms("{" + other + "}"), "0.3.0", "", ""},
        {"older", platforms("{" + plain + "}"), "0.10.0", "", ""},
        {"top level", R"({"version":"0.2.2","url":"https://top/x","signature":"dG9w"})", "0.2.1", "https://top/x", ""},
        {"beta newer than running", R"({"version":"0.3.0-beta.1","url":"https://top/x","signature":"dG9w"})", "0.2.1",
         "https://top/x", ""},
        {"beta older than release", R"({"version":"0.3.0-beta.1","url":"https://top/x","signature":"dG9w"})", "0.3.0",
         "", ""},
    };
    for (const auto& c : cases) {
        auto feed = read_feed_document(c.json);
        ASSERT_TRUE(feed) << c.name << ": " << feed.error();
        // judge_feed gets the typed feed and the same document as plain JSON, and both must come
        // from the same text.
        auto judged = judge_feed(*feed, Json::parse(c.json), settings, c.running);
        if (!c.error.empty()) {
            ASSERT_FALSE(judged) << c.name;
            EXPECT_EQ(judged.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(judged) << c.name << ": " << judged.error();
        // Two layers are checked: the outer result says whether judging worked, the inner one
        // whether an update was found. "Nothing newer" is a success with an empty inner value, not
        // an error.
        if (c.url.empty()) {
            EXPECT_FALSE(*judged) << c.name;
            continue;
        }
        ASSERT_TRUE(*judged) << c.name;
        EXPECT_EQ((*judged)->download_url, c.url) << c.name;
        // The running version and the install mode are carried over into the update, so later
        // steps need neither the settings nor the caller.
        EXPECT_EQ((*judged)->current_version, c.running) << c.name;
        EXPECT_EQ((*judged)->install_mode, "passive") << c.name;
    }
}

TEST(FeedPlatformKeys, OneRowPerSystem) {
    using Keys = std::vector<std::string>;
    // The Windows build's own row is checked under Wine (platform_windows_unit_test).
    const platform::UpdateTarget nsis{.os = "windows", .arch = "x86_64", .bundle_type = "nsis"};
    // The target is an argument, so the Windows keys can be checked on any system. The order
    // matters: the key with the installer kind comes before the general one, and judge_feed
    // prefers the first that the feed offers.
    EXPECT_EQ(platform::feed_platform_keys(nsis), (Keys{"windows-x86_64-nsis", "windows-x86_64"}));
    // Ties the shortcut without arguments to the general function, so the two can't drift apart.
    EXPECT_EQ(platform_keys(), platform::feed_platform_keys(platform::update_target()));
#if !defined(_WIN32)
    EXPECT_EQ(platform_keys(), (Keys{"linux-x86_64-deb", "linux-x86_64"}));
    // at(0) throws if the list is empty, which fails the test instead of reading past the end.
    EXPECT_TRUE(builtin_updater_settings().endpoints.at(0).ends_with("/linux/latest.json"));
#endif
}

TEST(UpdaterSettingsCheck, FeedMustBeHttps) {
    EXPECT_TRUE(check_updater_settings(builtin_updater_settings()));
    // Differs from an acceptable setting only in its scheme, so the refusal can't have another
    // cause. The whole sentence is compared, so a change of wording has to be made here too.
    auto refused = check_updater_settings({{"http://feed.example/windows/latest.json"}, "k", "passive"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The configured updater endpoint must use a secure protocol like `https`.");
    EXPECT_EQ(builtin_updater_settings().endpoints.at(0).substr(0, 8), "https://");
}

TEST(UpdaterSettingsCheck, FeedAddressFromTheEnvironmentKeepsTheBuildKey) {
    // Read before the variable is set, as the value to compare with afterwards. The test needs an
    // environment in which the variable isn't already set, because it is removed further down and
    // not restored.
    const UpdaterSettings built = builtin_updater_settings();
    ASSERT_EQ(::setenv("TOVIK_UPDATE_FEED_URL", "https://127.0.0.1:9/linux/latest.json", 1), 0);
    // Takes effect at once, so the settings must look at the environment on each call and not keep
    // the first answer.
    const UpdaterSettings given = builtin_updater_settings();
    ::unsetenv("TOVIK_UPDATE_FEED_URL");
    // The given address replaces the whole list; the built-in address isn't kept as a second
    // choice.
    EXPECT_EQ(given.endpoints, std::vector<std::string>{"https://127.0.0.1:9/linux/latest.json"});
    // The key must not follow the address. Whoever sets the variable can change where the feed
    // comes from, but an installer still has to be signed for the key in the build.
    EXPECT_EQ(given.pubkey, built.pubkey);
    EXPECT_EQ(builtin_updater_settings().endpoints, built.endpoints);
}

TEST(StatusText, StandardPhrases) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    // 599 has no standard phrase and gets a fixed placeholder. The download test relies on the
    // same text in its error message.
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// The feed and the download over TLS on loopback, trusted through a test-only CA.
class FeedOverTls : public test::DataDirTest {
protected:
    // The CA file is set after the base class has prepared its part and taken back before the base
    // class cleans up, so the two nest properly.
    void SetUp() override {
        DataDirTest::SetUp();
        core::set_http_ca_file_for_tests(test::test_certificates().ca.string());
    }
    void TearDown() override {
        core::set_http_ca_file_for_tests("");
        DataDirTest::TearDown();
    }
    // Each test gives its own addresses, while the key is always the fixture's, so signatures made
    // with `keys` fit these settings.
    UpdaterSettings settings(std::vector<std::string> endpoints) const {
        return UpdaterSettings{std::move(endpoints), keys.pubkey_setting(), "passive"};
    }
    // Made on first use, once per test process.
    static const test::MinisignKeys& signing_keys() {
        static const test::MinisignKeys made;
        return made;
    }
    // Refers to the shared pair and doesn't copy it. A new fixture object is built for each test,
    // so an ordinary member would mean a new key pair every time.
    const test::MinisignKeys& keys = signing_keys();
};

// Shows which answers end the search through the endpoints and which let it go on to the next one.
TEST_F(FeedOverTls, FeedAnswers) {
    test::TlsLoopbackServer server;
    const std::string good = R"({"version":"0.3.0","url":"https://127.0.0.1/i","signature":"c2ln"})";
    // Filled by the /good handler while requests run and read only after the loop, once check_feed
    // has finished with every case.
    std::string seen_accept, seen_agent;
    server.server().Get("/204", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    server.server().Get("/404", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
    server.server().Get("/500", [](const httplib::Request&, httplib::Response& r) { r.status = 500; });
    server.server().Get("/good", [&](const httplib::Request& q, httplib::Response& r) {
        seen_accept = q.get_header_value("Accept");
        seen_agent = q.get_header_value("User-Agent");
        r.set_content(good, "application/json");
    });
    // This body isn't JSON at all, while /baddoc below is proper JSON with an unusable version.
    // The table treats the two differently.
    server.server().Get("/notjson",
                        [](const httplib::Request&, httplib::Response& r) { r.set_content("<html>", "text/html"); });
    server.server().Get("/baddoc", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(R"({"version":"0.3"})", "application/json");
    });
    server.server().Get("/moved", [](const httplib::Request&, httplib::Response& r) {
        r.status = 302;
        r.set_header("Location", "/good");
    });
    // The same feed on plain http on this computer: an https feed never goes on to it.
    test::LoopbackServer plain;
    plain.server().Get("/good",
                       [&](const httplib::Request&, httplib::Response& r) { r.set_content(good, "application/json"); });
    plain.start();
    // Asks `plain` for its address only when a request arrives, long after that server has been
    // started and has its port.
    server.server().Get("/to-plain", [&](const httplib::Request&, httplib::Response& r) {
        r.status = 302;
        r.set_header("Location", plain.url("/good"));
    });
    server.start();
    // Nothing listens on this port, so connecting fails before any HTTP answer exists. That gives
    // a transport error, as opposed to a bad status.
    const std::string refused = "https://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/x";
    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        std::string version;  // newer version found; "none": no update
        std::string error;    // start of the error text
    };
    // A bad status, a refused connection or an unreadable document moves on to the next endpoint;
    // text that isn't JSON stops the search even with a good endpoint behind it. A usable feed
    // ends it, so in "unreadable last" the second answer can't spoil the first. A 204 also ends
    // it, as "no update", even after a refused connection. When all fail, a real error is kept
    // over a plain 404: "refused then 404" still reports the connection.
    const Case cases[] = {
        {"204", {server.url("/204")}, "none", ""},
        {"404", {server.url("/404")}, "", "Could not fetch a valid release JSON from the remote"},
        {"500 then good", {server.url("/500"), server.url("/good")}, "0.3.0", ""},
        {"redirected", {server.url("/moved")}, "0.3.0", ""},
        {"redirected to plain http on this computer",
         {server.url("/to-plain")},
         "",
         "redirected: an https address may not lead to plain http"},
        {"a plain http feed on this computer", {plain.url("/good")}, "0.3.0", ""},
        {"not JSON stops at once", {server.url("/notjson"), server.url("/good")}, "", "syntax error"},
        {"unreadable then good", {server.url("/baddoc"), server.url("/good")}, "0.3.0", ""},
        {"unreadable last", {server.url("/good"), server.url("/baddoc")}, "0.3.0", ""},
        {"unreadable only", {server.url("/baddoc")}, "", "invalid version"},
        {"refused then 404", {refused, server.url("/404")}, "", "Couldn't connect"},
        {"refused then 204", {refused, server.url("/204")}, "none", ""},
        {"no endpoints", {}, "", "Updater does not have any endpoints set."},
    };
    for (const auto& c : cases) {
        auto found = check_feed(settings(c.endpoints), "0.2.1");
        if (!c.error.empty()) {
            ASSERT_FALSE(found) << c.name;
            // Searches anywhere in the text, since messages from the HTTP and JSON libraries may
            // have something in front of the part that matters.
            EXPECT_NE(found.error().find(c.error), std::string::npos) << c.name << ": " << found.error();
        } else {
            ASSERT_TRUE(found) << c.name << ": " << found.error();
            // An empty inner value is turned into "none", so finding no update and finding a
            // version can be compared in one line.
            EXPECT_EQ(*found ? (*found)->version : "none", c.version) << c.name;
        }
    }
    EXPECT_EQ(seen_accept, "application/json");
    EXPECT_TRUE(seen_agent.starts_with("tovik-updater/")) << seen_agent;
}

TEST_F(FeedOverTls, UntrustedCertificateFails) {
    // Replaces the CA file that SetUp installed, and must come before the request. The server
    // still shows a certificate from the test CA, which is no longer given as a root.
    core::set_http_ca_file_for_tests("");
    test::TlsLoopbackServer server;
    server.server().Get("/good",
                        [](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "application/json"); });
    server.start();
    auto found = check_feed(settings({server.url("/good")}), "0.2.1");
    ASSERT_FALSE(found);
}

TEST_F(FeedOverTls, DownloadVerifiesTheInstaller) {
    const std::string installer = "#!/bin/sh\nexit 0\n";
    test::TlsLoopbackServer server;
    server.server().Get("/i", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(installer, "application/octet-stream");
    });
    server.server().Get("/gone", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
    // The sum is 599, a status without a standard phrase, so the message must use the placeholder
    // from status_text.
    server.server().Get("/odd", [](const httplib::Request&, httplib::Response& r) { r.status = 299 + 300; });
    server.start();
    // A second key pair. Its signatures are well formed and right for the data, so only the key
    // itself can be the reason for refusal.
    static const test::MinisignKeys other;
    struct Case {
        const char* name;
        std::string path;
        std::string signature;
        std::string error;  // empty: the bytes come back
    };
    // The trusted comment may name a version. Without one nothing is compared; "v0.3.0" equals the
    // announced 0.3.0; 0.3.1 is refused although the signature itself is right. "tampered" signs
    // 18 bytes while the server sends 17. The bytes FF FE survive Base64 but can't occur in UTF-8,
    // so they reach the check after the one that stops "%%%". Both status rows carry good
    // signatures, leaving the status as the only cause.
    const Case cases[] = {
        {"good", "/i", keys.signature_setting(installer, "timestamp:1\tfile:i"), ""},
        {"good with version", "/i", keys.signature_setting(installer, "timestamp:1\tversion:v0.3.0"), ""},
        {"other key", "/i", other.signature_setting(installer, "t"), "the signature was made with another key"},
        {"tampered", "/i", keys.signature_setting(installer + " ", "t"), "the signature does not match the data"},
        {"signed for another version", "/i", keys.signature_setting(installer, "timestamp:1\tversion:0.3.1"),
         "The update was signed for version 0.3.1 but the update endpoint announced version 0.3.0. The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"not base64", "/i", "%%%", "the update's signature: invalid base64"},
        {"not UTF-8", "/i", core::base64_encode("\xff\xfe"), "the update's signature is not UTF-8 text"},
        {"404", "/gone", keys.signature_setting(installer, "t"),
         "`Download request failed with status: 404 Not Found`"},
        {"599", "/odd", keys.signature_setting(installer, "t"),
         "`Download request failed with status: 599 <unknown status code>`"},
    };
    for (const auto& c : cases) {
        Update update;
        // Stands for the version the feed announced, which the version in the signature's trusted
        // comment is held against.
        update.version = "0.3.0";
        update.download_url = server.url(c.path);
        update.signature = c.signature;
        update.pubkey = keys.pubkey_setting();
        auto bytes = download_installer(update);
        if (c.error.empty()) {
            ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
            EXPECT_EQ(*bytes, installer) << c.name;
        } else {
            ASSERT_FALSE(bytes) << c.name;
            EXPECT_TRUE(bytes.error().starts_with(c.error)) << c.name << ": " << bytes.error();
        }
    }
}

// The installer may come from plain http because its signature is checked afterwards. What stays
// forbidden is a redirect that starts on https and leaves it.
TEST_F(FeedOverTls, TheInstallerIsFetchedWhereverTheFeedAndItsHostsSendIt) {
    const std::string installer = "#!/bin/sh\nexit 0\n";
    const test::OwnName own = test::own_name();
    ASSERT_FALSE(own.name.empty()) << "this machine's name does not resolve";
    // A plain http host that is not this computer by its address's text.
    test::LoopbackServer plain;
    plain.server().Get("/i", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(installer, "application/octet-stream");
    });
    // Listens on the address behind the machine's own name, so the URL below can use that name and
    // still reach this server.
    plain.start(own.address);
    const std::string plain_url = "http://" + own.name + ":" + std::to_string(plain.port()) + "/i";
    test::TlsLoopbackServer server;
    server.server().Get("/i", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(installer, "application/octet-stream");
    });
    // Two hops with different statuses, 302 and then 307, both with relative targets. The download
    // has to follow a chain, not just one redirect.
    server.server().Get("/release", [](const httplib::Request&, httplib::Response& r) {
        r.status = 302;
        r.set_header("Location", "/storage");
    });
    server.server().Get("/storage", [](const httplib::Request&, httplib::Response& r) {
        r.status = 307;
        r.set_header("Location", "/i");
    });
    server.server().Get("/to-plain", [&](const httplib::Request&, httplib::Response& r) {
        r.status = 302;
        r.set_header("Location", plain_url);
    });
    server.start();
    struct Case {
        const char* name;
        std::string url;
        std::string error;  // empty: the bytes come back
    };
    // The same http address is accepted when given directly and refused when an https address
    // leads to it. The wording also differs from the feed test, where the plain target was a
    // loopback address.
    const Case cases[] = {
        {"redirected twice", server.url("/release"), ""},
        {"an http address", plain_url, ""},
        {"https never goes on to http", server.url("/to-plain"),
         "redirected: only https addresses are allowed, except for this computer"},
    };
    for (const auto& c : cases) {
        Update update;
        update.version = "0.3.0";
        update.download_url = c.url;
        // Signed correctly for every row, so a failure here can only come from how the bytes were
        // fetched.
        update.signature = keys.signature_setting(installer, "timestamp:1\tfile:i");
        update.pubkey = keys.pubkey_setting();
        auto bytes = download_installer(update);
        if (c.error.empty()) {
            ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
            EXPECT_EQ(*bytes, installer) << c.name;
        } else {
            ASSERT_FALSE(bytes) << c.name;
            EXPECT_EQ(bytes.error(), c.error) << c.name;
        }
    }
}

// Looks at the request without sending it. A large installer on a slow line may take as long as it
// needs, so the total limit is 0, but a transfer that stops moving must still end: that takes both
// the 60 second window and a speed above zero.
TEST(InstallerRequest, NoTotalTimeOutButAStallLimit) {
    Update update;
    update.download_url = "http://downloads.example/setup.exe";
    const core::HttpRequest request = installer_request(update);
    EXPECT_EQ(request.url, update.download_url);
    EXPECT_EQ(request.total_timeout.count(), 0);
    EXPECT_EQ(request.stall_time, std::chrono::seconds(60));
    EXPECT_GT(request.stall_bytes_per_second, 0);
    EXPECT_GT(request.max_redirects, 0);
    // The address above is plain http, so the request could not be sent at all without this
    // permission.
    EXPECT_TRUE(request.allow_plain_http);
}

}  // namespace
}  // namespace tovik::updater
